#!/usr/bin/env bash
# Installs everything the build and the tests need, and does nothing when it is
# all there already. Debian packages come from the machine's own suite; a few
# newer libraries are built from Debian source packages of later suites into a
# versioned prefix in a cache folder outside the checkout.
#
#   tools/setup_deps.sh            install / build what is missing
#   tools/setup_deps.sh --prefix   print the cache prefix and exit
set -euo pipefail

CACHE="${KORVANE_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvane-deps}"
PREFIX="$CACHE/prefix"
STAMPS="$CACHE/stamps"
APT_DIR="$CACHE/apt"
JOBS="$(nproc 2>/dev/null || echo 2)"

# One folder per set of firmware sources (our patches, configurations and the
# build script), so that checkouts with different firmware that share the
# cache never overwrite each other's images.
FIRMWARE_SOURCES="$(cd "$(dirname "$0")/.." && pwd)"
FIRMWARE_KEY="$(cat "$FIRMWARE_SOURCES/tools/build_firmware.sh" "$FIRMWARE_SOURCES/tools/pad_rom_image.py" \
  "$FIRMWARE_SOURCES"/firmware/configs/*.config \
  "$FIRMWARE_SOURCES"/firmware/patches/*.patch | sha256sum | cut -c1-16)"
FIRMWARE_DIR="$CACHE/firmware-$FIRMWARE_KEY"
case "${1:-}" in
  --prefix) echo "$PREFIX"; exit 0 ;;
  --firmware-dir) echo "$FIRMWARE_DIR"; exit 0 ;;
esac
export KORVANE_DEPS_CACHE="$CACHE" KORVANE_FIRMWARE_DIR="$FIRMWARE_DIR"

say() { printf 'setup: %s\n' "$*" >&2; }
die() { printf 'setup: ERROR: %s\n' "$*" >&2; exit 1; }

# Several builds of the same machine (worktrees, CI next to a developer) may
# start the set-up together; apt's lock and the shared cache take one at a time.
mkdir -p "$CACHE"
exec 9>"$CACHE/.setup.lock"
flock 9

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

# ---------------------------------------------------------------- apt packages
APT_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config nasm python3 git
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libzip-dev libzstd-dev liblzma-dev libflac-dev libogg-dev libvorbis-dev
  libfluidsynth-dev nlohmann-json3-dev libstb-dev libepoxy-dev libasound2-dev
  # The x86-64 code emitter of the dynamic recompiler (header only).
  libxbyak-dev
  # The small General MIDI bank the sound tests play.
  timgm6mb-soundfont
  mtools dosfstools bcc bin86 elks-libc g++-multilib dpkg-dev
  # Independent checks of the built FAT16 disks and ISO images.
  fdisk genisoimage xorriso
  # What SDL3 needs for its X11, Wayland, OpenGL, audio and input back ends.
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxi-dev libxss-dev libxfixes-dev
  libxtst-dev libxkbcommon-dev libwayland-dev wayland-protocols libegl-dev libgl-dev
  libgles-dev libdrm-dev libgbm-dev libpulse-dev libdbus-1-dev libudev-dev libdecor-0-dev
  libpipewire-0.3-dev libibus-1.0-dev
  # The desktop keyring for the network password, and what its test runs under.
  libsecret-1-dev gnome-keyring dbus-daemon
  # What the firmware build needs.
  acpica-tools
  # Formatting and static checks, and clang's libFuzzer for the save-state fuzzer.
  clang clang-format clang-tidy libclang-rt-dev
  # Independent OPL emulators and a sound analyser for the sound tests.
  libadplug-dev sox
  # Debian's debugger, attached to the program's GDB server by its tests.
  gdb
  # SHA-1 for the network session's password proof.
  nettle-dev
  # A hidden X server with Mesa's software OpenGL for the renderer's tests,
  # and a GLSL checker for the shipped shader presets.
  xvfb xauth libgl1-mesa-dri libglx-mesa0 glslang-tools
  # An independent GD5446 (its cirrus-vga) for the video tests' pixel checks.
  qemu-system-x86
  # Bochs and DOSBox, run beside the program by the workload benchmarks
  # (tools/bench_program_workloads.sh BOCHS=1 DOSBOX=1); the build never needs them.
  bochs bochs-x bochsbios vgabios dosbox
  # The .krvx file association: its registration tools and independent checkers.
  xdg-utils desktop-file-utils shared-mime-info libfile-mimeinfo-perl
  # The fonts the GUI embeds at build time, and the window dump the GUI tests
  # check their read-back against.
  fonts-roboto-unhinted fonts-material-design-icons-iconfont fonts-morisawa-bizud-gothic
  fonts-dejavu-core x11-apps ffmpeg
  # Independent SZDD/KWAJ makers and decoders for the import tests.
  mscompress libmspack-dev
  # An independent CHD maker (chdman) for the compressed CD and hard-disk images' tests.
  mame-tools
  # An independent packet decoder for the gateway's answers.
  tcpdump
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  case "$p" in \#*) continue ;; esac
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  say "installing Debian packages: ${missing[*]}"
  $SUDO apt-get update -qq || die "apt-get update failed"
  if ! DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
    for p in "${missing[@]}"; do
      DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$p" >/dev/null 2>&1 \
        || die "cannot install Debian package '$p'"
    done
  fi
