#!/bin/sh
# Installs the pinned MCP TypeScript SDK outside the repository's tracked
# files. Prints the folder whose node_modules holds it.
set -eu
SDK_VERSION=1.32.2
# The same cache folder as the dependency set-up (tools/setup_deps.sh).
CACHE="${KORVANE_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvane-deps}"
DEPS="${KORVANE_NPM_DEPS:-$CACHE/npm}"
mkdir -p "$DEPS"
if [ ! -f "$DEPS/node_modules/@modelcontextprotocol/sdk/package.json" ] ||
   ! grep -q "\"version\": \"$SDK_VERSION\"" "$DEPS/node_modules/@modelcontextprotocol/sdk/package.json"; then
  [ -f "$DEPS/package.json" ] || echo '{"name":"korvane-mcp-client-deps","private":true}' > "$DEPS/package.json"
  (cd "$DEPS" && npm install --no-audit --no-fund --save-exact "@modelcontextprotocol/sdk@$SDK_VERSION" >&2)
fi
echo "$DEPS"
