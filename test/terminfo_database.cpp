#include "terminfo_database.h"

#include <stdint.h>
#include <term.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "program_run.h"

namespace {

std::vector<std::string> OutputLines(const std::vector<std::string> &command)
{
	std::vector<std::string> said;
	std::istringstream output(RunCommand(command, false).output);
	for (std::string line; std::getline(output, line);)
		said.push_back(line);
	return said;
}

} // namespace

std::vector<std::string> TerminfoEntryNames()
{
	std::set<std::string> names;
	for (const std::string &line : OutputLines({"toe", "-a"})) {
		const size_t end = line.find_first_of(" \t");
		if (end != 0 && line.compare(0, 3, "-->") != 0)
			names.insert(line.substr(0, end));
	}
	return {names.begin(), names.end()};
}

std::vector<std::pair<std::string, std::string>> KeyStringsOf(const std::string &entry)
{
	std::vector<std::pair<std::string, std::string>> keys;
	int verdict = 0;
	if (setupterm(entry.c_str(), STDERR_FILENO, &verdict) != 0) { // OK
		del_curterm(set_curterm(nullptr));
		return keys;
	}
	// infocmp -1 writes one capability a line: a tab, the name, '=' and
	// the value for a string.
	for (const std::string &line : OutputLines({"infocmp", "-1", "-x", entry})) {
		const size_t equals = line.find('=');
		if (line.size() < 2 || line[0] != '\t' || line[1] != 'k' ||
		    equals == std::string::npos)
			continue;
		const std::string name = line.substr(1, equals - 1);
		const char *value = tigetstr(name.c_str());
		if (value != nullptr && reinterpret_cast<intptr_t>(value) != -1)
			keys.emplace_back(name, value);
	}
	del_curterm(set_curterm(nullptr));
	return keys;
}
