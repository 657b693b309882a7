/*
 * Parses a 32-bit PE file held in a string into its headers, imports and numbered resources, and a
 * version resource into a tree of blocks. Both entry points wrap the bytes in a Reader, whose
 * failed flag is set by a read out of range and never cleared, so loops stop on it and the
 * result's valid flag is settled last. ReadPeImage has to fill the section table before it follows
 * an import or resource address, because At translates through that table.
 */
#include "pe_image.h"

#include <string.h>

namespace {

struct Section {
	uint32_t virtualAddress, rawOffset, rawSize;
};

// Keeps a reference to the bytes, so the string must outlive the reader.
struct Reader {
	const std::string &file;
	std::vector<Section> sections;
	bool failed = false;

	uint32_t Read(size_t offset, size_t width)
	{
		if (offset + width > file.size()) {
			failed = true;
			return 0;
		}
		// Little-endian: the bytes 4C 01 read as 0x014C. The result holds four bytes, so width
		// must not exceed 4.
		uint32_t value = 0;
		for (size_t i = 0; i < width; ++i)
			value |= static_cast<uint32_t>(static_cast<unsigned char>(file[offset + i]))
			         << (8 * i);
		return value;
	}
	uint16_t U16(size_t offset) { return static_cast<uint16_t>(Read(offset, 2)); }
	uint32_t U32(size_t offset) { return Read(offset, 4); }

	// The file offset of a relative virtual address.
	size_t At(uint32_t rva)
	{
		// With a section at address 0x2000, raw offset 0x600 and raw size 0x400, address 0x2010
		// maps to 0x610. Addresses past the raw size have no bytes in the file and fail.
		for (const Section &s : sections) {
			if (rva >= s.virtualAddress && rva < s.virtualAddress + s.rawSize)
				return s.rawOffset + (rva - s.virtualAddress);
		}
		failed = true;
		return file.size();
	}

	std::string String(size_t offset)
	{
		if (offset >= file.size()) {
			failed = true;
			return {};
		}
		// The bounded search ends a string without a null at the end of the file.
		return std::string(file.c_str() + offset,
		                   strnlen(file.c_str() + offset, file.size() - offset));
	}
};

void ReadImports(Reader &reader, uint32_t directoryRva, PeImage &image)
{
	// Descriptors are 20 bytes each, and one with no name ends the table.
	for (size_t descriptor = reader.At(directoryRva); !reader.failed; descriptor += 20) {
		const uint32_t lookup = reader.U32(descriptor);
		const uint32_t name = reader.U32(descriptor + 12);
		const uint32_t addresses = reader.U32(descriptor + 16);
		if (name == 0)
			break;
		// Indexing creates the entry even for a DLL with no functions, and a DLL listed twice
		// gathers both lists under one name.
		std::vector<std::string> &functions = image.imports[reader.String(reader.At(name))];
		// Without a lookup table, the address table names the functions.
		for (size_t thunk = reader.At(lookup != 0 ? lookup : addresses); !reader.failed;
		     thunk += 4) {
			const uint32_t entry = reader.U32(thunk);
			if (entry == 0)
				break;
			// The high bit marks an import by ordinal: 0x80000011 becomes "#17". Otherwise the
			// entry is the address of a two-byte hint with the name after it, hence the 2 added
			// below.
			if ((entry & 0x80000000U) != 0) {
				std::string ordinal = "#";
				ordinal += std::to_string(entry & 0xFFFFU);
				functions.push_back(ordinal);
			} else
				functions.push_back(reader.String(reader.At(entry) + 2));
		}
	}
}

// Resource directories go type, then id, then language: three levels deep.
// NOLINTNEXTLINE(misc-no-recursion): the level bounds it
void ReadResources(Reader &reader, size_t root, size_t directory, int level, PeResource path,
                   PeImage &image)
{
	const uint16_t named = reader.U16(directory + 12);
	const uint16_t numbered = reader.U16(directory + 14);
	// Entries with names come first in a directory, so starting at their count passes over them.
	for (size_t i = named; i < static_cast<size_t>(named) + numbered && !reader.failed; ++i) {
		const size_t entry = directory + 16 + 8 * i;
		const uint32_t id = reader.U32(entry);
		const uint32_t target = reader.U32(entry + 4);
		(level == 0 ? path.type : level == 1 ? path.id : path.language) = id;
		// The high bit marks a subdirectory, whose offset counts from the root and not from the
		// directory that refers to it.
		if ((target & 0x80000000U) != 0 && level < 2) {
			ReadResources(reader, root, root + (target & 0x7FFFFFFFU), level + 1, path,
			              image);
		} else if (level == 2) {
			// The data entry is found by offset from the root, but it holds a relative virtual
			// address, which has to go through At.
			const size_t data = root + target;
			const size_t at = reader.At(reader.U32(data));
			const uint32_t size = reader.U32(data + 4);
			if (at + size <= reader.file.size())
				path.data = reader.file.substr(at, size);
			image.resources.push_back(path);
		}
	}
}

size_t AlignedToFour(size_t offset)
{
	// 5 becomes 8, and 8 stays 8.
	return (offset + 3) & ~static_cast<size_t>(3);
}

// A block is its length, its value's length (in characters for text, in
// bytes otherwise), its kind, its key in UTF-16 with a null, then the value
// and the blocks inside, each starting on a four-byte boundary.
// NOLINTNEXTLINE(misc-no-recursion): every block is shorter than the one it is in
PeVersionBlock ReadBlock(Reader &reader, size_t start, size_t end)
{
	PeVersionBlock block;
	const size_t length = reader.U16(start);
	const size_t valueLength = reader.U16(start + 2);
	block.isText = reader.U16(start + 4) == 1;
	// Returning early leaves valid false. The minimum of 6 also makes the loop over the children
	// advance.
	if (length < 6 || start + length > end)
		return block;
	// From here the block's own end is the limit, so no child can reach into a sibling.
	end = start + length;

	size_t at = start + 6;
	bool ascii = true;
	while (at + 2 <= end) {
		const uint16_t unit = reader.U16(at);
		at += 2;
		if (unit == 0)
			break;
		// The cast below keeps only the low byte, so a character beyond ASCII makes the whole
		// block invalid.
		ascii = ascii && unit < 0x80;
		block.key += static_cast<char>(unit);
	}
	at = AlignedToFour(at);

	const size_t valueBytes = block.isText ? 2 * valueLength : valueLength;
	if (at + valueBytes > end)
		return block;
	if (block.isText) {
		for (size_t i = 0; i < valueLength; ++i) {
			const uint16_t unit = reader.U16(at + 2 * i);
			if (unit == 0)
				break;
			ascii = ascii && unit < 0x80;
			block.value += static_cast<char>(unit);
		}
	} else
		block.value = reader.file.substr(at, valueBytes);
	at = AlignedToFour(at + valueBytes);

	while (at < end) {
		block.children.push_back(ReadBlock(reader, at, end));
		// One bad child spoils its parent, since its length can't be relied on to find the next
		// block.
		if (!block.children.back().valid)
			return block;
		at = AlignedToFour(at + reader.U16(at));
	}
	block.valid = ascii && !reader.failed;
	return block;
}

} // namespace

