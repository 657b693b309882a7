#ifndef WINUPTIME_UPTIME_REPORT_H
#define WINUPTIME_UPTIME_REPORT_H

#include <stdint.h>

// Hours are not reduced to a day: 26 hours stay 26 hours.
struct UptimeSplit {
	int32_t hours;
	int32_t minutes;
	int32_t seconds;
};

// The one line the program writes, with hours, minutes and seconds for its
// three placeholders: "윈도우 사용시간 : %02d시간 %02d분 %02d초" and a line
// feed, in code page 949. The Korean words are spelled as bytes so that the
// source's own encoding can't change them; nothing converts them on the way
// out either.
inline constexpr char UptimeMessageFormat[] = "\xC0\xA9\xB5\xB5\xBF\xEC"         // 윈도우
                                              " "                                //
                                              "\xBB\xE7\xBF\xEB\xBD\xC3\xB0\xA3" // 사용시간
                                              " : "                              //
                                              "%02d"                             //
                                              "\xBD\xC3\xB0\xA3"                 // 시간
                                              " "                                //
                                              "%02d"                             //
                                              "\xBA\xD0"                         // 분
                                              " "                                //
                                              "%02d"                             //
                                              "\xC3\xCA"                         // 초
                                              "\n";

UptimeSplit SplitUptime(uint64_t milliseconds);

// Blocks until one key is pressed at the console and returns its code, or
// returns -1 at once when there is no console to read a key from.
int WaitForKey(void);

#endif
