// Reads back the line the program writes, byte by byte, for tests that run
// the built programs.
#ifndef WINUPTIME_TEST_UPTIME_LINE_H
#define WINUPTIME_TEST_UPTIME_LINE_H

#include <time.h>

#include <optional>
#include <string>

// The total of seconds the line shows, when `text` is exactly the line with
// `lineEnd` at its end; nothing when a byte is out of place.
inline std::optional<long> ShownUptimeSeconds(const std::string &text, const std::string &lineEnd)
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
	const bool matches =
	    Expect("\xC0\xA9\xB5\xB5\xBF\xEC \xBB\xE7\xBF\xEB\xBD\xC3\xB0\xA3 : ") &&
	    Number(2, hours) && Expect("\xBD\xC3\xB0\xA3 ") && Number(2, minutes) &&
	    Expect("\xBA\xD0 ") && Number(2, seconds) && Expect("\xC3\xCA") && Expect(lineEnd) &&
	    at == text.size();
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