// Finds the first direct child with the key; the pointer lasts only while the children stay
// unchanged.
const PeVersionBlock *PeVersionBlock::Child(const std::string &childKey) const
{
	for (const PeVersionBlock &child : children) {
		if (child.key == childKey)
			return &child;
	}
	return nullptr;
}

PeVersionBlock ReadVersionBlock(const std::string &resource)
{
	// Needs no sections: offsets in a version resource count from its own start.
	Reader reader{resource, {}};
	return ReadBlock(reader, 0, resource.size());
}

PeImage ReadPeImage(const std::string &file)
{
	PeImage image;
	Reader reader{file, {}};
	if (file.compare(0, 2, "MZ") != 0)
		return image;
	const size_t pe = reader.U32(0x3C);
	if (file.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
		return image;

	const size_t coff = pe + 4;
	image.machine = reader.U16(coff);
	const uint16_t sectionCount = reader.U16(coff + 2);
	image.linkTimeStamp = reader.U32(coff + 4);
	const size_t optional = coff + 20;
	const uint16_t optionalSize = reader.U16(coff + 16);

	image.optionalHeaderMagic = reader.U16(optional);
	if (image.optionalHeaderMagic != 0x10B) // PE32, the 32-bit layout read here
		return image;
	image.majorOsVersion = reader.U16(optional + 40);
	image.minorOsVersion = reader.U16(optional + 42);
	image.majorSubsystemVersion = reader.U16(optional + 48);
	image.minorSubsystemVersion = reader.U16(optional + 50);
	image.subsystem = reader.U16(optional + 68);
	const uint32_t directoryCount = reader.U32(optional + 92);

	// The optional header's stated size, not a fixed one, locates the section table.
	const size_t sectionTable = optional + optionalSize;
	for (size_t i = 0; i < sectionCount; ++i) {
		const size_t header = sectionTable + 40 * i;
		// Raw size comes before raw offset in the header, so the reads are out of order to match
		// Section's fields.
		reader.sections.push_back(
		    {reader.U32(header + 12), reader.U32(header + 20), reader.U32(header + 16)});
	}

	// The data directories: where each table is, and its size.
	const size_t importTable = optional + 96 + 8;
	// Directories take eight bytes each after 96 bytes of fixed fields; imports are number 1 and
	// resources number 2, so the count must exceed the number.
	const size_t resourceTable = optional + 96 + 16;
	if (directoryCount > 1 && reader.U32(importTable) != 0)
		ReadImports(reader, reader.U32(importTable), image);
	if (directoryCount > 2 && reader.U32(resourceTable) != 0) {
		const size_t root = reader.At(reader.U32(resourceTable));
		ReadResources(reader, root, root, 0, PeResource{}, image);
	}
	image.valid = !reader.failed;
	return image;
}
