#!/usr/bin/env bash
# Runs the CPU-heavy guest workloads under QEMU's TCG (qemu-system-i386
# -accel tcg, a Pentium) to set beside bench_workloads' figures: the flat
# protected-mode boot floppy WORK32.BIN, and the real-mode C program
# WORK16.COM started by AUTOEXEC.BAT on a copy of the FreeDOS boot floppy.
# Guest time is taken from the programs' own marks on port 0xE9 (QEMU's
# debug console on a pipe, each line stamped as it arrives): the host
# seconds from "START" to "END". Given the guest instructions between the
# marks (bench_workloads' "instructions" counter for the same pass count),
# it prints instructions per host second as well.
#
# Usage: tools/bench_qemu_workloads.sh [build dir]
#   PASSES=n            WORK16's pass count (WORK32 runs six times as many),
#                       as KORVANE_WORKLOAD_PASSES for bench_workloads;
#                       default: the programs' own counts
#   WORK16_INSTR=n      guest instructions of WORK16 between its marks
#   WORK32_INSTR=n      the same for WORK32
#   ROUNDS=n            runs of each (default 3); each one's time is printed
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/tools/bench_lib.sh"
build=${1:-$here/build}
passes=${PASSES:-0}
rounds=${ROUNDS:-3}
freedos=$(bench_freedos)

command -v qemu-system-i386 >/dev/null || { echo "qemu-system-i386 (package qemu-system-x86) is needed" >&2; exit 1; }
command -v nasm >/dev/null || { echo "nasm is needed" >&2; exit 1; }

work=$(mktemp -d)
. "$here/tools/qemu_marks.sh"
cleanup() {
    if [ -n "$qemu_pid" ]; then kill "$qemu_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# WORK32.BIN as the build made it, or assembled here.
work32=$build/guest/WORK32.BIN
if [ ! -f "$work32" ]; then
    nasm -f bin -I"$here/guest/tools/" -I"$here/guest/tests/" -o "$work"/WORK32.BIN "$here/guest/tests/work32.asm"
    work32=$work/WORK32.BIN
fi
python3 - "$work32" "$work/work32.img" "$((passes * 6))" <<'EOF'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
if data[0x200:0x204] != b'PCNT':
    sys.exit('WORK32.BIN has no pass-count tag')
if int(sys.argv[3]):
    data[0x204:0x208] = struct.pack('<I', int(sys.argv[3]))
open(sys.argv[2], 'wb').write(bytes(data) + bytes(1474560 - len(data)))
EOF

# The FreeDOS floppy with WORK16.COM and an AUTOEXEC.BAT that starts it.
have_c=0
work16=$build/guest/WORK16.COM
if [ ! -f "$work16" ] && command -v bcc >/dev/null; then
    bcc -Md -o "$work"/WORK16.COM "$here/guest/tests/work16.c"
    work16=$work/WORK16.COM
fi
if [ -f "$work16" ] && [ -f "$freedos" ] && command -v mcopy >/dev/null; then
    cp "$freedos" "$work/work16.img"
    arguments=""
    [ "$passes" -gt 0 ] && arguments=" $passes"
    printf '@ECHO OFF\r\nA:\\WORK16%s\r\n' "$arguments" >"$work/AUTOEXEC.BAT"
    mcopy -o -i "$work/work16.img" "$work16" ::WORK16.COM
    mcopy -o -i "$work/work16.img" "$work/AUTOEXEC.BAT" ::AUTOEXEC.BAT
    have_c=1
else
    echo "WORK16: left out (needs the built WORK16.COM or bcc, the FreeDOS floppy and mtools)" >&2
fi

# One run: QEMU boots the floppy; prints the host seconds between the marks
# and the sum line.
run_once() { qemu_marks "$1" "$2" "$work"; }

report() {
    local image=$1 name=$2 instructions=$3 i result seconds
    for ((i = 1; i <= rounds; i++)); do
        result=$(run_once "$image" "$name")
        if [ "$result" = FAILED ]; then
            echo "$name: QEMU did not show both marks"
            continue
        fi
        seconds=${result%% *}
        if [ -n "$instructions" ]; then
            echo "$name round $i: ${seconds} s, sum ${result#* }, $(python3 -c "print(f'{$instructions / $seconds / 1e6:.1f}')") M guest instructions per host second"
        else
            echo "$name round $i: ${seconds} s, sum ${result#* }"
        fi
    done
}

echo "QEMU $(qemu-system-i386 --version | head -1 | awk '{print $4}'), TCG, load $(cut -d' ' -f1-3 /proc/loadavg)"
report "$work/work32.img" WORK32 "${WORK32_INSTR:-}"
if [ "$have_c" = 1 ]; then report "$work/work16.img" WORK16 "${WORK16_INSTR:-}"; fi
