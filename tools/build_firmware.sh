#!/usr/bin/env bash
# Builds the firmware images that the program carries: SeaBIOS and SeaVGABIOS
# from Debian's seabios source package, with our patches (firmware/patches) and
# one configuration per image (firmware/configs). Nothing of SeaBIOS's source
# is kept in the checkout; the images go to $KORVANE_FIRMWARE_DIR, where the
# CMake build embeds every *.bin and *.txt.
#
# Runs from tools/setup_deps.sh, or alone. Does nothing when the images of the
# same source version, configurations, patches and script are already there.
set -euo pipefail

TOOLS="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(dirname "$TOOLS")"
CACHE="${CACHE:-${KORVANE_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvane-deps}}"
APT_DIR="${APT_DIR:-$CACHE/apt}"
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
OUT_DIR="${KORVANE_FIRMWARE_DIR:-$CACHE/firmware}"
CONFIGS="$ROOT/firmware/configs"
PATCHES="$ROOT/firmware/patches"

declare -F say >/dev/null || say() { printf 'firmware: %s\n' "$*" >&2; }
declare -F die >/dev/null || die() { printf 'firmware: ERROR: %s\n' "$*" >&2; exit 1; }

. "$TOOLS/deps_lib.sh"

# image file | configuration | make target | size the program expects
IMAGES=(
  "seabios.bin|seabios.config|bios|131072"
  "seabios-430fx.bin|seabios-430fx.config|bios|131072"
  "vgabios.bin|vgabios.config|vgabios|35840"
  "vgabios-gd5428.bin|vgabios-gd5428.config|vgabios|43520"
  "vgabios-gd5446.bin|vgabios-gd5446.config|vgabios|45568"
)

# Debian source versions, newest first.
SOURCE_VERSIONS=(1.17.0-1 1.16.3-2)

for tool in gcc make python3 patch; do
  command -v "$tool" >/dev/null || die "the firmware build needs '$tool'"
done

# ----------------------------------------------------------- source package
SRC="" VERSION=""
for v in "${SOURCE_VERSIONS[@]}"; do
  dest="$CACHE/src/seabios-$v"
  # fetch_source dies on failure; a subshell lets the next version be tried.
  if [ -d "$dest" ] || (fetch_source seabios "$v" "$dest"); then
    SRC="$dest" VERSION="$v"
    break
  fi
  say "seabios $v is not available, trying an older version"
done
[ -n "$SRC" ] || die "no seabios source package could be fetched"

# ------------------------------------------------------------ up to date?
stamp_inputs() {
  echo "$VERSION"
  cat "$0" "$TOOLS/pad_rom_image.py"
  for f in "$CONFIGS"/*.config "$PATCHES"/*.patch; do
    if [ -f "$f" ]; then echo "== $(basename "$f")"; cat "$f"; fi
  done
}
HASH="$(stamp_inputs | sha256sum | cut -d' ' -f1)"
STAMP="$OUT_DIR/.stamp"
if [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$HASH" ] && [ -f "$OUT_DIR/version.txt" ]; then
  complete=1
  for entry in "${IMAGES[@]}"; do
    IFS='|' read -r file _ _ _ <<<"$entry"
    [ -f "$OUT_DIR/$file" ] || complete=0
  done
  if [ "$complete" = 1 ]; then exit 0; fi
fi

# pad_image IN OUT SIZE: brings an image to the size the program expects
# (tools/pad_rom_image.py, shared with the CMake build of our own video BIOS).
pad_image() {
  python3 "$TOOLS/pad_rom_image.py" "$1" "$2" "$3"
}

# ------------------------------------------------------------------ build
say "building SeaBIOS $VERSION firmware images"
WORK="$CACHE/build/firmware"
rm -rf "$WORK"
mkdir -p "$WORK"
cp -a "$SRC" "$WORK/seabios"
cd "$WORK/seabios"
# Debian's own patches first (they keep the version text free of git), then ours.
if [ -f debian/patches/series ]; then
  while read -r p _; do
    case "$p" in ''|\#*) continue ;; esac
    patch -p1 --batch --forward -s < "debian/patches/$p" || die "Debian patch $p does not apply"
  done < debian/patches/series
fi
for p in "$PATCHES"/*.patch; do
  [ -f "$p" ] || continue
  patch -p1 --batch --forward -s < "$p" || die "patch $(basename "$p") does not apply to seabios $VERSION"
done

# version.txt holds the Debian source version and our suffix. The banner,
# "SeaBIOS (version ...)", is the release from .version plus the extra text we
# give, so it reads the same.
VERSION_TEXT="$VERSION-korvane"
EXTRA="-${VERSION##*-}-korvane"

STAGE="$WORK/images"
mkdir -p "$STAGE"
for entry in "${IMAGES[@]}"; do
  IFS='|' read -r file config target size <<<"$entry"
  out="build/${file%.bin}/"
  mkdir -p "$out"
  cp "$CONFIGS/$config" "$out/.config"
  say "  $file ($config)"
  make -s PYTHON=python3 KCONFIG_CONFIG="$PWD/$out.config" OUT="$out" olddefconfig >"$WORK/${file%.bin}.log" 2>&1 \
    || die "configuring $file failed (see $WORK/${file%.bin}.log)"
  make PYTHON=python3 EXTRAVERSION="$EXTRA" KCONFIG_CONFIG="$PWD/$out.config" OUT="$out" -j"$JOBS" \
    "$out$target.bin" >>"$WORK/${file%.bin}.log" 2>&1 || die "building $file failed (see $WORK/${file%.bin}.log)"
  pad_image "$out$target.bin" "$STAGE/$file" "$size" || die "$file does not fit in $size bytes"
done
printf '%s\n' "$VERSION_TEXT" > "$STAGE/version.txt"

mkdir -p "$OUT_DIR"
for entry in "${IMAGES[@]}"; do
  IFS='|' read -r file _ _ _ <<<"$entry"
  mv -f "$STAGE/$file" "$OUT_DIR/$file"
done
mv -f "$STAGE/version.txt" "$OUT_DIR/version.txt"
echo "$HASH" > "$STAMP"
say "firmware $VERSION_TEXT written to $OUT_DIR"
