#!/usr/bin/env bash
# Runs a command with a throw-away HOME and an unlocked gnome-keyring on the current
# session bus (call it under dbus-run-session). The real HOME is never touched.
set -euo pipefail
LL_TEST_HOME=$(mktemp -d)
cleanup() {
  # Only a daemon this script started; "kill 0" would end the whole process group.
  if [[ -n "${GNOME_KEYRING_PID:-}" ]]; then kill "$GNOME_KEYRING_PID" 2>/dev/null || true; fi
  # The keyring daemon may still be writing there until the bus ends.
  rm -rf "$LL_TEST_HOME" 2>/dev/null || true
}
trap cleanup EXIT
export HOME="$LL_TEST_HOME"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config"
export XDG_RUNTIME_DIR="$HOME/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 0700 "$XDG_RUNTIME_DIR"
# A throw-away password: with an empty one no login keyring (default collection)
# is created, and storing would wait for a prompt that cannot show.
eval "$(printf 'll-test' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL GNOME_KEYRING_PID
"$@"
