#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Ledgerlark need.
# Safe to run again: packages already present are left alone and nothing else is fetched.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libsqlite3-dev sqlite3
  libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libsimdjson-dev
  libspdlog-dev libfmt-dev
  libpcre2-dev
  libsecret-1-dev
  libcpp-httplib-dev
  libbrotli-dev brotli
  libnotify-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev
  fonts-noto-cjk fonts-noto-color-emoji
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  dbus dbus-x11 gnome-keyring libsecret-tools python3-dbusmock
  xvfb chromium chromium-driver
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
