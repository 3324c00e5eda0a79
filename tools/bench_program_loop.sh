#!/usr/bin/env bash
# The program's own speed at maximum speed: a boot floppy whose boot sector
# runs a tight register loop (ADD/XOR/DEC/JNZ) is booted
# by the built program as a user runs it headless with --speed max and each
# model's default settings. The rate is read from the loop's own counter in
# ECX (four instructions a pass) through the MCP tool get_i386_status, at
# two host instants while the loop runs: guest instructions per host second,
# and per second the emulation thread spent on a CPU, with the share of the
# interval it waited for one (the two tell a loaded host from the program),
# and the host core's clock read just before and just after the run
# (tools/host_reference.c; a lower clock slows the same build).
# The program is driven on pipes (--mcp-stdio); every step waits for the
# program's answers, never for a fixed time, except the one measured
# interval.
#
# LOOP=paged boots instead a sector that enters 32-bit protected mode with
# paging (16 MB identity-mapped through four page tables) and runs the 8 MB
# paged working set: each pass reads a dword, adds it to the next one and
# steps 4 KB and 64 bytes on through the 2048 pages above 8 MB, so that every
# pass misses a translation cache of a few pages (seven instructions a pass).
# The machine is given 32 MB of RAM (16 MB on the 386 models, the most they
# take) so that the set lies in RAM; the rest of the settings are the model's.
#
# Usage: tools/bench_program_loop.sh [build dir] [model ...]
#   models default to all ten (ids as --model takes them)
#   LOOP=paged   the paged working set instead of the register loop
#   INTERVAL=s   host seconds measured (default 1.5)
#   ROUNDS=n     measurements of each model (default 1)
#   DYNAREC=0    with the recompiler off (default: the setting's default, on)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/tools/bench_lib.sh"
bench_build_and_models "$@"
interval=${INTERVAL:-1.5}
rounds=${ROUNDS:-1}
program=$(bench_program "$build")
command -v nasm >/dev/null || { echo "nasm is needed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The loop: 64 rounds of 4,000,000,000 passes (a Pentium 200 at 10 G
# instructions a second finishes one round in under two seconds, so one round
# alone could end inside the interval), then a halt loop. Both loops count
# passes down in ECX, and the rounds left in EDI (this one included); the rate is read
# between LOOP_START and LOOP_END.
if [ "${LOOP:-}" = paged ]; then
    per_pass=7
    cat >"$work/loop.asm" <<'ASM'
    bits 16
    org 0x7c00
    cli
    xor ax, ax
    mov ds, ax
    in al, 0x92
    or al, 2
    out 0x92, al
    lgdt [gdt_desc]
    mov eax, cr0
    or al, 1
    mov cr0, eax
    jmp 0x08:pm
    align 8
gdt:
    dq 0
    dq 0x00cf9a000000ffff
    dq 0x00cf92000000ffff
gdt_desc:
    dw gdt_desc - gdt - 1
    dd gdt
    bits 32
pm:
    mov ax, 0x10
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov esp, 0x7000
    cld
    mov edi, 0x100000
    xor eax, eax
    mov ecx, 1024
    rep stosd
    mov edi, 0x100000
    mov eax, 0x101007
    mov ecx, 4
dir:
    stosd
    add eax, 0x1000
    loop dir
    mov edi, 0x101000
    mov eax, 7
    mov ecx, 4096
table:
    stosd
    add eax, 0x1000
    loop table
    mov eax, 0x100000
    mov cr3, eax
    mov eax, cr0
    or eax, 0x80000000
    mov cr0, eax
    jmp flat
flat:
    mov ebx, 0x800000
    mov edi, 64
    mov ecx, 4000000000
LOOP_START:
    mov eax, [ebx]
    add [ebx+4], eax
    add ebx, 0x1040
    and ebx, 0x7fffff
    or ebx, 0x800000
    dec ecx
    jnz LOOP_START
    mov ecx, 4000000000
    dec edi
    jnz LOOP_START
ASM
else
    per_pass=4
    cat >"$work/loop.asm" <<'ASM'
    bits 16
    org 0x7c00
    xor ax, ax
    mov ds, ax
    mov ebx, 0x12345
    mov edi, 64
    mov ecx, 4000000000
LOOP_START:
    add eax, ebx
    xor edx, eax
    dec ecx
    jnz LOOP_START
    mov ecx, 4000000000
    dec edi
    jnz LOOP_START
ASM
fi
cat >>"$work/loop.asm" <<'ASM'
LOOP_END:
done:
    hlt
    jmp done
    times 510 - ($ - $$) db 0
    dw 0xaa55
ASM
nasm -f bin -o "$work/boot.bin" -l "$work/loop.lst" "$work/loop.asm"
# The loop's offsets in the sector, from the listing: the address of the
# first instruction after each label.
loop_range=$(python3 - "$work/boot.bin" "$work/loop.img" "$work/loop.lst" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
open(sys.argv[2], 'wb').write(data + bytes(1474560 - len(data)))
found, want = {}, None
for line in open(sys.argv[3]):
    fields = line.split()
    if len(fields) >= 2 and fields[1] in ('LOOP_START:', 'LOOP_END:'):
        want = fields[1][:-1]
    elif want and len(fields) >= 3 and len(fields[1]) == 8:
        found[want] = 0x7C00 + int(fields[1], 16)
        want = None
print(f"{found['LOOP_START']} {found['LOOP_END']}")
PY
)

mkdir -p "$work/home/data/Velmarch/Korvane"
printf '[General]\nVersion = 1\n' >"$work/home/data/Velmarch/Korvane/config.ini"
[ "${DYNAREC:-1}" = 0 ] && printf '[Emulator]\nDynarec = false\n' >>"$work/home/data/Velmarch/Korvane/config.ini"
ram_mb() {
    [ "${LOOP:-}" = paged ] || return 0
    case $1 in 386*) echo 16 ;; *) echo 32 ;; esac
}

