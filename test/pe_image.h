// Just enough of a PE file reader to check what the Windows executable is
// made of: its headers, what it imports, the resources it carries and what
// its version resource says.
#ifndef WINUPTIME_TEST_PE_IMAGE_H
#define WINUPTIME_TEST_PE_IMAGE_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

struct PeResource {
	uint32_t type;
	uint32_t id;
	uint32_t language;
	std::string data;
};

struct PeImage {
	bool valid = false;
	uint16_t machine = 0;
	uint16_t optionalHeaderMagic = 0;
	uint32_t linkTimeStamp = 0;
	uint16_t majorOsVersion = 0, minorOsVersion = 0;
	uint16_t majorSubsystemVersion = 0, minorSubsystemVersion = 0;
	uint16_t subsystem = 0;
	// DLL name as written in the file, with the names of the functions
	// imported from it ("#N" for one imported by ordinal).
	std::map<std::string, std::vector<std::string>> imports;
	std::vector<PeResource> resources; // those named by number only
};

PeImage ReadPeImage(const std::string &file);

// One block of a version resource (type 16): a key, a value and the blocks
// inside it. A text value is given as its characters, which must all be
// ASCII, without the terminating null; a binary one as its bytes.
struct PeVersionBlock {
	bool valid = false;
	std::string key;
	bool isText = false;
	std::string value;
	std::vector<PeVersionBlock> children;

	const PeVersionBlock *Child(const std::string &childKey) const;
};

PeVersionBlock ReadVersionBlock(const std::string &resource);

#endif
