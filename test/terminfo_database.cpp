#include "terminfo_database.h"

#include <stdint.h>
#include <sys/stat.h>
#include <term.h>
#include <unistd.h>

#include <fstream>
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

// A little-endian 16-bit number of a compiled entry, as term(5) stores
// them; -1 past its end.
int ShortAt(const std::string &entry, size_t at)
{
	if (at + 2 > entry.size())
		return -1;
	const auto low = static_cast<unsigned char>(entry[at]);
	const auto high = static_cast<unsigned char>(entry[at + 1]);
	return static_cast<int16_t>(static_cast<uint16_t>(low | high << 8));
}

// Where a compiled entry's extended capabilities' name offsets begin, and
// how many there are, by the layout term(5) gives: the header, the names,
// the booleans, the numbers (two or four bytes each, by the magic number),
// the string offsets and table, each part after the names starting on an
// even byte; then the extended header and its parts in the same order.
struct ExtendedNames {
	size_t offsets;
	int count; // 0 where the entry is not laid out so
};

ExtendedNames FindExtendedNames(const std::string &entry)
{
	constexpr int kMagicWithShortNumbers = 0432;
	constexpr int kMagicWithLongNumbers = 01036;
	const int magic = ShortAt(entry, 0);
	if (magic != kMagicWithShortNumbers && magic != kMagicWithLongNumbers)
		return {0, 0};
	const size_t numberSize = magic == kMagicWithLongNumbers ? 4 : 2;
	const auto Even = [](size_t at) { return at + at % 2; };
	size_t at = Even(12 + static_cast<size_t>(ShortAt(entry, 2) + ShortAt(entry, 4)));
	at = Even(at + static_cast<size_t>(ShortAt(entry, 6)) * numberSize +
	          static_cast<size_t>(ShortAt(entry, 8)) * 2 +
	          static_cast<size_t>(ShortAt(entry, 10)));
	const int booleans = ShortAt(entry, at);
	const int numbers = ShortAt(entry, at + 2);
	const int strings = ShortAt(entry, at + 4);
	if (booleans < 0 || numbers < 0 || strings < 0)
		return {0, 0};
	at = Even(at + 10 + static_cast<size_t>(booleans));
	at += static_cast<size_t>(numbers) * numberSize + static_cast<size_t>(strings) * 2;
	const int count = booleans + numbers + strings;
	if (count == 0 || at + static_cast<size_t>(count) * 2 > entry.size())
		return {0, 0};
	return {at, count};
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

std::string WriteDamagedEntry(const std::string &directory, const std::string &entry,
                              EntryDamage damage)
{
	const std::string source = directory + "/" + entry + ".src";
	std::string compiled = directory + "/" + entry.substr(0, 1) + "/" + entry;
	mkdir(directory.c_str(), 0755);
	std::ofstream(source) << RunCommand({"infocmp", "-x", entry}, false).output;
	if (!RunCommand({"tic", "-x", "-o", directory, source}, false).succeeded)
		return "";
	std::string bytes = ReadFile(compiled);
	const ExtendedNames names = FindExtendedNames(bytes);
	if (names.count == 0)
		return "";
	// The high byte of a name's offset: 0x7F puts it 32 KiB on, 0xE5 makes
	// it negative.
	const bool crash = damage == EntryDamage::CrashesTheLibrary;
	const size_t name = crash ? 0 : static_cast<size_t>(names.count - 1);
	bytes[names.offsets + 2 * name + 1] = static_cast<char>(crash ? 0x7F : 0xE5);
	std::ofstream(compiled, std::ios::binary | std::ios::trunc) << bytes;
	return compiled;
}
