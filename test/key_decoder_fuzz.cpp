// Fuzz target for the terminal key decoder. The first byte chooses where a
// terminal splits the rest into reads, and which terminal's own keys are
// loaded (none, xterm's, an SCO console's, PuTTY's or an old terminal's);
// the rest is what the terminal sends. Checked on every input: the decoder reads only
// the bytes it is given (each call gets a heap copy of exactly those, for
// AddressSanitizer), each answer is well formed, and a stream decodes to the
// same keys whether its bytes arrive as they fit or split into reads at any
// points, both decision by decision and as the key read takes key presses
// (pastes, replies and long reports included).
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

constexpr unsigned kTerminalChoices = 5; // none, and the four below

// A few terminals' own keys, as their terminfo entries have them, each
// where it differs from what the decoder frames by itself.
std::unique_ptr<TerminalKeys> KeysOfTerminal(unsigned which)
{
	static const char *const kDescribed[][2] = {
	    // xterm
	    {"kcuu1", "\x1BOA"},
	    {"kf1", "\x1BOP"},
	    {"kUP5", "\x1B[1;5A"},
	    {"kb2", "\x1BOE"},
	    {"kbs", "\x7F"},
	    {"kmous", "\x1B[<"},
	    {"kxIN", "\x1B[I"},
	    {nullptr, nullptr},
	    // an SCO console
	    {"kf1", "\x1B[M"},
	    {"kpp", "\x1B[I"},
	    {"kich1", "\x1B[L"},
	    {"kb2", "\x1B[E"},
	    {"kf42", "\x1B[["},
	    {nullptr, nullptr},
	    // PuTTY
	    {"kf1", "\x1B[11~"},
	    {"kpNUM", "\x1BOP"},
	    {"kpDIV", "\x1BOQ"},
	    {"kb2", "\x1BOr"},
	    {"kp2", "\x1BOr"},
	    {"kcuu1", "\x1BOA"},
	    {"kmous", "\x1B[<"},
	    {nullptr, nullptr},
	    // an old terminal
	    {"kf1", "\x01@\r"},
	    {"kf2", "\x01"
	            "A\r"},
	    {"kcub1", "\x08"},
	    {"kcuu1", "\x0B"},
	    {"khome", "\x1E"},
	    {nullptr, nullptr},
	};
	auto keys = std::make_unique<TerminalKeys>();
	unsigned table = 0;
	for (const auto &key : kDescribed) {
		if (key[0] == nullptr)
			++table;
		else if (table + 1 == which)
			AddTerminalKey(*keys, key[0], key[1]);
	}
	return keys;
}

KeyDecoding DecodeExactly(const TerminalKeys &keys, const std::vector<unsigned char> &pending,
                          bool inputPaused)
{
	const auto copy = std::make_unique<unsigned char[]>(pending.size());
	memcpy(copy.get(), pending.data(), pending.size());
	return DecodeKey(keys, copy.get(), pending.size(), inputPaused);
}

// The next read's size: all that is left when `splitSeed` is 0.
size_t NextRead(unsigned &splitState, uint8_t splitSeed, size_t left)
{
	if (splitSeed == 0)
		return left;
	splitState = splitState * 1103515245U + 12345U;
	return std::min(left, static_cast<size_t>(1 + (splitState >> 16) % 4));
}

// Feeds `bytes` to the decoder the way the key read does, in reads of the
// given sizes (all that fits when `splitSeed` is 0), deciding each run of
// bytes once the decoder can, or when the input ends, or when the reader
// can hold no more.
std::vector<Decision> DecodeStream(const TerminalKeys &keys, const uint8_t *bytes, size_t size,
                                   uint8_t splitSeed)
{
	std::vector<Decision> decisions;
	std::vector<unsigned char> pending;
	size_t next = 0;
	unsigned splitState = splitSeed;
	while (next < size || !pending.empty()) {
		const size_t room = kLongestKeySequence - pending.size();
		const size_t read = std::min(NextRead(splitState, splitSeed, size - next), room);
		pending.insert(pending.end(), bytes + next, bytes + next + read);
		next += read;

		while (!pending.empty()) {
			// The input has paused once it has all been read; a full
			// reader decides as if it had.
			const bool inputPaused =
			    next == size || pending.size() == kLongestKeySequence;
			const KeyDecoding decoded = DecodeExactly(keys, pending, inputPaused);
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

struct TakenKey {
	int code;
	size_t at; // bytes of the stream taken when it was decided
	bool operator==(const TakenKey &other) const = default;
};

// The key presses the key read takes from `bytes`, in reads as above.
std::vector<TakenKey> TakeKeyPresses(const TerminalKeys &keys, const uint8_t *bytes, size_t size,
                                     uint8_t splitSeed)
{
	std::vector<TakenKey> presses;
	PendingInput input{};
	size_t next = 0;
	unsigned splitState = splitSeed;
	while (next < size) {
		const size_t read = std::min(NextRead(splitState, splitSeed, size - next),
		                             sizeof input.bytes - input.length);
		Check(read >= 1);
		memcpy(input.bytes + input.length, bytes + next, read);
		input.length += read;
		next += read;
		for (;;) {
			const int code = TakeKeyPress(keys, input, next == size);
			if (code < 0)
				break;
			Check(code <= 255);
			presses.push_back({code, next - input.length});
		}
	}
	return presses;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	const uint8_t splitSeed = (data[0] & 0x1F) == 0 ? 1 : data[0] & 0x1F;
	const auto keys = KeysOfTerminal((data[0] >> 5) % kTerminalChoices);
	Check(DecodeStream(*keys, data + 1, size - 1, 0) ==
	      DecodeStream(*keys, data + 1, size - 1, splitSeed));
	Check(TakeKeyPresses(*keys, data + 1, size - 1, 0) ==
	      TakeKeyPresses(*keys, data + 1, size - 1, splitSeed));
	return 0;
}