fi

# Shared helpers for fetching Debian source packages.
. "$(dirname "$0")/deps_lib.sh"

# ------------------------------------------------------------------- SDL3
SDL3_VERSION="3.2.10"
build_sdl3() {
  local stamp="$STAMPS/sdl3-$SDL3_VERSION"
  [ -f "$stamp" ] && return
  local ver
  private_apt
  ver=$(apt-cache "${APT_OPTS[@]}" showsrc libsdl3 2>/dev/null | awk '/^Version:/ {print $2}' | grep "^$SDL3_VERSION" | head -n 1)
  [ -n "$ver" ] || die "Debian source package 'libsdl3' $SDL3_VERSION is not served by the mirror"
  local src="$CACHE/src/libsdl3-$ver"
  fetch_source libsdl3 "$ver" "$src"
  say "building SDL3 $ver into $PREFIX"
  cmake -S "$src" -B "$CACHE/build/sdl3" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib -DSDL_SHARED=ON -DSDL_STATIC=OFF \
    -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF -DSDL_INSTALL_TESTS=OFF >/dev/null \
    || die "configuring SDL3 failed"
  cmake --build "$CACHE/build/sdl3" -j "$JOBS" >/dev/null || die "building SDL3 failed"
  cmake --install "$CACHE/build/sdl3" >/dev/null || die "installing SDL3 failed"
  mkdir -p "$STAMPS"; touch "$stamp"
}

# ---------------------------------------------------------------- libchdr
# Reader of compressed CD and hard-disk images (CHD); Debian's source package
# builds against the system zlib and zstd.
LIBCHDR_VERSION="0.3.0"
build_libchdr() {
  local stamp="$STAMPS/libchdr-$LIBCHDR_VERSION"
  [ -f "$stamp" ] && return
  local ver
  private_apt
  ver=$(apt-cache "${APT_OPTS[@]}" showsrc libchdr 2>/dev/null | awk '/^Version:/ {print $2}' | grep "^$LIBCHDR_VERSION" | head -n 1)
  [ -n "$ver" ] || die "Debian source package 'libchdr' $LIBCHDR_VERSION is not served by the mirror"
  local src="$CACHE/src/libchdr-$ver"
  fetch_source libchdr "$ver" "$src"
  say "building libchdr $ver into $PREFIX"
  cmake -S "$src" -B "$CACHE/build/libchdr" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=ON \
    -DWITH_SYSTEM_ZLIB=ON -DWITH_SYSTEM_ZSTD=ON -DINSTALL_STATIC_LIBS=OFF >/dev/null \
    || die "configuring libchdr failed"
  cmake --build "$CACHE/build/libchdr" -j "$JOBS" >/dev/null || die "building libchdr failed"
  cmake --install "$CACHE/build/libchdr" >/dev/null || die "installing libchdr failed"
  mkdir -p "$STAMPS"; touch "$stamp"
}

