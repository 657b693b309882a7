// The words of the line the program writes, as the tests spell them on
// their own, and how to read the line back byte by byte from a run.
#ifndef WINUPTIME_TEST_UPTIME_LINE_H
#define WINUPTIME_TEST_UPTIME_LINE_H

#include <time.h>

#include <optional>
#include <string>

// The Korean words of the line, spelled as each build writes them.
struct LineWords {
	const char *head; // "윈도우 사용시간 : "
	const char *hours;
	const char *minutes;
	const char *seconds;
};

// winuptime.exe's, in code page 949.
inline constexpr LineWords kCp949Words = {
    "\xC0\xA9\xB5\xB5\xBF\xEC \xBB\xE7\xBF\xEB\xBD\xC3\xB0\xA3 : ", "\xBD\xC3\xB0\xA3", "\xBA\xD0",
    "\xC3\xCA"};

// The Linux program's, in UTF-8.
inline constexpr LineWords kUtf8Words = {
    "\xEC\x9C\x88\xEB\x8F\x84\xEC\x9A\xB0 \xEC\x82\xAC\xEC\x9A\xA9\xEC\x8B\x9C\xEA\xB0\x84 : ",
    "\xEC\x8B\x9C\xEA\xB0\x84", "\xEB\xB6\x84", "\xEC\xB4\x88"};

// The Linux program's line's last word, and its line feed as a terminal
// shows it.
inline const std::string kLineEnd = std::string(kUtf8Words.seconds) + "\r\n";

// The total of seconds the line shows, when `text` is exactly the line in
// those words with `lineEnd` at its end; nothing when a byte is out of place.
inline std::optional<long> ShownUptimeSeconds(const std::string &text, const LineWords &words,
                                              const std::string &lineEnd)
{
	size_t at = 0;
	const auto Expect = [&](const std::string &piece) {
		if (text.compare(at, piece.size(), piece) != 0)
			return false;
		at += piece.size();
		return true;
	};
	const auto Number = [&](size_t minimumDigits, long &value) {
		const size_t start = at;
		value = 0;
		while (at < text.size() && text[at] >= '0' && text[at] <= '9')
			value = value * 10 + (text[at++] - '0');
		return at - start >= minimumDigits && (at - start == 2 || text[start] != '0');
	};
	long hours = 0, minutes = 0, seconds = 0;
	const bool matches = Expect(words.head) && Number(2, hours) && Expect(words.hours) &&
	                     Expect(" ") && Number(2, minutes) && Expect(words.minutes) &&
	                     Expect(" ") && Number(2, seconds) && Expect(words.seconds) &&
	                     Expect(lineEnd) && at == text.size();
	if (!matches || minutes > 59 || seconds > 59)
		return std::nullopt;
	return hours * 3600 + minutes * 60 + seconds;
}

inline long ClockSeconds(clockid_t clock)
{
	timespec now{};
	clock_gettime(clock, &now);
	return static_cast<long>(now.tv_sec);
}

#endif
