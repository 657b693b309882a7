#ifndef WINUPTIME_UPTIME_REPORT_H
#define WINUPTIME_UPTIME_REPORT_H

#include <stdint.h>

// Hours are not reduced to a day: 26 hours stay 26 hours.
struct UptimeSplit {
	int32_t hours;
	int32_t minutes;
	int32_t seconds;
};

UptimeSplit SplitUptime(uint64_t milliseconds);

// The one line the program writes, with hours, minutes and seconds for its
// three placeholders: "윈도우 사용시간 : %02d시간 %02d분 %02d초" and a line
// feed. The Korean words are spelled as bytes so that the source's own
// encoding can't change them, and nothing converts them on the way out.
//
// In code page 949, for the Windows console, which decodes the bytes under
// its output code page (949 on Korean Windows):
inline constexpr char UptimeMessageFormatCp949[] = "\xC0\xA9\xB5\xB5\xBF\xEC"         // 윈도우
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

// The same characters in UTF-8, for a Linux terminal, which decodes nothing
// and expects UTF-8 whatever the locale says:
inline constexpr char UptimeMessageFormatUtf8[] = "\xEC\x9C\x88\xEB\x8F\x84\xEC\x9A\xB0" // 윈도우
                                                  " "                                    //
                                                  "\xEC\x82\xAC\xEC\x9A\xA9"             // 사용
                                                  "\xEC\x8B\x9C\xEA\xB0\x84"             // 시간
                                                  " : "                                  //
                                                  "%02d"                                 //
                                                  "\xEC\x8B\x9C\xEA\xB0\x84"             // 시간
                                                  " "                                    //
                                                  "%02d"                                 //
                                                  "\xEB\xB6\x84"                         // 분
                                                  " "                                    //
                                                  "%02d"                                 //
                                                  "\xEC\xB4\x88"                         // 초
                                                  "\n";

// The spelling this build writes.
#ifdef _WIN32
inline constexpr const auto &UptimeMessageFormat = UptimeMessageFormatCp949;
#else
inline constexpr const auto &UptimeMessageFormat = UptimeMessageFormatUtf8;
#endif

#endif
