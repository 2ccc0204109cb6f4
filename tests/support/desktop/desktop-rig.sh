#!/usr/bin/env bash
# Runs one desktop test program on a display of its own: a private session bus
# (dbus-run-session), Xvfb with the given screen, the openbox window manager and
# a throw-away HOME. GDK_SCALE gives the integer scale.
#   desktop-rig.sh WIDTHxHEIGHT SCALE program [args...]
set -euo pipefail
screen=$1 scale=$2
shift 2

# The throw-away HOME comes first, so that every child (the bus and what it
# starts, Xvfb, openbox, the program) writes its caches there, never into the
# caller's HOME.
if [[ -z "${LL_DESKTOP_RIG_WORK:-}" ]]; then
  LL_DESKTOP_RIG_WORK=$(mktemp -d /tmp/ll-desktop-XXXXXX)
  export LL_DESKTOP_RIG_WORK
  export HOME="$LL_DESKTOP_RIG_WORK/home"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  export XDG_RUNTIME_DIR="$LL_DESKTOP_RIG_WORK/run"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 0700 "$XDG_RUNTIME_DIR"
  exec dbus-run-session -- "$0" "$screen" "$scale" "$@"
fi

work=$LL_DESKTOP_RIG_WORK
xvfb_pid="" wm_pid=""
cleanup() {
  [[ -n "$wm_pid" ]] && kill "$wm_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# -displayfd: the server picks a free display and writes its number.
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 200); do [[ -s "$work/display" ]] && break; sleep 0.05; done
[[ -s "$work/display" ]] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 1 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done

export GDK_BACKEND=x11 GDK_SCALE="$scale" NO_AT_BRIDGE=1
export LL_FAKE_WATCHER="$(dirname "$(readlink -f "$0")")/fake_watcher.py"
# GTK, fontconfig and WebKit keep process-lifetime allocations; those are not
# this program's leaks.
export LSAN_OPTIONS="suppressions=$(dirname "$(readlink -f "$0")")/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
"$@"
