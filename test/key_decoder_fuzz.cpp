// Fuzz target for the terminal key decoder. The first byte chooses where a
// terminal splits the rest into reads; the rest is what the terminal sends.
// Checked on every input: the decoder reads only the bytes it is given
// (each call gets a heap copy of exactly those, for AddressSanitizer), each
// answer is well formed, and a stream decodes to the same keys whether its
// bytes arrive as they fit or split into reads at any points.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "linux/key_decoder.h"

namespace {

struct Decision {
	KeyDecodeStatus status;
	int code;
	size_t consumed;
	bool operator==(const Decision &other) const = default;
};

void Check(bool holds)
{
	if (!holds)
		abort();
}

KeyDecoding DecodeExactly(const std::vector<unsigned char> &pending, bool inputPaused)
{
	const auto copy = std::make_unique<unsigned char[]>(pending.size());
	memcpy(copy.get(), pending.data(), pending.size());
	return DecodeKey(copy.get(), pending.size(), inputPaused);
}

// Feeds `bytes` to the decoder the way the key read does, in reads of the
// given sizes (all that fits when `splitSeed` is 0), deciding each run of
// bytes once the decoder can, or when the input ends, or when the reader
// can hold no more.
std::vector<Decision> DecodeStream(const uint8_t *bytes, size_t size, uint8_t splitSeed)
{
	std::vector<Decision> decisions;
	std::vector<unsigned char> pending;
	size_t next = 0;
	unsigned splitState = splitSeed;
	while (next < size || !pending.empty()) {
		const size_t room = kLongestKeySequence - pending.size();
		size_t read = size - next;
		if (splitSeed != 0) {
			splitState = splitState * 1103515245U + 12345U;
			read = std::min(read, static_cast<size_t>(1 + (splitState >> 16) % 4));
		}
		read = std::min(read, room);
		pending.insert(pending.end(), bytes + next, bytes + next + read);
		next += read;

		while (!pending.empty()) {
			// The input has paused once it has all been read; a full
			// reader decides as if it had.
			const bool inputPaused =
			    next == size || pending.size() == kLongestKeySequence;
			const KeyDecoding decoded = DecodeExactly(pending, inputPaused);
			if (decoded.status == KeyDecodeStatus::NeedMore) {
				Check(!inputPaused);
				break;
			}
			Check(decoded.consumed >= 1 && decoded.consumed <= pending.size());
			if (decoded.status == KeyDecodeStatus::Key)
				Check(decoded.code >= 0 && decoded.code <= 255);
			else
				Check(decoded.code == -1);
			decisions.push_back({decoded.status, decoded.code, decoded.consumed});
			pending.erase(pending.begin(),
			              pending.begin() + static_cast<ptrdiff_t>(decoded.consumed));
		}
	}
	return decisions;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	const uint8_t splitSeed = data[0] == 0 ? 1 : data[0];
	Check(DecodeStream(data + 1, size - 1, 0) == DecodeStream(data + 1, size - 1, splitSeed));
	return 0;
}
