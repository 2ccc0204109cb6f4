#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Ledgerlark need.
# Safe to run again: packages already present are left alone and nothing else is fetched.
# Then makes sure of Node 20.19 or newer and installs the pages' npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libsqlite3-dev sqlite3
  libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libsimdjson-dev
  libspdlog-dev libfmt-dev
  libpcre2-dev
  libxxhash-dev
  libsecret-1-dev
  libcpp-httplib-dev libmicrohttpd-dev
  clang-16 libclang-rt-16-dev
  libbrotli-dev brotli
  libzstd-dev
  libnotify-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev libxtst-dev
  fonts-noto-cjk fonts-noto-color-emoji
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  dbus dbus-x11 gnome-keyring libsecret-tools python3-dbusmock
  xvfb openbox x11-utils python3-gi xdg-user-dirs chromium chromium-driver
  desktop-file-utils
  curl jq
)

# One dpkg-query for the whole list (one per package took seconds): it prints the
# packages it knows, so whatever is not listed as installed is missing.
declare -A installed=()
while read -r name state; do
  [[ $state == "install ok installed" ]] && installed[${name%%:*}]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  [[ -n ${installed[$p]:-} ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# --- Node for the pages -------------------------------------------------------
# Vite 8 and Tailwind 4 need Node 20.19 or newer (under Node 18 npm silently skips
# their native parts). A new enough node already on PATH is kept; otherwise
# Debian's nodejs (and npm only when no npm command exists: some images carry a
# nodejs of their own that conflicts with Debian's npm) and then a current Node
# from the npm registry's `node` package.
NODE_MIN="20.19.0"

node_new_enough() {
  command -v node >/dev/null 2>&1 || return 1
  local have
  have=$(node -p 'process.versions.node' 2>/dev/null) || return 1
  [[ "$(printf '%s\n%s\n' "$NODE_MIN" "$have" | sort -V | head -n1)" == "$NODE_MIN" ]]
}

if ! node_new_enough; then
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  want=()
  command -v node >/dev/null 2>&1 || want+=(nodejs)
  command -v npm >/dev/null 2>&1 || want+=(npm)
  if ((${#want[@]})); then
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${want[@]}"
  fi
  $SUDO npm install -g --no-audit --no-fund node@22
  hash -r
  if ! node_new_enough; then
    echo "install.sh: Node $NODE_MIN or newer is needed for the pages; found $(node --version 2>/dev/null || echo none)" >&2
    exit 1
  fi
fi

# --- the pages' packages --------------------------------------------------------
# `npm ci` only when the lock file changed since the last install (it removes and
# rewrites node_modules every time it runs).
LOCK_STAMP=pages/node_modules/.ledgerlark-lock.sha256
lock_sum=$(sha256sum pages/package-lock.json | cut -d' ' -f1)
if [[ ! -f "$LOCK_STAMP" || "$(cat "$LOCK_STAMP")" != "$lock_sum" ]]; then
  (cd pages && npm ci --no-audit --no-fund)
  echo "$lock_sum" >"$LOCK_STAMP"
fi
