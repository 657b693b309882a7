// The POSIX port's formatter, against the expected text and against the C
// library's own printf family for the program's line.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdarg.h>
#include <stdio.h>

#include <string>

#include "posix/text_format.h"
#include "uptime_report.h"

namespace {

// The sink that FormatText writes through: `context` is the string that Formatted passes in, and
// `count` rather than a terminator bounds each piece.
void Append(void *context, const char *bytes, size_t count)
{
	static_cast<std::string *>(context)->append(bytes, count);
}

// The text, checked against the count FormatText reports for it.
std::string Formatted(const char *format, ...)
{
	std::string text;
	va_list arguments;
	va_start(arguments, format);
	const size_t count = FormatText(Append, &text, format, arguments);
	va_end(arguments);
	EXPECT_EQ(count, text.size()) << format;
	return text;
}

// Every case passes exactly one int, so a format here may hold at most one decimal conversion.
struct FormatCase {
	const char *format;
	int value;
	const char *expected;
};

// A width is a minimum, so 123 under %02d keeps its three digits. The sign counts towards it and
// goes before the zeros: -42 under %05d gives -0042, five characters. INT_MIN is here because its
// magnitude, 2147483648, does not fit an int, so plain negation would overflow.
const FormatCase kFormatCases[] = {
    {"%02d", 0, "00"},
    {"%02d", 5, "05"},
    {"%02d", 59, "59"},
    {"%02d", 123, "123"},
    {"%02d", -5, "-5"},
    {"%02d", INT_MIN, "-2147483648"},
    {"%02d", INT_MAX, "2147483647"},
    {"%d", 7, "7"},
    {"%i", -12, "-12"},
    {"[%5d]", 42, "[   42]"},
    {"[%05d]", -42, "[-0042]"},
    {"%40d", 1, "                                       1"},
    {"%040d", 1, "0000000000000000000000000000000000000001"},
    {"100%% %d", 1, "100% 1"},
    {"\xC3\xCA %d\r\n", 3, "\xC3\xCA 3\r\n"},
};

TEST(FormatText, FormatsDecimalsWithPaddingAndKeepsOtherBytesAsTheyStand)
{
	for (const FormatCase &c : kFormatCases)
		EXPECT_EQ(Formatted(c.format, c.value), c.expected)
		    << c.format << " with " << c.value;
}

TEST(FormatText, WritesConversionsItDoesNotKnowAsTheyStand)
{
	// No argument is passed, so the formatter must not fetch one for %s or %x.
	EXPECT_EQ(Formatted("%s and %x"), "%s and %x");
	EXPECT_EQ(Formatted("at the end %"), "at the end %");
	EXPECT_EQ(Formatted("at the end %0"), "at the end %0");
	EXPECT_EQ(Formatted(""), "");
}

TEST(FormatText, MakesTheSameLineAsTheCLibrary)
{
	// 596523 h 14 min 7 s is 2147483647 seconds, the largest 32-bit signed count, and its negative
	// neighbour ending in -8 is the smallest.
	const UptimeSplit splits[] = {
	    {0, 0, 0},       {26, 3, 4},         {123, 45, 6},
	    {596523, 14, 7}, {-596523, -14, -8}, {INT_MIN, -1, -59},
	};
	for (const UptimeSplit &split : splits) {
		char expected[128];
		const int length = snprintf(expected, sizeof expected, UptimeMessageFormat,
		                            split.hours, split.minutes, split.seconds);
		// snprintf returns a negative number on failure, which the cast below would turn into a
		// huge length, so the test stops here.
		ASSERT_GT(length, 0);
		EXPECT_EQ(Formatted(UptimeMessageFormat, split.hours, split.minutes, split.seconds),
		          std::string(expected, static_cast<size_t>(length)))
		    << split.hours << " " << split.minutes << " " << split.seconds;
	}
}

} // namespace
