/*
 * Checks the arithmetic and the text behind the uptime line without reading a clock. A millisecond
 * count goes through SplitUptime, and its three numbers then go through snprintf with the build's
 * format string. The code page 949 and UTF-8 formats are compared byte for byte with the tests'
 * own spellings, and with each other through iconv.
 */
#include <gtest/gtest.h>

#include <iconv.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "uptime_line.h"
#include "uptime_report.h"

namespace {

// The expected parts are signed because a count past 31 bits of seconds comes out negative.
struct SplitCase {
	const char *what;
	uint64_t milliseconds;
	int32_t hours, minutes, seconds;
};

// These are 64-bit so that products such as 50 * kDay, 4,320,000,000 ms, don't wrap at 32 bits.
constexpr uint64_t kSecond = 1000;
constexpr uint64_t kMinute = 60 * kSecond;
constexpr uint64_t kHour = 60 * kMinute;
constexpr uint64_t kDay = 24 * kHour;

// Whole seconds are cut to a signed 32-bit value before the split, and division rounds toward
// zero. So 0x80000000 seconds becomes -2147483648, which is -596523 h, -14 min, -8 s. UINT64_MAX
// ms is 18446744073709551 s, whose low 32 bits are 1271310319, or 353141:45:19.
const SplitCase kSplitCases[] = {
    {"nothing", 0, 0, 0, 0},
    {"part of a second is dropped", 999, 0, 0, 0},
    {"one second", kSecond, 0, 0, 1},
    {"one hour less 1 ms", kHour - 1, 0, 59, 59},
    {"one hour", kHour, 1, 0, 0},
    {"a day stays hours", kDay + 2 * kHour + 3 * kMinute + 4 * kSecond, 26, 3, 4},
    {"more than two digits of hours", 100 * kHour, 100, 0, 0},
    {"largest 32-bit tick count", 0xFFFFFFFFULL, 1193, 2, 47},
    {"32-bit tick count 50 days after start", 50 * kDay - 0x100000000ULL, 6, 57, 12},
    {"last second that fits 31 bits", 0x7FFFFFFFULL * kSecond + 999, 596523, 14, 7},
    {"first second past 31 bits counts negative", 0x80000000ULL * kSecond, -596523, -14, -8},
    {"seconds keep only their low 32 bits", 0x100000000ULL * kSecond + 5 * kSecond, 0, 0, 5},
    {"largest count", UINT64_MAX, 353141, 45, 19},
};

TEST(SplitUptime, SplitsIntoHoursMinutesAndSeconds)
{
	for (const SplitCase &c : kSplitCases) {
		const UptimeSplit split = SplitUptime(c.milliseconds);
		EXPECT_EQ(split.hours, c.hours) << c.what;
		EXPECT_EQ(split.minutes, c.minutes) << c.what;
		EXPECT_EQ(split.seconds, c.seconds) << c.what;
	}
}

// The line in `words`, with `hours`, `minutes` and `seconds` in place.
std::string Line(const LineWords &words, const std::string &hours, const std::string &minutes,
                 const std::string &seconds)
{
	return words.head + hours + words.hours + " " + minutes + words.minutes + " " + seconds +
	       words.seconds + "\n";
}

TEST(UptimeMessage, IsTheFortyOneBytesOfTheLineInCodePage949)
{
	// Passing the conversions as the numbers makes Line spell the format string itself.
	const std::string expected = Line(kCp949Words, "%02d", "%02d", "%02d");
	ASSERT_EQ(expected.size(), 41U);
	EXPECT_EQ(std::string(UptimeMessageFormatCp949), expected);
	// The string comparison stops at the first NUL; the array's size also rules out bytes after
	// it.
	EXPECT_EQ(sizeof UptimeMessageFormatCp949, 42U) << "41 bytes and the terminating NUL";
}

TEST(UptimeMessage, IsTheFiftyTwoBytesOfTheLineInUtf8)
{
	const unsigned char expected[] = {
	    0xEC, 0x9C, 0x88, 0xEB, 0x8F, 0x84, 0xEC, 0x9A, 0xB0, 0x20, 0xEC, 0x82, 0xAC,
	    0xEC, 0x9A, 0xA9, 0xEC, 0x8B, 0x9C, 0xEA, 0xB0, 0x84, 0x20, 0x3A, 0x20, 0x25,
	    0x30, 0x32, 0x64, 0xEC, 0x8B, 0x9C, 0xEA, 0xB0, 0x84, 0x20, 0x25, 0x30, 0x32,
	    0x64, 0xEB, 0xB6, 0x84, 0x20, 0x25, 0x30, 0x32, 0x64, 0xEC, 0xB4, 0x88, 0x0A};
	// Each of the 11 Korean syllables takes three bytes here against two in code page 949, hence
	// 52 against 41.
	ASSERT_EQ(sizeof UptimeMessageFormatUtf8, sizeof expected + 1) << "and the terminating NUL";
	EXPECT_EQ(std::string(UptimeMessageFormatUtf8),
	          std::string(reinterpret_cast<const char *>(expected), sizeof expected));
}

// The C library's own converter, so that the two spellings can't drift
// apart: the program converts nothing itself.
TEST(UptimeMessage, SaysInUtf8WhatItSaysInCodePage949)
{
	iconv_t converter = iconv_open("UTF-8", "CP949");
	// iconv_open reports failure as -1, not as a null pointer.
	ASSERT_NE(reinterpret_cast<intptr_t>(converter), -1) << "no CP949 converter";
	std::string input = UptimeMessageFormatCp949;
	char output[128];
	char *in = input.data();
	size_t inLeft = input.size();
	char *out = output;
	size_t outLeft = sizeof output;
	const size_t converted = iconv(converter, &in, &inLeft, &out, &outLeft);
	// Closed before the assertions, since a failing ASSERT returns from the test at once.
	iconv_close(converter);
	ASSERT_NE(converted, static_cast<size_t>(-1));
	EXPECT_EQ(inLeft, 0U);
	// iconv adds no NUL, so the length comes from the space used up.
	EXPECT_EQ(std::string(output, sizeof output - outLeft), UptimeMessageFormatUtf8);
}

std::string FormattedLine(uint64_t milliseconds)
{
	const UptimeSplit split = SplitUptime(milliseconds);
	char line[128];
	const int length = snprintf(line, sizeof line, UptimeMessageFormat, split.hours,
	                            split.minutes, split.seconds);
	return std::string(line, static_cast<size_t>(length));
}

// The line this build writes, in UTF-8.
TEST(UptimeMessage, FillsInTheNumbersPaddedToTwoDigits)
{
	EXPECT_EQ(FormattedLine(5 * kSecond), Line(kUtf8Words, "00", "00", "05"));
	EXPECT_EQ(FormattedLine(kDay + 2 * kHour + 3 * kMinute + 4 * kSecond),
	          Line(kUtf8Words, "26", "03", "04"));
	// Two digits are a minimum width, so 123 hours keeps all three.
	EXPECT_EQ(FormattedLine(123 * kHour + 45 * kMinute + 6 * kSecond),
	          Line(kUtf8Words, "123", "45", "06"));
}

} // namespace
