#!/usr/bin/env bash
# The workloads' speed in the program as a user runs it: the built program
# headless at --speed max with the model's default settings runs WORK16.COM
# from a game folder's C: (--run, the way an agent runs a long DOS program)
# and boots the WORK32.BIN floppy. The rate is guest instructions per host
# second between two readings of get_i386_status' recompiler.instructions
# taken while the workload runs: after its "START" mark has reached the
# program console (port E9h) and before its "END" mark. The programs run
# many more passes than their own default, so that the interval falls well
# inside the run; the program is stopped after the reading. Every step waits
# for the program's answers, never for a fixed time, except the measured
# interval.
#
# The corpus's programs (guest/tests/c16*.asm, c32*.asm, c87*.asm and the C
# programs of guest/tests/corpus_c/; a name, a group 16, 32, x87 or mixed,
# or `corpus` for all eighteen) run to their end instead: the time is the host seconds from the "START" mark to the
# "END" mark as the program console shows them (polled every 20 ms), with
# the guest instructions between, and the honest shares (compiled_share,
# interpreted_in_block_share) twice: over the program's own run (the
# recompiler's counts at the first poll after START and the last before
# END) and since power-on (the FreeDOS boot and the 16-bit programs'
# start from it included), and the seconds the
# emulation thread spent on a CPU between the marks, and the guest's own pace:
# its seconds by the video frames it ran (70 a second in the corpus's text
# mode and mode 13h) over the host's, between the first reading after START
# and the last one before END (after END a halted guest's time races on at
# maximum speed, so readings past it would overstate the pace; the 32-bit
# programs run with the BIOS's timer stopped, so its ticks cannot serve).
# With QEMU=1 each also runs
# under qemu-system-i386 -accel tcg -cpu pentium from the same image (the
# .COM programs from a copy of the FreeDOS floppy, started by AUTOEXEC.BAT),
# timed between the same marks, and the line ends with QEMU's seconds over
# ours (above 1: faster than QEMU). BOCHS=1 runs them under Bochs the same
# way, DOSBOX=1 the .COM programs under DOSBox's dynamic core (timed from its
# start to its exit, less a run of one pass: tools/bochs_dosbox_marks.sh).
# Before those, each run's line ends with the host core's clock read just
# before and just after it (tools/host_reference.c): the same build runs
# slower while the host runs its cores at a lower clock, so runs are
# compared at like clocks.
#
# Usage: tools/bench_program_workloads.sh [build dir] [workload ...]
#   workloads default to WORK16 and WORK32
#   CORPUS_PASSES=n  the corpus programs' passes; 0: each its own (a short
#                    run, which the test sums are taken at); default: each
#                    the count in the table below, long enough for QEMU's
#                    time between the marks to be timed (0.5 s or more)
#   QEMU=1           the corpus programs under QEMU as well
#   BOCHS=1          ... under Bochs as well
#   DOSBOX=1         the .COM programs under DOSBox as well
#   MODEL=id      the model (default pentium_200, ids as --model takes them)
#   INTERVAL=s    host seconds measured (default 5)
#   ROUNDS=n      measurements of each (default 1)
#   DYNAREC=0     with the recompiler off (default: the setting's default, on)
#   PASSES=n      WORK16's passes, 1 to 29999 (default 2400, about 2.4 G
#                 instructions)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/tools/bench_lib.sh"
build=$(cd "${1:-$here/build}" && pwd)
[ $# -gt 0 ] && shift
workloads=("$@")
[ ${#workloads[@]} -gt 0 ] || workloads=(WORK16 WORK32)
model=${MODEL:-pentium_200}
interval=${INTERVAL:-5}
rounds=${ROUNDS:-1}
program=$(bench_program "$build")
# The corpus: file, group, passes by default. The 16-bit string and prefix
# programs' own counts last a few hundredths of a second under QEMU.
corpus=(C16CALC.COM:16:200 C16STR.COM:16:4000 C16PFX.COM:16:18000 C32SORT.BIN:32:200 C32HASH.BIN:32:1000
    C32VM.BIN:32:100 C32BITS.BIN:32:200 C32LZ.BIN:32:400 C87ARITH.BIN:x87:400 C87SCHED.BIN:x87:400
    C87TRIG.BIN:x87:400 C32TICK.BIN:mixed:600 C32FRAME.BIN:mixed:600 C16SMC.COM:16:200 C32TOK.BIN:32:2000
    C32I64.BIN:32:4000 C32TREE.BIN:32:200 C32IMG.BIN:32:400)
declare -A timed_passes
for entry in "${corpus[@]}"; do
    IFS=: read -r file group count <<<"$entry"
    timed_passes[$file]=$count
done
expanded=()
for name in "${workloads[@]}"; do
    case "$name" in
        WORK16 | WORK32) expanded+=("$name") ;;
        *)
            found=0
            for entry in "${corpus[@]}"; do
                IFS=: read -r file group count <<<"$entry"
                if [ "$name" = corpus ] || [ "$name" = "$group" ] || [ "$name" = "${file%.*}" ]; then
                    expanded+=("$file")
                    found=1
                fi
            done
            [ "$found" = 1 ] || { echo "unknown workload $name" >&2; exit 1; }
            ;;
    esac
done
workloads=("${expanded[@]}")
for name in "${workloads[@]}"; do
    case "$name" in
        WORK16) f=WORK16.COM ;;
        WORK32) f=WORK32.BIN ;;
        *) f=$name ;;
    esac
    [ -f "$build/guest/$f" ] || { echo "$build/guest/$f is missing (build the guest programs)" >&2; exit 1; }
