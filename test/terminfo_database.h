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

// Ways to damage a compiled entry that ncurses' own tools show: tput and
// the library read the entry's extended capabilities by offsets into its
// string table, which these put out of place.
enum class EntryDamage {
	CrashesTheLibrary,   // the first extended name far past the end of the entry
	MakesTheLibraryWarn, // the last one before the table: "corrupt data found"
};

// Makes `directory` a terminfo database (for TERMINFO) that holds `entry`,
// compiled by tic from infocmp's source of the installed one and damaged
// as asked. Returns the compiled file's path, empty where that fails.
std::string WriteDamagedEntry(const std::string &directory, const std::string &entry,
                              EntryDamage damage);

#endif
