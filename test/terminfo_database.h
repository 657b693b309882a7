// The installed terminfo database as others wrote and read it: the entries
// that ncurses' toe lists, the capabilities that its infocmp shows for each,
// and the strings that the terminfo library itself gives for them.
#ifndef WINUPTIME_TEST_TERMINFO_DATABASE_H
#define WINUPTIME_TEST_TERMINFO_DATABASE_H

#include <string>
#include <utility>
#include <vector>

// The name of every entry in every terminfo directory.
std::vector<std::string> TerminfoEntryNames();

// Each key capability (a string whose name begins with 'k') that `entry`
// defines, as infocmp -x names it, with its bytes as tigetstr gives them.
std::vector<std::pair<std::string, std::string>> KeyStringsOf(const std::string &entry);

#endif