done
# Empty: each program its count in the table.
corpus_passes=${CORPUS_PASSES:-}
if [ -n "$corpus_passes" ]; then
    if ! [[ "$corpus_passes" =~ ^[0-9]+$ ]] || ((10#$corpus_passes > 65535)); then
        echo "CORPUS_PASSES must be a whole number from 0 to 65535, not '$corpus_passes'" >&2
        exit 1
    fi
    corpus_passes=$((10#$corpus_passes))
fi

passes=${PASSES:-2400}
# WORK16 takes another count for anything else, which the rate would not say.
if ! [[ "$passes" =~ ^[0-9]+$ ]] || ((10#$passes < 1 || 10#$passes > 29999)); then
    echo "PASSES must be a whole number from 1 to 29999 (WORK16's range), not '$passes'" >&2
    exit 1
fi
passes=$((10#$passes))

work=$(mktemp -d)
. "$here/tools/qemu_marks.sh"
. "$here/tools/bochs_dosbox_marks.sh"
cleanup() {
    if [ -n "$qemu_pid" ]; then kill "$qemu_pid" 2>/dev/null || true; fi
    if [ -n "$bochs_pid" ]; then
        pkill -P "$bochs_pid" 2>/dev/null || true
        kill "$bochs_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# WORK16 from a game folder, with many passes (900 are about 890 M
# instructions).
mkdir -p "$work/home/game"
cp "$build/guest/WORK16.COM" "$work/home/game/"
# WORK32's floppy with 1800 passes (about 1.6 G instructions).
python3 - "$build/guest/WORK32.BIN" "$work/work32.img" 1800 <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
if data[0x200:0x204] != b'PCNT':
    sys.exit('WORK32.BIN has no pass-count tag')
data[0x204:0x208] = struct.pack('<I', int(sys.argv[3]))
open(sys.argv[2], 'wb').write(bytes(data) + bytes(1474560 - len(data)))
PY

mkdir -p "$work/home/data/Velmarch/Korvane"
config=$work/home/data/Velmarch/Korvane/config.ini
printf '[General]\nVersion = 1\n' >"$config"
[ "${DYNAREC:-1}" = 0 ] && printf '[Emulator]\nDynarec = false\n' >>"$config"
# The E9h console answers while the debugger is on; --run turns it on for
# WORK16, the boot floppy needs the setting.
printf '[Debug]\nDebug = true\nE9Console = true\n' >>"$config"

cat >"$work/client.py" <<'PY'
import json, os, subprocess, sys, time
name, interval, home = sys.argv[1], float(sys.argv[2]), sys.argv[3]
# The passes a corpus program runs (0: its own).
run_passes = os.environ.get('RUN_PASSES', '')
# An interval of 0: from the START mark to the END mark, the whole run.
whole = interval == 0
p = subprocess.Popen(sys.argv[4:], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=home)
ident = 0
def call(method, params):
    global ident
    ident += 1
    p.stdin.write((json.dumps({'jsonrpc': '2.0', 'id': ident, 'method': method, 'params': params}) + '\n').encode())
    p.stdin.flush()
    while True:
        line = p.stdout.readline()
        if not line:
            sys.exit(f'{name}: the program ended early')
        message = json.loads(line)
        if message.get('id') == ident:
            return message
def tool(tool_name, arguments):
    answer = call('tools/call', {'name': tool_name, 'arguments': arguments})
    if answer.get('result', {}).get('isError'):
        sys.exit(f'{name}: {tool_name} failed: {answer["result"]["content"][0]["text"]}')
    return json.loads(answer['result']['content'][0]['text'])
console, since = '', 0
def read_console():
    global console, since
    answer = tool('get_program_output', {'since': since})
    console += answer.get('text', '')
    since = int(answer.get('next', since))
    return console
def count():
    status = tool('get_i386_status', {})
    return time.monotonic(), int(status['recompiler']['instructions'])
# The recompiler's counts since power-on: all instructions, those run as
# translated host code, those blocks ran through the interpreter.
def counters():
    r = tool('get_i386_status', {})['recompiler']
    return (int(r['instructions']), int(r.get('compiled_instructions', 0)),
            int(r.get('interpreted_in_block_instructions', 0)))
# The emulation thread's (the main thread's) nanoseconds on a CPU, as the
# kernel's scheduler counts them.
def on_cpu():
    try:
        with open(f'/proc/{p.pid}/task/{p.pid}/schedstat') as f:
            return int(f.read().split()[0])
    except (OSError, ValueError):
        return 0
# The host's instant and the guest's seconds by its video frames.
def guest_clock():
    return time.monotonic(), int(tool('debug_get_status', {})['frame']) / 70.086
try:
    call('initialize', {'protocolVersion': '2025-11-25', 'capabilities': {},
                        'clientInfo': {'name': 'bench', 'version': '1'}})
    deadline = time.monotonic() + 300
    while f'{name} START' not in read_console():
        if time.monotonic() > deadline:
            sys.exit(f'{name}: no START mark within 300 s; console: {console[-200:]!r}')
        time.sleep(0.02)
    t0, i0 = count()
    c0 = on_cpu()
    if whole:
        deadline = time.monotonic() + 3600
        first = last = guest_clock()
        # The counts at the first reading after START and at the last one
        # before END: the program's own run, without the boot before it or
        # what the guest runs after it (DOS's prompt, a halt).
        start_counts = end_counts = counters()
        while True:
            reading = guest_clock()
            counts = counters()
            if f'{name} END' in read_console():
                break
            last = reading
            end_counts = counts
            if time.monotonic() > deadline:
                sys.exit(f'{name}: no END mark within an hour')
            time.sleep(0.02)
        t1, i1 = count()
        c1 = on_cpu()
    else:
        while True:
            t1, i1 = count()
            if t1 - t0 >= interval:
                break
            time.sleep(min(0.05, interval - (t1 - t0)))
        if f'{name} END' in read_console():
            sys.exit(f'{name}: the workload ended inside the interval; shorten INTERVAL')
    recompiler = tool('get_i386_status', {})['recompiler']
    share = float(recompiler.get('compiled_share', 0))
    inside = float(recompiler.get('interpreted_in_block_share', 0))
    if whole:
        line = console[console.find(f'{name} SUM '):].split('\n')[0]
        span = last[0] - first[0]
        pace = f'{(last[1] - first[1]) / span:.2f} times real time over {span:.2f} s' if span > 0 else 'too short to tell'
        run = [b - a for a, b in zip(start_counts, end_counts)]
        own = (f'compiled {run[1] / run[0]:.3f}, interpreted in blocks {run[2] / run[0]:.3f}' if run[0] > 0
               else 'too short to tell')
        counted = f' ({run_passes} passes)' if run_passes not in ('', '0') else ' (its own passes)'
        print(f'{name:8s}{counted} {t1 - t0:7.2f} s ({(c1 - c0) / 1e9:.2f} s on a CPU), {(i1 - i0) / (t1 - t0) / 1e6:7.1f} M'
              f' instructions per host second, shares over the program\'s run: {own}; since power-on: compiled'
              f' {share:.3f}, interpreted in blocks {inside:.3f}; guest {pace}; {line}', flush=True)
        print(f'SECONDS {t1 - t0:.3f}', file=sys.stderr, flush=True)
    else:
        print(f'{name:8s} {(i1 - i0) / (t1 - t0) / 1e6:8.1f} M instructions per host second'
              f' (compiled share since power-on {share:.3f}, interpreted in blocks {inside:.3f})', flush=True)
finally:
    p.stdin.close()
    try:
        p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
PY

# One run of the program: MCP client over standard input and output.
run_program() {
    local name=$1 span=$2
    shift 2
    HOME=$work/home XDG_DATA_HOME=$work/home/data RUN_PASSES=${n:-} python3 "$work/client.py" "$name" "$span" "$work/home" "$program" \
        --headless --mcp-stdio --speed max --model "$model" "$@"
}

freedos=$(bench_freedos)
if [ "${QEMU:-0}" = 1 ]; then
    command -v qemu-system-i386 >/dev/null || { echo "QEMU=1 needs qemu-system-i386 (package qemu-system-x86)" >&2; exit 1; }
fi
if [ "${BOCHS:-0}" = 1 ]; then
    command -v bochs >/dev/null || { echo "BOCHS=1 needs bochs (packages bochs, bochs-x; tools/setup_deps.sh)" >&2; exit 1; }
fi
if [ "${DOSBOX:-0}" = 1 ]; then
    command -v dosbox >/dev/null || { echo "DOSBOX=1 needs dosbox (package dosbox; tools/setup_deps.sh)" >&2; exit 1; }
fi

echo "model $model, recompiler ${DYNAREC:-on}, load $(cut -d' ' -f1-3 /proc/loadavg)"
for name in "${workloads[@]}"; do
    span=$interval
    case "$name" in
        WORK16) arguments=(--run "WORK16.COM $passes" --e9 "$work/home/game") ;;
        WORK32) arguments=(--fd1 "$work/work32.img") ;;
        *.COM)
            span=0
            mkdir -p "$work/home/${name%.*}"
            cp "$build/guest/$name" "$work/home/${name%.*}/"
            n=${corpus_passes:-${timed_passes[$name]}}
            tail=""
            [ "$n" -gt 0 ] && tail=" $n"
            arguments=(--run "$name$tail" --e9 "$work/home/${name%.*}")
            ;;
        *.BIN)
            span=0
            n=${corpus_passes:-${timed_passes[$name]}}
            python3 - "$build/guest/$name" "$work/$name.img" "$n" <<'IMG'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
if data[0x200:0x204] != b'PCNT':
    sys.exit(sys.argv[1] + ' has no pass-count tag')
if int(sys.argv[3]):
    data[0x204:0x208] = struct.pack('<I', int(sys.argv[3]))
open(sys.argv[2], 'wb').write(bytes(data) + bytes(1474560 - len(data)))
IMG
            arguments=(--fd1 "$work/$name.img")
            ;;
    esac
    label=${name%.*}
    for ((round = 0; round < rounds; ++round)); do
        before=$(bench_host_reference "$work")
        if [ "$span" != 0 ] || [ "${QEMU:-0}${BOCHS:-0}${DOSBOX:-0}" = 000 ]; then
            ours=$(run_program "$label" "$span" "${arguments[@]}")
            echo "$ours$(bench_host_readings "$work" "$before")"
            continue
        fi
        ours=$(run_program "$label" 0 "${arguments[@]}" 2>"$work/seconds")
        seconds=$(sed -n 's/^SECONDS //p' "$work/seconds")
        line=$ours$(bench_host_readings "$work" "$before")
        image=$work/$name.img
        if [ "${name##*.}" = COM ]; then
            image=$work/$label.floppy.img
            cp "$freedos" "$image"
            printf '@ECHO OFF\r\nA:\\%s%s\r\n' "$label" "$tail" >"$work/AUTOEXEC.BAT"
            mcopy -o -i "$image" "$build/guest/$name" "::$name"
            mcopy -o -i "$image" "$work/AUTOEXEC.BAT" ::AUTOEXEC.BAT
        fi
        # One reference's marks beside ours: "NAME s (SUM x), NAME/ours r".
        beside() {
            local who=$1 marks=$2 theirs
            theirs=${marks%% *}
            if [ "$theirs" = FAILED ] || [ -z "$seconds" ]; then
                line+="; $who: no marks"
            else
                line+="; $who ${theirs} s (SUM ${marks#* }), $who/ours $(python3 -c "print(f'{$theirs / $seconds:.2f}')")"
            fi
        }
        [ "${QEMU:-0}" = 1 ] && beside QEMU "$(qemu_marks "$image" "$label" "$work")"
        [ "${BOCHS:-0}" = 1 ] && beside Bochs "$(bochs_marks "$image" "$label" "$work")"
        if [ "${DOSBOX:-0}" = 1 ] && [ "${name##*.}" = COM ]; then
            # (No count: the program's own.)
            dosbox_passes=""
            [ "$n" -gt 0 ] && dosbox_passes=$n
            beside DOSBox "$(dosbox_seconds "$build/guest/$name" "$dosbox_passes" "$work")"
        fi
        echo "$line"
    done
done
