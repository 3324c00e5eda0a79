#!/bin/sh
# Runs a command under a private D-Bus session bus with a throw-away, unlocked
# GNOME keyring as the Secret Service, so tests of the credential storage never
# reach the user's own keyring. Everything lives in a temporary folder that is
# removed afterwards.
#
#   tests/front/with_keyring.sh build/tests/test_front --gtest_filter='Credential*'
set -eu

for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "with_keyring.sh: $tool is not installed (Debian packages dbus-daemon, gnome-keyring)" >&2
    exit 1
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvane_keyring_XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -m 700 "$scratch/run"

export HOME="$scratch" XDG_RUNTIME_DIR="$scratch/run" XDG_DATA_HOME="$scratch/data" \
  XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
# Tells the tests that the Secret Service they reach is this throw-away one.
export KORVANE_TEST_SECRET_SERVICE=1

# The daemon creates and unlocks its login keyring with the password read from
# standard input (with an empty one it would ask a graphical prompter instead)
# and ends with the session bus.
dbus-run-session -- sh -c '
  printf "korvane-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
  exec "$@"
' sh "$@"
