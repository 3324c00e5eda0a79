#!/usr/bin/env bash
# Builds the save-state fuzzer with clang's libFuzzer and AddressSanitizer and
# runs it for a bounded time over fuzz/corpus.
#   fuzz/run_fuzz.sh [load|frames] [seconds] [extra libFuzzer options...]
# "load" (the default) loads each damaged state and runs a capped slice of a
# frame after some of them; "frames" runs three whole frames after every
# accepted load, each within a wall-time budget (KORVANE_FUZZ_FRAME_BUDGET_MS,
# 1000 ms by default), so that a load which stalls the machine shows up as a
# crash. Crashes and stalls are written to build-fuzz/ as crash-* files; turn
# each one into a regression test under tests/savestate.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build-fuzz"
mode=load
case "${1:-}" in
  load|frames) mode="$1"; shift ;;
esac
seconds="${1:-60}"
shift || true
mkdir -p "$out/obj"
cxx="${CXX_FUZZ:-clang++}"
flags=(-std=c++20 -O1 -g -fsanitize=address,fuzzer-no-link -fno-omit-frame-pointer
       -I"$root/src" -I"$root/platforms/shared/desktop" -w)

# The firmware images are not needed to load states: an empty table of
# embedded files stands in for the generated one, unless KORVANE_EMBEDDED_CPP
# names a generated build/generated/embedded_files.cpp (then the fuzzed
# machines run the real firmware).
embedded="$out/embedded_stub.cpp"
if [ -n "${KORVANE_EMBEDDED_CPP:-}" ] && [ -f "$KORVANE_EMBEDDED_CPP" ]; then
  embedded="$KORVANE_EMBEDDED_CPP"
fi
cat > "$out/embedded_stub.cpp" <<'STUB'
#include "embedded_files.h"
static const EmbeddedFile kNone[] = {{nullptr, nullptr, 0}};
const EmbeddedFile* FindEmbeddedFile(const char*) { return nullptr; }
const EmbeddedFile* EmbeddedFiles() { return kNone; }
STUB

sources=("$root"/src/*.cpp "$root"/src/cpu/*.cpp "$root"/src/devices/*.cpp "$root"/src/video/*.cpp
         "$root"/src/drive/*.cpp "$embedded")
for dir in media cdrom audio dos; do
  for f in "$root"/src/$dir/*.cpp; do [ -e "$f" ] && sources+=("$f"); done
done

# Compile only what changed since the last build, four at a time.
newest_header="$(find "$root/src" -name '*.h' -printf '%T@\n' | sort -n | tail -1)"
objects=()
running=0
for src in "${sources[@]}"; do
  rel="${src#$root/}"
  obj="$out/obj/$(echo "$rel" | tr '/' '_').o"
  objects+=("$obj")
  if [ -e "$obj" ] && [ "$obj" -nt "$src" ] && \
     [ "$(stat -c %Y "$obj")" -ge "${newest_header%.*}" ]; then
    continue
  fi
  "$cxx" "${flags[@]}" -c "$src" -o "$obj" &
  running=$((running + 1))
  if [ "$running" -ge 4 ]; then wait -n; running=$((running - 1)); fi
done
wait

"$cxx" "${flags[@]}" -c "$root/fuzz/fuzz_save_state.cpp" -o "$out/fuzz_save_state.o"
"$cxx" -fsanitize=address,fuzzer "$out/fuzz_save_state.o" "${objects[@]}" $(pkg-config --libs libzip 2>/dev/null || echo -lzip) -lz -lpthread -o "$out/fuzz_save_state"

mkdir -p "$out/corpus"
cd "$out"
if [ "$mode" = frames ]; then export KORVANE_FUZZ_FRAMES=1; else unset KORVANE_FUZZ_FRAMES; fi
./fuzz_save_state -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=512 "$@" "$out/corpus" "$root/fuzz/corpus"
