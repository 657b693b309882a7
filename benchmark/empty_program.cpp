// The floor winuptime is measured against: a program that does nothing,
// built with the same compiler and flags, so that what it costs is the C
// runtime's start and end alone.
int main()
{
	return 0;
}
