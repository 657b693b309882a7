#!/bin/sh
# Installs, on Debian 12, what building winuptime needs:
#   run        the Linux program itself;
#   package    both programs and their packages: the MinGW-w64 cross
#              toolchain for winuptime.exe, dpkg-dev (dpkg-shlibdeps for
#              the .deb's dependencies, dpkg-parsechangelog for the date
#              of every packaged file) and lintian to check the .deb;
#   test       all of that and every test: Wine with its 32-bit part, and
#              the whole terminfo database with ncurses' tools, which the
#              key decoder is tested against, with the entries kitty and
#              foot ship apart from ncurses;
#   benchmark  that and the system's uptime command to measure against.
# Run as root it installs what is missing; otherwise it says what to install.
set -eu

# Each set is the one before it and more.
run="cmake make g++"
package="$run dpkg-dev lintian g++-mingw-w64-i686 binutils-mingw-w64-i686"
test="$package libgtest-dev valgrind strace ncurses-bin ncurses-term kitty-terminfo foot-terminfo libncurses-dev clang clang-format clang-tidy cppcheck libclang-rt-14-dev wine wine32:i386"
benchmark="$test procps"

case "${1:-}" in
run) packages=$run ;;
package) packages=$package ;;
test) packages=$test ;;
benchmark) packages=$benchmark ;;
*)
	echo "usage: $0 run|package|test|benchmark" >&2
	exit 2
	;;
esac

if ! command -v dpkg-query >/dev/null 2>&1; then
	echo "Not a Debian system: install the equivalents of these packages yourself: $packages" >&2
	exit 0
fi

missing=""
for package in $packages; do
	status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
	case "$status" in
	*" installed") ;;
	*) missing="$missing $package" ;;
	esac
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
	echo "Missing packages:$missing" >&2
	case "$missing" in
	*:i386*) echo "Install them with: sudo dpkg --add-architecture i386 && sudo apt-get update && sudo apt-get install$missing" >&2 ;;
	*) echo "Install them with: sudo apt-get install$missing" >&2 ;;
	esac
	exit 1
fi

case "$missing" in
*:i386*)
	if ! dpkg --print-foreign-architectures | grep -qx i386; then
		dpkg --add-architecture i386
	fi
	;;
esac
echo "Installing:$missing"
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
