// A stand-in for ncurses' terminfo library whose setupterm crashes, as a
// damaged database or library can make the real one crash: what the key
// wait's reader of the terminal's entry does then. The rest of the calls
// the reader looks up are there, so that it goes as far as setupterm.
#include <stdlib.h>

extern "C" {

int setupterm(const char * /*name*/, int /*descriptor*/, int * /*verdict*/)
{
	abort();
}

char *tigetstr(const char * /*name*/)
{
	return nullptr;
}

void *set_curterm(void * /*terminal*/)
{
	return nullptr;
}

int del_curterm(void * /*terminal*/)
{
	return 0;
}

// Not const, which would keep it to this file.
const char *strnames[] = {nullptr};
}
