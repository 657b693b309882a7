// Writes the decoder's test table as seeds for its fuzz target: one file a
// case and terminal, a byte that chooses the split and the terminal's keys,
// then the case's bytes.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "key_decoder_cases.h"

int main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
		return 2;
	}
	if (mkdir(argv[1], 0755) != 0 && errno != EEXIST) {
		perror(argv[1]);
		return 1;
	}
	int number = 0;
	for (const KeyDecoderCase &c : kKeyDecoderCases) {
		// Each of the fuzz target's five terminals, the reads split.
		for (const unsigned char choice : {0x07, 0x27, 0x47, 0x67, 0x87}) {
			const std::string path =
			    std::string(argv[1]) + "/seed-" + std::to_string(number++);
			FILE *seed = fopen(path.c_str(), "wb");
			if (seed == nullptr)
				return 1;
			const bool written =
			    fwrite(&choice, 1, 1, seed) == 1 &&
			    fwrite(c.bytes.data(), 1, c.bytes.size(), seed) == c.bytes.size();
			if (fclose(seed) != 0 || !written)
				return 1;
		}
	}
	return 0;
}