# ------------------------------------------------------------- Dear ImGui
# A static library of the core and the SDL3 and OpenGL 3 back ends; the
# headers go to include/imgui. No docking branch: Debian packages the main one.
# The OpenGL back end calls OpenGL through libepoxy, as the renderer does (its
# own loader keeps function pointers across a closed and reopened libGL).
IMGUI_VERSION="1.92.2b"
build_imgui() {
  local stamp="$STAMPS/imgui-$IMGUI_VERSION-epoxy"
  [ -f "$stamp" ] && return
  local ver
  private_apt
  ver=$(apt-cache "${APT_OPTS[@]}" showsrc imgui 2>/dev/null | awk '/^Version:/ {print $2}' | grep "^$IMGUI_VERSION" | head -n 1)
  [ -n "$ver" ] || die "Debian source package 'imgui' $IMGUI_VERSION is not served by the mirror"
  local src="$CACHE/src/imgui-$ver"
  fetch_source imgui "$ver" "$src"
  say "building Dear ImGui $ver into $PREFIX"
  local build="$CACHE/build/imgui"
  rm -rf "$build"; mkdir -p "$build"
  local f objs=()
  for f in imgui.cpp imgui_draw.cpp imgui_tables.cpp imgui_widgets.cpp imgui_demo.cpp \
           backends/imgui_impl_sdl3.cpp backends/imgui_impl_opengl3.cpp; do
    local o="$build/$(basename "${f%.cpp}").o" loader=()
    case "$f" in *opengl3*) loader=(-DIMGUI_IMPL_OPENGL_LOADER_CUSTOM -include epoxy/gl.h) ;; esac
    g++ -std=c++17 -O2 -fPIC "${loader[@]}" -I"$src" -I"$src/backends" -I"$PREFIX/include" -c "$src/$f" -o "$o" \
      || die "building Dear ImGui failed ($f)"
    objs+=("$o")
  done
  rm -f "$PREFIX/lib/libimgui.a"
  ar rcs "$PREFIX/lib/libimgui.a" "${objs[@]}" || die "archiving Dear ImGui failed"
  rm -rf "$PREFIX/include/imgui"; mkdir -p "$PREFIX/include/imgui"
  cp "$src"/imgui.h "$src"/imconfig.h "$src"/imgui_internal.h "$src"/imstb_*.h \
     "$src"/backends/imgui_impl_sdl3.h "$src"/backends/imgui_impl_opengl3.h "$PREFIX/include/imgui/" \
    || die "installing Dear ImGui's headers failed"
  mkdir -p "$STAMPS"; touch "$stamp"
}

