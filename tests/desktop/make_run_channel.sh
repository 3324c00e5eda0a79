#!/usr/bin/env bash
# `make run` without a display starts the MCP server on standard input and
# output: every line a client reads there must be JSON-RPC, so the set-up and
# the build have to say what they say on standard error.
#   make_run_channel.sh SOURCE_DIR BUILD_DIR DEPS_PREFIX
set -euo pipefail
SRC=$1 BIN=$2 DEPS=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The build folder keeps the warnings setting it was configured with, so the
# nested configure changes nothing and the build has no work to do.
ci=false
if grep -q '^KORVANE_WERROR:BOOL=ON' "$BIN/CMakeCache.txt"; then ci=true; fi
unset MAKEFLAGS MFLAGS MAKELEVEL DISPLAY WAYLAND_DISPLAY
export KORVANE_DEPS_CACHE="$(dirname "$DEPS")" HOME="$scratch" XDG_DATA_HOME="$scratch/data"

printf '%s\n' \
  '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"make-run","version":"1"}}}' \
  '{"jsonrpc":"2.0","method":"notifications/initialized"}' \
  '{"jsonrpc":"2.0","id":2,"method":"tools/list"}' >"$scratch/in"
status=0
timeout 600 make -C "$SRC" --no-print-directory run BUILD_DIR="$BIN" CI="$ci" \
  <"$scratch/in" >"$scratch/out" 2>"$scratch/err" || status=$?
if [ "$status" != 0 ]; then
  echo "FAIL: make run ended with $status"; tail -n 20 "$scratch/err"; exit 1
fi
python3 - "$scratch/out" <<'PY'
import json, sys
lines = open(sys.argv[1], encoding="utf-8", errors="replace").read().split("\n")
if lines and lines[-1] == "":
    lines.pop()
ids = set()
for n, line in enumerate(lines, 1):
    try:
        msg = json.loads(line)
    except ValueError:
        sys.exit("FAIL: line %d of standard output is not JSON: %r" % (n, line[:200]))
    if msg.get("jsonrpc") != "2.0":
        sys.exit("FAIL: line %d is not a JSON-RPC message: %r" % (n, line[:200]))
    if "id" in msg:
        ids.add(msg["id"])
if not {1, 2} <= ids:
    sys.exit("FAIL: answers missing; ids seen: %s" % sorted(ids, key=str))
print("PASS: %d lines of standard output, every one JSON-RPC" % len(lines))
PY
