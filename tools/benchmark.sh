#!/bin/sh
# Measures winuptime against the floor it stands on, a program that does
# nothing built with the same compiler and flags, and prints one table with
# every figure taken in this run. It reports; it does not pass or fail.
# What it needs is installed by: sh tools/install-dependencies.sh benchmark
set -eu
cd "$(dirname "$0")/.."

# Each figure but the instruction counts is the median of this many runs of
# each program. A native run takes under a millisecond, and the machine's
# own noise is a few per cent of that, so its timing takes many; memory
# hardly varies, and a run under Wine takes tens of milliseconds.
wall_runs=301
memory_runs=31
wine_runs=31
key_runs=31
work="$PWD/build/benchmark"
log="$work/log"
mkdir -p "$work"
: >"$log"

fail() {
	echo "benchmark: $*; see $log" >&2
	exit 1
}

# Build output goes to the log, so that the table stands alone.
quietly() {
	"$@" >>"$log" 2>&1 || fail "failed: $*"
}

quietly cmake --preset native
quietly cmake --build --preset native --target winuptime empty_program run_measured key_wait_timing
quietly cmake --preset windows
quietly cmake --build --preset windows --target winuptime empty_program

program=build/native/winuptime
empty=build/native/benchmark/empty_program
measure=build/native/benchmark/run_measured
key_timing=build/native/benchmark/key_wait_timing
exe=build/windows/winuptime.exe
empty_exe=build/windows/benchmark/empty_program.exe
uptime=$(command -v uptime) || fail "no uptime command (procps)"

# Instructions from the first to the last, with no terminal, so that
# winuptime writes its line and ends without waiting for a key.
instructions() {
	setsid -w valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$@" \
		</dev/null >/dev/null 2>>"$log" || fail "$1 failed under callgrind"
	sed -n 's/^totals: *//p' "$work/callgrind.out"
}

ours_instructions=$(instructions "$program")
empty_instructions=$(instructions "$empty")
uptime_instructions=$(instructions "$uptime")
native_wall=$("$measure" wall "$wall_runs" -- "$program" -- "$empty" 2>>"$log") || fail "timing failed"
native_memory=$("$measure" written-memory "$memory_runs" -- "$program" -- "$empty" 2>>"$log") ||
	fail "memory measurement failed"
# On a pseudo-terminal that says it is an xterm, whose terminfo entry the
# wait reads: the wait's start, a letter to the end, Escape to the end.
key_wait=$("$key_timing" "$key_runs" -- env TERM=xterm-256color "$program" 2>>"$log") ||
	fail "key wait timing failed"
set -- $key_wait
wait_ready=$1 letter_to_exit=$2 escape_to_exit=$3

# Wine in a prefix of the benchmark's own, with its server kept running
# from before the first run to after the last, so that no run pays for
# starting it.
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
	quietly wineboot --init
	# The server wineboot started must end first: only a new one can be
	# made persistent.
	quietly "$wineserver" -w
fi
quietly "$wineserver" -p
trap '"$wineserver" -k 2>/dev/null || true' EXIT
wine_wall=$("$measure" wall "$wine_runs" -- wine "$exe" -- wine "$empty_exe" 2>>"$log") ||
	fail "timing under Wine failed"

# One row: what is measured, winuptime's figure, the figure it is held
# against and what that is, and the target: "ratio N" for at most N times
# the other figure, "below N" for under N times it, "at-most N" for an
# absolute limit on winuptime's figure.
row() {
	awk -v what="$1" -v ours="$2" -v theirs="$3" -v against="$4" -v kind="$5" -v limit="$6" 'BEGIN {
		ratio = ours / theirs
		if (kind == "ratio") { met = ratio <= limit; target = sprintf("<= %.2fx", limit) }
		else if (kind == "below") { met = ratio < limit; target = sprintf("< %.2fx", limit) }
		else { met = ours <= limit; target = sprintf("<= %d", limit) }
		printf "%-30s %10d %10d %-22s %6.3f  %-9s %s\n", what, ours, theirs, against, ratio, target, met ? "met" : "MISSED"
	}'
}

echo "winuptime against a program that does nothing. Instructions are counted in one run of each;"
echo "the rest are medians of runs taken in turn: $wall_runs for wall time, $memory_runs for memory, $wine_runs under Wine;"
echo "the key wait's, of $key_runs runs each on a pseudo-terminal, against absolute targets (the program pauses 50 ms after an Escape)."
echo
printf "%-30s %10s %10s %-22s %6s  %-9s %s\n" "measure" "winuptime" "against" "" "ratio" "target" ""
row "instructions (callgrind)" "$ours_instructions" "$empty_instructions" "empty program" ratio 1.10
row "instructions (callgrind)" "$ours_instructions" "$uptime_instructions" "uptime" below 0.20
row "wall time (us)" "${native_wall% *}" "${native_wall#* }" "empty program" ratio 1.15
row "memory written (KiB)" "${native_memory% *}" "${native_memory#* }" "empty program" ratio 1.30
row "winuptime.exe size (bytes)" "$(wc -c <"$exe")" "$(wc -c <"$empty_exe")" "empty MinGW-w64 .exe" at-most 20480
row "wall time under Wine (us)" "${wine_wall% *}" "${wine_wall#* }" "empty .exe, no console" ratio 1.10
row "key wait ready (us)" "$wait_ready" 5000 "5 ms" at-most 5000
row "letter to exit (us)" "$letter_to_exit" 2000 "2 ms" at-most 2000
row "Escape to exit (us)" "$escape_to_exit" 55000 "pause 50 ms + 5 ms" at-most 55000
