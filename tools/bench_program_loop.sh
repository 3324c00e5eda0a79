#!/usr/bin/env bash
# The program's own speed at maximum speed: a boot floppy whose boot sector
# runs a tight register loop (ADD/XOR/DEC/JNZ) is booted
# by the built program as a user runs it headless with --speed max and each
# model's default settings. The rate is read from the loop's own counter in
# ECX (four instructions a pass) through the MCP tool get_i386_status, at
# two host instants while the loop runs: guest instructions per host second.
# The program is driven on pipes (--mcp-stdio); every step waits for the
# program's answers, never for a fixed time, except the one measured
# interval.
#
# Usage: tools/bench_program_loop.sh [build dir] [model ...]
#   models default to all ten (ids as --model takes them)
#   INTERVAL=s   host seconds measured (default 1.5)
#   ROUNDS=n     measurements of each model (default 1)
#   DYNAREC=0    with the recompiler off (default: the setting's default, on)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
[ $# -gt 0 ] && shift
models=("$@")
[ ${#models[@]} -gt 0 ] || models=(386sx_20 386dx_33 486sx_33 486dx2_66 486dx4_100 pentium_75 pentium_90 pentium_133
    pentium_166 pentium_200)
interval=${INTERVAL:-1.5}
rounds=${ROUNDS:-1}
program=$build/bin/korvane
[ -x "$program" ] || program=$build/korvane
[ -x "$program" ] || { echo "no built program in $build" >&2; exit 1; }
command -v nasm >/dev/null || { echo "nasm is needed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The loop: 4,000,000,000 passes of four instructions (long enough for any
# model to be still in it when the interval ends), then a halt loop.
cat >"$work/loop.asm" <<'ASM'
    bits 16
    org 0x7c00
    xor ax, ax
    mov ds, ax
    mov ebx, 0x12345
    mov ecx, 4000000000
again:
    add eax, ebx
    xor edx, eax
    dec ecx
    jnz again
done:
    hlt
    jmp done
    times 510 - ($ - $$) db 0
    dw 0xaa55
ASM
nasm -f bin -o "$work/boot.bin" "$work/loop.asm"
python3 - "$work/boot.bin" "$work/loop.img" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
open(sys.argv[2], 'wb').write(data + bytes(1474560 - len(data)))
PY

mkdir -p "$work/home/data/Velmarch/Korvane"
printf '[General]\nVersion = 1\n' >"$work/home/data/Velmarch/Korvane/config.ini"
[ "${DYNAREC:-1}" = 0 ] && printf '[Emulator]\nDynarec = false\n' >>"$work/home/data/Velmarch/Korvane/config.ini"

for model in "${models[@]}"; do
    for ((round = 0; round < rounds; ++round)); do
        HOME=$work/home XDG_DATA_HOME=$work/home/data python3 - "$program" "$model" "$work/loop.img" "$interval" \
            "$work/home" <<'PY'
import json, os, subprocess, sys, time
program, model, image, interval, home = sys.argv[1:6]
p = subprocess.Popen([program, '--headless', '--mcp-stdio', '--speed', 'max', '--model', model, '--fd1', image],
                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=home)
ident = 0
def call(method, params):
    global ident
    ident += 1
    p.stdin.write((json.dumps({'jsonrpc': '2.0', 'id': ident, 'method': method, 'params': params}) + '\n').encode())
    p.stdin.flush()
    while True:
        line = p.stdout.readline()
        if not line:
            sys.exit(f'{model}: the program ended early')
        message = json.loads(line)
        if message.get('id') == ident:
            return message
def status():
    answer = call('tools/call', {'name': 'get_i386_status', 'arguments': {}})
    text = json.loads(answer['result']['content'][0]['text'])
    return time.monotonic(), int(text['ecx'], 16), text['cs_eip']
try:
    call('initialize', {'protocolVersion': '2025-11-25', 'capabilities': {},
                        'clientInfo': {'name': 'bench', 'version': '1'}})
    # Ready once the loop has begun counting down (the BIOS boots first).
    deadline = time.monotonic() + 120
    while True:
        t0, ecx0, where = status()
        if where.startswith('0000:7C') and 0 < ecx0 < 4000000000:
            break
        if time.monotonic() > deadline:
            sys.exit(f'{model}: the loop never started ({where})')
        time.sleep(0.05)
    # A reading taken while the BIOS's timer interrupt handler runs shows the
    # handler's registers, not the loop's: only readings inside the loop count.
    while True:
        t1, ecx1, where = status()
        if where.startswith('0000:7C') and (t1 - t0 >= float(interval) or ecx1 == 0):
            break
        time.sleep(0.05 if t1 - t0 < float(interval) else 0.001)
    if ecx1 == 0:
        sys.exit(f'{model}: the loop ended inside the interval; shorten INTERVAL')
    rate = 4 * (ecx0 - ecx1) / (t1 - t0)
    print(f'{model:12s} {rate / 1e6:8.0f} M instructions per host second', flush=True)
finally:
    p.stdin.close()
    try:
        p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
PY
    done
done
