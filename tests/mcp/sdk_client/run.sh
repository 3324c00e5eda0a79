#!/bin/sh
# Runs the SDK client against the program over standard input/output and
# over HTTP. Exit 0 pass, 1 fail; the set-up installs node and the SDK, so
# a missing one is a failure.
#   run.sh [path/to/korvane]
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
PROGRAM=${1:-$HERE/../../../build/bin/korvane}

if ! command -v node >/dev/null 2>&1; then
  echo "FAIL: node is not installed"; exit 1
fi
DEPS=$("$HERE/install.sh") || { echo "FAIL: cannot install @modelcontextprotocol/sdk"; exit 1; }
export NODE_PATH="$DEPS/node_modules"

if [ ! -x "$PROGRAM" ]; then
  echo "FAIL: $PROGRAM not built"; exit 1
fi
# The program must answer initialize on standard output, with nothing printed
# before the answer, when started with --headless --mcp-stdio.
PROBE='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"probe","version":"1"}}}'
# The end of its input makes the program answer what it read, then exit.
ANSWER=$(printf '%s\n' "$PROBE" | timeout 120 "$PROGRAM" --headless --mcp-stdio 2>/dev/null | head -n 1)
case "$ANSWER" in
  '{'*'"result"'*korvane-mcp-server*) ;;
  *) echo "FAIL: $PROGRAM --headless --mcp-stdio did not answer initialize first on standard output"; exit 1 ;;
esac

status=0
echo "== stdio"
timeout 240 node "$HERE/client.mjs" --stdio-command "$PROGRAM" --headless --mcp-stdio || status=1

echo "== http"
# Over HTTP the client also boots our boot-sector floppy and drives it.
FLOW_DIR=$(mktemp -d)
BOOT_SECTOR=$(dirname "$PROGRAM")/../guest/BOOTTEST.BIN
if [ -f "$BOOT_SECTOR" ]; then
  head -c 1474560 /dev/zero > "$FLOW_DIR/boottest.img"
  dd if="$BOOT_SECTOR" of="$FLOW_DIR/boottest.img" conv=notrunc status=none
  export KORVANE_FLOW_FLOPPY="$FLOW_DIR/boottest.img" KORVANE_FLOW_DIR="$FLOW_DIR"
else
  echo "FAIL: $BOOT_SECTOR is missing"; status=1
fi
PORT=$(node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close();})')
HOME="$FLOW_DIR" XDG_DATA_HOME="$FLOW_DIR/data" "$PROGRAM" --headless --mcp-http --mcp-http-address 127.0.0.1 --mcp-http-port "$PORT" >/dev/null 2>&1 &
SERVER=$!
i=0
while [ $i -lt 600 ] && ! node -e "require('net').connect($PORT,'127.0.0.1').on('connect',()=>process.exit(0)).on('error',()=>process.exit(1))" 2>/dev/null; do
  sleep 0.1; i=$((i+1))
done
timeout 240 node "$HERE/client.mjs" --http "http://127.0.0.1:$PORT/mcp" || status=1
kill "$SERVER" 2>/dev/null
wait "$SERVER" 2>/dev/null
rm -rf "$FLOW_DIR"
exit $status
