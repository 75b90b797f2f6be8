#!/usr/bin/env bash
# scripts/run-demo.sh on a built tree as a new user without a screen or a sound card runs
# it: no DISPLAY, and OpenAL's output one that cannot open. The demo must come up on the
# script's own X server, play to OpenAL's null output, end at the stop named by MODE with
# its closing lines and status 0, and leave no X server behind.
#
#   run_demo_test.sh BUILD_DIR group-interrupt|script-terminate
#     group-interrupt:  SIGINT to the script's process group, as a terminal's Ctrl+C
#     script-terminate: SIGTERM to the script alone, as a service manager's stop
# The demo's start and its end after the stop each have the tests' engine-run time limit,
# the tree's QV_ENGINE_RUN_SECONDS.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(realpath "$1")"
mode="$2"
limit="$(sed -n 's/^QV_ENGINE_RUN_SECONDS:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)"
[ -n "$limit" ] || { echo "FAIL: $build/CMakeCache.txt names no QV_ENGINE_RUN_SECONDS"; exit 1; }
work="$(mktemp -d)"
script_pid=""
cleanup() {
  [ -n "$script_pid" ] && kill -KILL -- "-$script_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- output of run-demo.sh"
  cat "$work/out"
  exit 1
}
# Waits up to $1 seconds (of the clock, however busy the machine) for the command after it
# to succeed.
within() {
  local end=$((SECONDS + $1))
  shift
  while [ "$SECONDS" -lt "$end" ]; do "$@" && return 0; sleep 0.1; done
  "$@"
}
has() { grep -qF -- "$1" "$work/out"; }
script_alive() { kill -0 "$script_pid" 2>/dev/null; }
chimed_or_ended() { has "first chime" || ! script_alive; }

# ALSA is OpenAL's output here, its device one that does not exist: the machine without a
# sound card, wherever ALSA itself loads.
printf 'drivers = alsa\n[alsa]\ndevice = qv-no-such-device\n' >"$work/alsoft.conf"
mkdir -p "$work/home" "$work/tmp"
lavapipe=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
[ -e "$lavapipe" ] && export VK_ICD_FILENAMES="$lavapipe"
# The engine runs outside the engine-run harness, without the preload that lets the leak
# check's suppressions name the Vulkan driver; leaks are the engine-run tests' to find.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# A job of its own (set -m): its own process group, and SIGINT not ignored in it as it is
# in a script's plain background jobs.
set -m
env -u DISPLAY -u WAYLAND_DISPLAY -u ALSOFT_DRIVERS -u XDG_RUNTIME_DIR -u QV_MESSAGE_BOX \
  HOME="$work/home" XDG_DATA_HOME="$work/home/data" TMPDIR="$work/tmp" ALSOFT_CONF="$work/alsoft.conf" \
  QV_BUILD_DIR="$build" bash "$root/scripts/run-demo.sh" >"$work/out" 2>&1 </dev/null &
script_pid=$!
set +m

within "$limit" chimed_or_ended
if ! has "first chime"; then
  script_alive && fail "the demo did not chime within the engine-run time limit of $limit s"
  fail "run-demo.sh ended before the demo chimed"
fi
case "$mode" in
  group-interrupt) kill -INT -- "-$script_pid" ;;
  script-terminate) kill -TERM "$script_pid" ;;
  *) fail "unknown mode $mode" ;;
esac
within "$limit" eval '! script_alive' ||
  fail "run-demo.sh did not end within the engine-run time limit of $limit s after the $mode"
wait "$script_pid"
status=$?
script_pid=""

[ "$status" -eq 0 ] || fail "run-demo.sh ended with status $status"
has "run-demo: no sound device: playing to OpenAL's null output" || fail "no line on the null output"
has ": 5 orbiters" || fail "no scene line"
has "Demo scene closed after" || fail "no closing line of the scene"
has "Quorvantis has completed." || fail "no closing line of the engine"
has "MESSAGE BOX" && fail "a message box was shown"
# Every process the script started named its private folder (Xvfb its cookie file).
left="$(pgrep -f -- "$work/tmp")" && fail "left running: $(ps -o pid=,args= -p "$(echo $left | tr ' ' ,)")"
[ -z "$(ls -A "$work/tmp")" ] || fail "the script left its files: $(ls -A "$work/tmp")"
echo "run-demo.sh ended at the $mode with status 0"
