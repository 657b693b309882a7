#include <gtest/gtest.h>

#include <string>

#include "key_decoder_cases.h"
#include "linux/key_decoder.h"

namespace {

std::string Printable(const std::string &bytes)
{
	std::string shown;
	for (const char character : bytes) {
		const auto byte = static_cast<unsigned char>(character);
		char hex[8];
		snprintf(hex, sizeof hex, byte >= 0x20 && byte < 0x7F ? "%c" : "\\x%02X", byte);
		shown += hex;
	}
	return shown;
}

KeyDecoding Decode(const std::string &bytes, bool inputPaused)
{
	return DecodeKey(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
	                 inputPaused);
}

// Every case, fed to the decoder as a terminal would hand it over: one byte
// more each time, deciding only when the decoder can or the input pauses.
TEST(DecodeKey, DecodesEachKeyPressAsTheConsoleWould)
{
	for (const KeyDecoderCase &c : kKeyDecoderCases) {
		const std::string input = c.bytes;
		SCOPED_TRACE(c.what + std::string(": ") + Printable(input));
		KeyDecoding decoded{KeyDecodeStatus::NeedMore, -1, 0};
		size_t fed = 0;
		while (decoded.status == KeyDecodeStatus::NeedMore && fed < input.size()) {
			++fed;
			decoded = Decode(input.substr(0, fed), false);
		}
		if (decoded.status == KeyDecodeStatus::NeedMore)
			decoded = Decode(input, true);

		EXPECT_EQ(decoded.status, c.status);
		EXPECT_EQ(decoded.code, c.code);
		EXPECT_EQ(decoded.consumed, c.consumed);
	}
}

TEST(DecodeKey, WaitsForTheRestOfAnUnfinishedKeyUntilTheInputPauses)
{
	for (const char *start :
	     {"\x1B", "\x1B[", "\x1B[1;5", "\x1BO", "\xED\x95", "\x1B\x1B", "\x1B[M"}) {
		SCOPED_TRACE(Printable(start));
		EXPECT_EQ(Decode(start, false).status, KeyDecodeStatus::NeedMore);
		EXPECT_NE(Decode(start, true).status, KeyDecodeStatus::NeedMore);
	}
}

} // namespace
