#!/usr/bin/env bash
# Installs what is missing, builds the debug configuration (AddressSanitizer and UBSan)
# and runs every test. Tests that need the Secret Service or a session bus run inside a
# private D-Bus session with an unlocked, throw-away GNOME Keyring.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install.sh
cmake --preset debug >/dev/null
cmake --build --preset debug

exec dbus-run-session -- bash scripts/with-keyring.sh \
  ctest --preset debug --output-on-failure "$@"