# ------------------------------------------------------- MT-32 emulation
# No Debian binary package carries the MT-32 emulation library (LGPL), but the
# upstream tarball of Debian's scummvm source package carries its source tree.
# Only that folder is taken out and built by our own small CMake project
# (tools/mt32emu) into a shared library in the prefix, linked like SDL3. The
# mirror serves the bookworm package's .dsc and upstream tarball (not its
# Debian patches, which the library does not need): the tarball is checked
# against the .dsc's SHA-256 instead.
SCUMMVM_VERSION="2.7.0"
MT32EMU_BUILD_SOURCES="$(cd "$(dirname "$0")" && pwd)/mt32emu"
fetch_mt32emu_source() {
  local ver="$1" src="$2"
  local work="$CACHE/src/.download-scummvm-$ver"
  rm -rf "$work"; mkdir -p "$work"
  say "downloading source package scummvm $ver (only its MT-32 folder is kept)"
  (cd "$work" && apt-get "${APT_OPTS[@]}" source -qq --download-only "scummvm=$ver" >/dev/null 2>&1) || true
  local dsc tarball
  dsc=$(ls "$work"/scummvm_*.dsc 2>/dev/null | head -n 1)
  tarball=$(ls "$work"/scummvm_*.orig.tar.* 2>/dev/null | head -n 1)
  [ -n "$dsc" ] && [ -n "$tarball" ] || die "cannot download Debian source package 'scummvm' version $ver"
  local want have
  want=$(awk -v f="$(basename "$tarball")" '/^Checksums-Sha256:/ {on = 1; next} /^[^ ]/ {on = 0} on && $3 == f {print $1}' "$dsc")
  have=$(sha256sum "$tarball" | cut -d' ' -f1)
  [ -n "$want" ] && [ "$want" = "$have" ] || die "the scummvm tarball does not match its .dsc"
  mkdir -p "$work/unpacked"
  tar -xf "$tarball" -C "$work/unpacked" --wildcards '*/audio/softsynth/mt32/*' \
    || die "the scummvm tarball holds no audio/softsynth/mt32 folder"
  local dir
  dir=$(ls -d "$work"/unpacked/*/audio/softsynth/mt32 | head -n 1)
  [ -f "$dir/Synth.cpp" ] || die "the scummvm tarball's MT-32 folder has no Synth.cpp"
  mkdir -p "$(dirname "$src")"
  mv "$dir" "$src"
  rm -rf "$work"
}
build_mt32emu() {
  local key
  key="$(sha256sum "$MT32EMU_BUILD_SOURCES/CMakeLists.txt" | cut -c1-12)"
  local stamp="$STAMPS/mt32emu-$SCUMMVM_VERSION-$key"
  [ -f "$stamp" ] && return
  local ver
  private_apt
  ver=$(apt-cache "${APT_OPTS[@]}" showsrc scummvm 2>/dev/null | awk '/^Version:/ {print $2}' | grep "^$SCUMMVM_VERSION" | head -n 1)
  [ -n "$ver" ] || die "Debian source package 'scummvm' $SCUMMVM_VERSION is not served by the mirror"
  local src="$CACHE/src/mt32emu-scummvm-$ver"
  [ -d "$src" ] || fetch_mt32emu_source "$ver" "$src"
  say "building the MT-32 emulation library from scummvm $ver into $PREFIX"
  rm -rf "$CACHE/build/mt32emu"
  cmake -S "$MT32EMU_BUILD_SOURCES" -B "$CACHE/build/mt32emu" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DMT32EMU_SOURCE_DIR="$src" >/dev/null \
    || die "configuring the MT-32 emulation library failed"
  cmake --build "$CACHE/build/mt32emu" -j "$JOBS" >/dev/null || die "building the MT-32 emulation library failed"
  rm -rf "$PREFIX/include/mt32emu"
  cmake --install "$CACHE/build/mt32emu" >/dev/null || die "installing the MT-32 emulation library failed"
  mkdir -p "$STAMPS"; touch "$stamp"
}

mkdir -p "$CACHE" "$PREFIX" "$STAMPS"
build_sdl3
build_libchdr
build_imgui
build_mt32emu
# Firmware images (SeaBIOS from Debian source with our configuration and patches).
if [ -x "$(dirname "$0")/build_firmware.sh" ]; then
  "$(dirname "$0")/build_firmware.sh"
fi

# The official MCP TypeScript SDK, used by the tests as an independent client;
# installed from the npm registry into the cache, never into the checkout.
if command -v npm >/dev/null 2>&1; then
  KORVANE_NPM_DEPS="$CACHE/npm" sh "$(dirname "$0")/../tests/mcp/sdk_client/install.sh" >/dev/null \
    || die "cannot install the MCP TypeScript SDK from the npm registry"
  # An independent PKWARE DCL decoder for the import tests (Debian's zlib
  # source drops contrib/blast).
  if [ ! -f "$CACHE/npm/node_modules/node-pkware/package.json" ] ||
     ! grep -q '"version": "5.1.0"' "$CACHE/npm/node_modules/node-pkware/package.json"; then
    (cd "$CACHE/npm" && npm install --no-audit --no-fund --save-exact node-pkware@5.1.0 >/dev/null) \
      || die "cannot install node-pkware from the npm registry"
  fi
fi
