// Bytes the key read took from the terminal that were not part of the key
// that ended the wait, given back to the terminal's input for the next
// program to read.
#ifndef WINUPTIME_LINUX_GIVE_BACK_H
#define WINUPTIME_LINUX_GIVE_BACK_H

#include <stddef.h>

void GiveBack(int terminal, const unsigned char *bytes, size_t length);

#endif
