#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts Ledgerlark.
# Arguments are passed on (for example --headless).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install.sh
cmake --preset release >/dev/null
cmake --build --preset release --target ledgerlark
exec ./build/release/src/lib/ledgerlark "$@"
