#include "posix/stdio.h"

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "posix/text_format.h"

namespace {

// When held text goes out: after each formatted write on a terminal, and at
// the exit for a file or a pipe, unless the exit can't be asked to write it.
enum class WrittenOut { NotYetKnown, AfterEachWrite, AtExit };

// Standard output's stream. Like the C runtime's, it belongs to the process
// and lives until the process exits, which is when held text is written.
// All zeros to begin with, so that it takes no room in the executable and
// its memory is touched only when there is something to hold.
struct OutputStream {
	char held[4096];
	size_t length;
	bool failed; // since the last formatted write began
	WrittenOut writtenOut;
};

OutputStream &StandardOutput()
{
	static OutputStream stream{};
	return stream;
}

void WriteHeld(OutputStream &stream)
{
	size_t done = 0;
	while (done < stream.length) {
		const ssize_t count =
		    write(STDOUT_FILENO, stream.held + done, stream.length - done);
		if (count < 0 && errno == EINTR)
			continue;
		if (count <= 0) {
			stream.failed = true;
			break;
		}
		done += static_cast<size_t>(count);
	}
	stream.length = 0;
}

void Hold(void *context, const char *bytes, size_t count)
{
	auto &stream = *static_cast<OutputStream *>(context);
	while (count > 0) {
		if (stream.length == sizeof stream.held)
			WriteHeld(stream);
		size_t piece = sizeof stream.held - stream.length;
		if (piece > count)
			piece = count;
		memcpy(stream.held + stream.length, bytes, piece);
		stream.length += piece;
		bytes += piece;
		count -= piece;
	}
}

void WriteHeldAtExit()
{
	WriteHeld(StandardOutput());
}

} // namespace

int printf(const char *format, ...)
{
	OutputStream &stream = StandardOutput();
	if (stream.writtenOut == WrittenOut::NotYetKnown)
		stream.writtenOut = isatty(STDOUT_FILENO) == 1 || atexit(WriteHeldAtExit) != 0
		                        ? WrittenOut::AfterEachWrite
		                        : WrittenOut::AtExit;
	stream.failed = false;

	va_list arguments;
	va_start(arguments, format);
	const size_t formatted = FormatText(Hold, &stream, format, arguments);
	va_end(arguments);

	if (stream.writtenOut == WrittenOut::AfterEachWrite)
		WriteHeld(stream);
	if (stream.failed)
		return -1;
	return formatted > INT_MAX ? INT_MAX : static_cast<int>(formatted);
}
