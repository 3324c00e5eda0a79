#!/usr/bin/env bash
# The time of a FreeDOS boot in the program as a user runs it, beside QEMU's:
# host seconds from the start of the process to the "A:\>" prompt on the
# screen, from the shared FreeDOS boot floppy. The built program runs headless
# under --mcp-stdio with each model's default settings (and any arguments
# given in ARGS, e.g. ARGS='--speed max'); the prompt is read through the MCP
# tool get_text_screen. With QEMU=1, each run of ours is followed by one of
# qemu-system-i386 -accel tcg -cpu pentium on the same floppy, whose text
# screen is read from guest memory at B8000h through QMP's pmemsave. Both are
# polled every 10 ms, so a figure may be late by that much; every step waits
# for the program's answers, never for a fixed time.
#
# Usage: tools/bench_boot_prompt.sh [build dir] [model ...]
#   models default to all ten (ids as --model takes them)
#   ROUNDS=n   runs of each model (default 1), alternated with QEMU's
#   QEMU=1     QEMU TCG's boot beside each run
#   ARGS=...   more arguments for the program
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/tools/bench_lib.sh"
bench_build_and_models "$@"
rounds=${ROUNDS:-1}
program=$(bench_program "$build")
freedos=$(bench_freedos --needed)
if [ "${QEMU:-0}" = 1 ]; then
    command -v qemu-system-i386 >/dev/null || { echo "QEMU=1 needs qemu-system-i386 (package qemu-system-x86)" >&2; exit 1; }
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$freedos" "$work/freedos.img"
mkdir -p "$work/home/data/Velmarch/Korvane"
printf '[General]\nVersion = 1\n' >"$work/home/data/Velmarch/Korvane/config.ini"

cat >"$work/boot.py" <<'PY'
import json, subprocess, sys, time
who, image, home, program = sys.argv[1:5]
extra = sys.argv[5:]
PROMPT = 'A:\\>'
BOUND = 300

def send(p, message):
    p.stdin.write((json.dumps(message) + '\n').encode())
    p.stdin.flush()

def answer(p, done):
    while True:
        line = p.stdout.readline()
        if not line:
            sys.exit(f'{who}: the program ended early')
        message = json.loads(line)
        if done(message):
            return message

def ours(model):
    t0 = time.monotonic()
    p = subprocess.Popen([program, '--headless', '--mcp-stdio', '--model', model, '--fd1', image] + extra,
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=home)
    ident = 0
    def call(method, params):
        nonlocal ident
        ident += 1
        send(p, {'jsonrpc': '2.0', 'id': ident, 'method': method, 'params': params})
        return answer(p, lambda m: m.get('id') == ident)
    try:
        call('initialize', {'protocolVersion': '2025-11-25', 'capabilities': {},
                            'clientInfo': {'name': 'bench', 'version': '1'}})
        while True:
            screen = call('tools/call', {'name': 'get_text_screen', 'arguments': {}})
            # A graphics screen has no lines.
            lines = json.loads(screen['result']['content'][0]['text']).get('lines', [])
            if any(PROMPT in line for line in lines):
                return time.monotonic() - t0
            if time.monotonic() - t0 > BOUND:
                sys.exit(f'{model}: no prompt within {BOUND} s')
            time.sleep(0.01)
    finally:
        p.stdin.close()
        try:
            p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()

def qemu():
    dump = home + '/screen.bin'
    t0 = time.monotonic()
    p = subprocess.Popen(['qemu-system-i386', '-accel', 'tcg', '-cpu', 'pentium', '-m', '16', '-display', 'none',
                          '-no-reboot', '-net', 'none', '-serial', 'none', '-monitor', 'none', '-qmp', 'stdio',
                          '-drive', f'file={image},if=floppy,format=raw,snapshot=on'],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    def command(name, arguments=None):
        send(p, {'execute': name, 'arguments': arguments or {}})
        return answer(p, lambda m: 'return' in m or 'error' in m)
    try:
        answer(p, lambda m: 'QMP' in m)
        command('qmp_capabilities')
        while True:
            command('pmemsave', {'val': 0xB8000, 'size': 80 * 25 * 2, 'filename': dump})
            with open(dump, 'rb') as f:
                text = f.read()[0::2].decode('latin-1')
            if PROMPT in text:
                return time.monotonic() - t0
            if time.monotonic() - t0 > BOUND:
                sys.exit(f'QEMU: no prompt within {BOUND} s')
            time.sleep(0.01)
    finally:
        p.kill()
        p.wait()

seconds = qemu() if who == 'qemu' else ours(who)
print(f'{seconds:.3f}')
PY

# One boot: prints its host seconds.
boot() {
    local who=$1
    # ARGS is split into words on purpose.
    # shellcheck disable=SC2086
    HOME=$work/home XDG_DATA_HOME=$work/home/data python3 "$work/boot.py" "$who" "$work/freedos.img" "$work/home" \
        "$program" ${ARGS:-}
}

echo "FreeDOS boot to the prompt, arguments '${ARGS:-}', load $(cut -d' ' -f1-3 /proc/loadavg)"
for ((round = 0; round < rounds; ++round)); do
    for model in "${models[@]}"; do
        line=$(printf '%-12s %7s s' "$model" "$(boot "$model")")
        if [ "${QEMU:-0}" = 1 ]; then
            theirs=$(boot qemu)
            line+=$(printf ', QEMU %7s s' "$theirs")
        fi
        echo "$line"
    done
done
