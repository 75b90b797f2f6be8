#!/usr/bin/env bash
# Builds the engine and runs it on the bundled demo game.
#
# With a display (DISPLAY set) the engine runs there as a player would start it. Without
# one the script starts an X server of its own (Xvfb) for the run, and since nobody can
# see or close a message box there, the engine prints its boxes as log lines
# (QV_MESSAGE_BOX=log); when OpenAL cannot open a sound device, the demo plays to
# OpenAL's null output instead and the script says so.
#
# Ctrl+C or SIGTERM, to the script or to its process group, reaches the engine alone and
# once; the script waits for the engine to end, then stops its X server, and exits with
# the engine's status.
#
# QV_BUILD_DIR names a built tree to run (default: build/release, installed and built first).
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
# Paths under the repository are hashed relative to it, so clones in other folders share the
# cache; builds with debug information would otherwise hash their build folder's own path.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
if [ -z "${QV_BUILD_DIR:-}" ]; then
  bash scripts/install-deps.sh
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  # Only what the demo runs: the engine and the archives beside it (qvpack packs them).
  # The tests, fuzz drivers and benchmarks are the test command's.
  cmake --build build/release -j "$(nproc)" --target Quorvantis qv_games
  QV_BUILD_DIR=build/release
fi
build="$(realpath "$QV_BUILD_DIR")"
cd "$build"
if [ -n "${DISPLAY:-}" ]; then
  exec ./Quorvantis "$@"
fi

work="$(mktemp -d)"
xvfb_pid="" engine_pid=""
cleanup() {
  # Reached with the engine still running only when the script itself failed.
  if [ -n "$engine_pid" ] && kill -TERM "$engine_pid" 2>/dev/null; then wait "$engine_pid" || true; fi
  if [ -n "$xvfb_pid" ] && kill -TERM "$xvfb_pid" 2>/dev/null; then wait "$xvfb_pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Started as jobs of their own (set -m): their own process groups, so a signal to the
# script's group (a terminal's Ctrl+C) reaches neither the X server, which would vanish
# under the engine, nor the engine, which hears it from the script once; and SIGINT is not
# ignored in them as it is in a script's plain background jobs.
set -m

# The server accepts only clients holding its cookie, as xvfb-run's does.
cookie="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
: >"$work/server.auth"
xauth -q -f "$work/server.auth" add :0 . "$cookie"
exec 3>"$work/display"
Xvfb -displayfd 3 -auth "$work/server.auth" -screen 0 1280x720x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
# The server writes its display number, then the newline on its own.
for _ in $(seq 300); do
  [ "$(wc -l <"$work/display")" -ge 1 ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
number="$(head -n 1 "$work/display")"
if [ -z "$number" ]; then
  echo "run-demo: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number" XAUTHORITY="$work/client.auth"
: >"$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$work}"
export QV_MESSAGE_BOX=log
if ! "$build/tools/qvaudioprobe" 2>/dev/null; then
  echo "run-demo: no sound device: playing to OpenAL's null output"
  export ALSOFT_DRIVERS=null
fi

./Quorvantis "$@" &
engine_pid=$!
set +m
trap 'kill -INT "$engine_pid" 2>/dev/null || true' INT
trap 'kill -TERM "$engine_pid" 2>/dev/null || true' TERM

# A signal the script traps ends a wait early: wait again until the engine has ended; the
# last wait gives its status, which bash keeps once it has reaped the process.
status=0
while :; do
  wait "$engine_pid" && status=0 || status=$?
  kill -0 "$engine_pid" 2>/dev/null && continue
  wait "$engine_pid" && status=0 || status=$?
  break
done
engine_pid=""
exit "$status"
