#!/usr/bin/env bash
# The program's own load at an idle FreeDOS prompt at normal speed: the built
# program boots the FreeDOS floppy with each model's default settings,
# headless under --mcp-stdio (or, with WINDOW=1, in a window under Xvfb with
# the MCP server on standard input as well), waits until the prompt shows
# (the MCP tool get_text_screen), then reads the process's CPU time from
# /proc over a host interval and the frames the machine ran in it
# (debug_get_status), so the figure comes with the guest's pace: percent of
# one core, and guest frames per host second.
#
# Usage: tools/bench_idle_prompt.sh [build dir] [model ...]
#   INTERVAL=s   host seconds measured (default 10)
#   WINDOW=1     in a window (xvfb-run) instead of headless
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/tools/bench_lib.sh"
bench_build_and_models "$@"
interval=${INTERVAL:-10}
program=$(bench_program "$build")
freedos=$(bench_freedos --needed)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$freedos" "$work/freedos.img"
mkdir -p "$work/home/data/Velmarch/Korvane"
printf '[General]\nVersion = 1\n' >"$work/home/data/Velmarch/Korvane/config.ini"

for model in "${models[@]}"; do
    HOME=$work/home XDG_DATA_HOME=$work/home/data python3 - "$program" "$model" "$work/freedos.img" "$interval" \
        "$work/home" "${WINDOW:-0}" <<'PY'
import json, os, subprocess, sys, time
program, model, image, interval, home, window = sys.argv[1:7]
command = [program, '--mcp-stdio', '--model', model, '--fd1', image]
if window == '1':
    command = ['xvfb-run', '-a'] + command + ['--windowed']
else:
    command.insert(1, '--headless')
p = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=home)
ident = 0
def call(name, arguments=None):
    global ident
    ident += 1
    method, params = ('initialize', name) if isinstance(name, dict) else (
        'tools/call', {'name': name, 'arguments': arguments or {}})
    p.stdin.write((json.dumps({'jsonrpc': '2.0', 'id': ident, 'method': method, 'params': params}) + '\n').encode())
    p.stdin.flush()
    while True:
        line = p.stdout.readline()
        if not line:
            sys.exit(f'{model}: the program ended early')
        message = json.loads(line)
        if message.get('id') == ident:
            if method == 'initialize':
                return message
            return json.loads(message['result']['content'][0]['text'])
def korvane_pid():
    # Under xvfb-run the program is a descendant: the one running the binary.
    if window != '1':
        return p.pid
    parents = {}
    for entry in os.listdir('/proc'):
        try:
            if entry.isdigit():
                parents[int(entry)] = int(open(f'/proc/{entry}/stat').read().rsplit(')', 1)[1].split()[1])
        except OSError:
            pass
    for pid in parents:
        ancestor = pid
        while ancestor in parents and ancestor != p.pid and ancestor > 1:
            ancestor = parents[ancestor]
        try:
            if ancestor == p.pid and os.readlink(f'/proc/{pid}/exe') == os.path.realpath(program):
                return pid
        except OSError:
            pass
    sys.exit(f'{model}: the program process was not found')
def cpu_seconds(pid):
    fields = open(f'/proc/{pid}/stat').read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')
try:
    call({'protocolVersion': '2025-11-25', 'capabilities': {}, 'clientInfo': {'name': 'bench', 'version': '1'}})
    deadline = time.monotonic() + 300
    while ':\\\\>' not in json.dumps(call('get_text_screen')):
        if time.monotonic() > deadline:
            sys.exit(f'{model}: no prompt')
        time.sleep(0.5)
    pid = korvane_pid()
    c0, f0, t0 = cpu_seconds(pid), call('debug_get_status')['frame'], time.monotonic()
    while time.monotonic() - t0 < float(interval):
        time.sleep(0.5)
    c1, f1, t1 = cpu_seconds(pid), call('debug_get_status')['frame'], time.monotonic()
    print(f'{model:12s} {100 * (c1 - c0) / (t1 - t0):5.1f} % of a core, {(f1 - f0) / (t1 - t0):5.1f} guest frames/s',
          flush=True)
finally:
    p.stdin.close()
    try:
        p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
PY
done
