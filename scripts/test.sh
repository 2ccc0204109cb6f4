#!/usr/bin/env bash
# Installs what is missing, builds the debug configuration (AddressSanitizer and UBSan)
# and runs every test. Tests that need the Secret Service or a session bus run inside a
# private D-Bus session with an unlocked, throw-away GNOME Keyring.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install.sh
cmake --preset debug >/dev/null
cmake --build --preset debug

# As many test jobs as the machine has cores (a browser or desktop test counts as two:
# each drives a sanitized program and a browser or an X server of its own).
exec dbus-run-session -- bash scripts/with-keyring.sh \
  ctest --preset debug -j "$(nproc)" --output-on-failure "$@"
