#include "posix/text_format.h"

namespace {

// Padding goes to the sink in runs of this many bytes.
constexpr size_t kFillRun = 32;

// Decimal digits of a value, the sign apart, written backwards from the end
// of `digits`. Works on the magnitude as unsigned so that INT_MIN has one.
size_t DecimalDigits(int value, char (&digits)[16], const char **start)
{
	unsigned magnitude =
	    value < 0 ? 0U - static_cast<unsigned>(value) : static_cast<unsigned>(value);
	char *end = digits + sizeof digits;
	char *first = end;
	do {
		*--first = static_cast<char>('0' + magnitude % 10);
		magnitude /= 10;
	} while (magnitude != 0);
	*start = first;
	return static_cast<size_t>(end - first);
}

size_t Repeat(TextSink sink, void *context, char fill, size_t count)
{
	char run[kFillRun];
	for (char &byte : run)
		byte = fill;
	size_t left = count;
	while (left > 0) {
		const size_t piece = left < sizeof run ? left : sizeof run;
		sink(context, run, piece);
		left -= piece;
	}
	return count;
}

// One %d, padded to the width: spaces go before the sign, zeros after it.
size_t FormatDecimal(TextSink sink, void *context, int value, bool zeroPadded, size_t width)
{
	char digits[16];
	const char *first = nullptr;
	const size_t digitCount = DecimalDigits(value, digits, &first);
	const size_t length = digitCount + (value < 0 ? 1U : 0U);
	const size_t padding = width > length ? width - length : 0;

	size_t written = 0;
	if (!zeroPadded)
		written += Repeat(sink, context, ' ', padding);
	if (value < 0) {
		sink(context, "-", 1);
		++written;
	}
	if (zeroPadded)
		written += Repeat(sink, context, '0', padding);
	sink(context, first, digitCount);
	return written + digitCount;
}

} // namespace

size_t FormatText(TextSink sink, void *context, const char *format, va_list arguments)
{
	size_t written = 0;
	const char *text = format;
	while (*text != '\0') {
		const char *percent = text;
		while (*percent != '\0' && *percent != '%')
			++percent;
		if (percent != text) {
			sink(context, text, static_cast<size_t>(percent - text));
			written += static_cast<size_t>(percent - text);
		}
		if (*percent == '\0')
			break;

		const char *conversion = percent + 1;
		const bool zeroPadded = *conversion == '0';
		if (zeroPadded)
			++conversion;
		size_t width = 0;
		while (*conversion >= '0' && *conversion <= '9')
			width = width * 10 + static_cast<size_t>(*conversion++ - '0');

		if (*conversion == 'd' || *conversion == 'i') {
			written +=
			    FormatDecimal(sink, context, va_arg(arguments, int), zeroPadded, width);
			text = conversion + 1;
		} else if (*conversion == '%' && conversion == percent + 1) {
			sink(context, "%", 1);
			++written;
			text = conversion + 1;
		} else {
			// Not one of ours: the percent sign goes out as it stands and
			// the rest follows as text.
			sink(context, "%", 1);
			++written;
			text = percent + 1;
		}
	}
	return written;
}
