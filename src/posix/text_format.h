// Formatting for the POSIX port's formatted write to standard output.
#ifndef WINUPTIME_POSIX_TEXT_FORMAT_H
#define WINUPTIME_POSIX_TEXT_FORMAT_H

#include <stdarg.h>
#include <stddef.h>

// Receives the formatted text piece by piece, in order.
using TextSink = void (*)(void *context, const char *bytes, size_t count);

// Formats as printf does for the conversions a console line needs: %d and
// %i with an optional 0 flag and a width, and %%. Every other byte, and
// any other conversion, goes out as it stands; bytes are never converted,
// whatever their encoding. Returns the number of bytes sent to the sink.
size_t FormatText(TextSink sink, void *context, const char *format, va_list arguments);

#endif