for model in "${models[@]}"; do
    for ((round = 0; round < rounds; ++round)); do
        before=$(bench_host_reference "$work")
        rate=$(HOME=$work/home XDG_DATA_HOME=$work/home/data python3 - "$program" "$model" "$work/loop.img" "$interval" \
            "$work/home" "$per_pass" $loop_range "$(ram_mb "$model")" <<'PY'
import json, os, subprocess, sys, time
program, model, image, interval, home = sys.argv[1:6]
per_pass, loop_start, loop_end = (int(v) for v in sys.argv[6:9])
ram = sys.argv[9] if len(sys.argv) > 9 and sys.argv[9] else None
p = subprocess.Popen([program, '--headless', '--mcp-stdio', '--speed', 'max', '--model', model, '--fd1', image] +
                     (['--ram', ram] if ram else []),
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
# The emulation thread's (the main thread's) time on a CPU and waiting for
# one, in nanoseconds, as the kernel's scheduler counts them.
def cpu_time():
    try:
        with open(f'/proc/{p.pid}/task/{p.pid}/schedstat') as f:
            ran, waited = f.read().split()[:2]
        return int(ran), int(waited)
    except (OSError, ValueError):
        return 0, 0
def status():
    answer = call('tools/call', {'name': 'get_i386_status', 'arguments': {}})
    text = json.loads(answer['result']['content'][0]['text'])
    where = text['cs_eip']
    inside = loop_start <= int(where.split(':')[1], 16) < loop_end
    left = (int(text['edi'], 16) - 1) * 4000000000 + int(text['ecx'], 16)
    return time.monotonic(), left, where, inside
try:
    call('initialize', {'protocolVersion': '2025-11-25', 'capabilities': {},
                        'clientInfo': {'name': 'bench', 'version': '1'}})
    # Ready once the loop has begun counting down (the BIOS boots first).
    deadline = time.monotonic() + 120
    while True:
        t0, ecx0, where, inside = status()
        ran0, waited0 = cpu_time()
        if inside and 0 < ecx0 < 64 * 4000000000:
            break
        if time.monotonic() > deadline:
            sys.exit(f'{model}: the loop never started ({where})')
        time.sleep(0.05)
    # A reading taken while the BIOS's timer interrupt handler runs shows the
    # handler's registers, not the loop's: only readings inside the loop count.
    while True:
        t1, ecx1, where, inside = status()
        ran1, waited1 = cpu_time()
        if ecx1 == 0 or (inside and t1 - t0 >= float(interval)):
            break
        if t1 - t0 > float(interval) + 60:
            sys.exit(f'{model}: no reading inside the loop after the interval ({where})')
        time.sleep(0.05 if t1 - t0 < float(interval) else 0.001)
    if ecx1 == 0:
        sys.exit(f'{model}: the loop ended inside the interval; shorten INTERVAL')
    rate = per_pass * (ecx0 - ecx1) / (t1 - t0)
    # Beside it, per second the emulation thread was on a CPU, and the share
    # of the interval it waited for one (a loaded host's, not the program's).
    on_cpu = (ran1 - ran0) / 1e9
    cpu_rate = f'{per_pass * (ecx0 - ecx1) / on_cpu / 1e6:8.0f} M per second on a CPU' if on_cpu > 0 else 'no CPU time'
    print(f'{model:12s} {rate / 1e6:8.0f} M instructions per host second ({cpu_rate},'
          f' waited for a CPU {100 * (waited1 - waited0) / 1e9 / (t1 - t0):4.1f} % of the time)', flush=True)
finally:
    p.stdin.close()
    try:
        p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
PY
        )
        echo "$rate$(bench_host_readings "$work" "$before")"
    done
done
