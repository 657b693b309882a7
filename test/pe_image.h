// Just enough of a PE file reader to check what the Windows executable is
// made of: its headers, what it imports and the resources it carries.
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

#endif
