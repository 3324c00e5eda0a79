#!/usr/bin/env bash
# Runs the save-state fuzzer for a bounded time over fuzz/corpus and the
# corpus it grew before. `make fuzz` builds it first (the CMake target
# fuzz_save_state, clang's libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer, in build-fuzz/) and then calls this script.
#   fuzz/run_fuzz.sh [load|frames|imports|network|session|gdb|folder|cd] [seconds] [extra libFuzzer options...]
# "load" (the default) loads each damaged state and runs a capped slice of a
# frame after some of them; "frames" runs three whole frames after every
# accepted load, each within a wall-time budget (KORVANE_FUZZ_FRAME_BUDGET_MS,
# 1000 ms by default), so that a load which stalls the machine shows up as a
# crash. "imports" runs fuzz_imports, the decoders of the DOS software
# imports, over fuzz/corpus_imports; "network" runs fuzz_network, hostile
# frames through the virtual switch, its gateway and the NE2000's receive
# path, over fuzz/corpus_network; "session" runs fuzz_session, the network
# session's message framing, datagram checks and frame reassembly, over
# fuzz/corpus_session; "gdb" runs fuzz_gdb, the GDB server's packet framing,
# over fuzz/corpus_gdb; "folder" runs fuzz_folder_disk, a hostile guest's
# sectors in a folder disk's journal through its write-back and recovery,
# over fuzz/corpus_folder_disk; "cd" runs fuzz_cd_view, the CD-ROM
# extension's view of an ISO 9660 volume (directory records, extents,
# multi-extent files, names and the bounds of a scan) over hostile
# directories, over fuzz/corpus_cd_view. Crashes are written to the build folder
# as crash-* files; turn each one into a regression test (tests/savestate or
# tests/imports).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${KORVANE_FUZZ_BUILD_DIR:-build-fuzz}"
case "$out" in /*) ;; *) out="$root/$out" ;; esac
mode=load
case "${1:-}" in
  load|frames|imports|network|session|gdb|folder|cd) mode="$1"; shift ;;
esac
seconds="${1:-60}"
shift || true
fuzzer="$out/bin/fuzz_save_state"
corpus="$root/fuzz/corpus" grown="$out/corpus" max_len=512
if [ "$mode" = imports ]; then
  fuzzer="$out/bin/fuzz_imports" corpus="$root/fuzz/corpus_imports" grown="$out/corpus-imports" max_len=16384
fi
if [ "$mode" = network ]; then
  fuzzer="$out/bin/fuzz_network" corpus="$root/fuzz/corpus_network" grown="$out/corpus-network" max_len=8192
fi
if [ "$mode" = session ]; then
  fuzzer="$out/bin/fuzz_session" corpus="$root/fuzz/corpus_session" grown="$out/corpus-session" max_len=8192
fi
if [ "$mode" = gdb ]; then
  fuzzer="$out/bin/fuzz_gdb" corpus="$root/fuzz/corpus_gdb" grown="$out/corpus-gdb" max_len=65536
fi
if [ "$mode" = folder ]; then
  fuzzer="$out/bin/fuzz_folder_disk" corpus="$root/fuzz/corpus_folder_disk" grown="$out/corpus-folder-disk" max_len=4096
fi
if [ "$mode" = cd ]; then
  fuzzer="$out/bin/fuzz_cd_view" corpus="$root/fuzz/corpus_cd_view" grown="$out/corpus-cd-view" max_len=6182
fi
if [ ! -x "$fuzzer" ]; then
  echo "run_fuzz.sh: $fuzzer is not built; run make fuzz" >&2
  exit 1
fi
mkdir -p "$grown"
cd "$out"
if [ "$mode" = frames ]; then export KORVANE_FUZZ_FRAMES=1; else unset KORVANE_FUZZ_FRAMES; fi
"$fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len="$max_len" "$@" "$grown" "$corpus"
