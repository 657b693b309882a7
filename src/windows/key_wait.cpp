#include <conio.h>

#include "platform.h"

// The C runtime's console key read does what the wait needs: it reads the
// console itself ("CONIN$"), not standard input, with line input, echo and
// processed input off, skips key releases and modifier keys pressed alone,
// puts the console's mode back, and returns -1 at once where there is no
// console.
int WaitForKey(void)
{
	return _getch();
}
