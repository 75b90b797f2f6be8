#!/usr/bin/env bash
# Takes a picture of the bundled demo game as PNG: runs the built engine on a private
# Xvfb screen, waits until the demo's scene has been drawing for a while, grabs its
# window from the X server (xwd), converts it (netpbm) and ends the game as a player
# closing the window would.
#
#   bash scripts/screenshot.sh [OUT.png]     # default docs/demo.png
#
# QV_BUILD_DIR names a build folder that holds Quorvantis and the demo's archive (default:
# build/release, built first as scripts/run-demo.sh builds it); QV_SHOT_DELAY is the time
# in seconds the scene runs before the picture (default 2); QV_SHOT_WAIT the longest time in
# seconds it waits for the X server and the demo's scene to start (default 120).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$root/docs/demo.png}")"
delay="${QV_SHOT_DELAY:-2}"
wait_seconds="${QV_SHOT_WAIT:-120}"
title="Quorvantis Demo 1.0"

if [ -z "${QV_BUILD_DIR:-}" ]; then
  bash "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$root/build/release" -j "$(nproc)" --target Quorvantis qv_games >/dev/null
  QV_BUILD_DIR="$root/build/release"
fi
build="$(realpath "$QV_BUILD_DIR")"
for tool in Xvfb xwd xwdtopnm pnmcut pnmtopng xwininfo; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (bash scripts/install-deps.sh)" >&2; exit 1; }
done

work="$(mktemp -d)"
xvfb_pid="" engine_pid=""
cleanup() {
  [ -n "$engine_pid" ] && kill -TERM "$engine_pid" 2>/dev/null && wait "$engine_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The waits end at events (a line written, a window shown, a process gone) or, on a machine
# too busy to get there, at one deadline of the clock.
deadline=$((SECONDS + wait_seconds))
in_time() { [ "$SECONDS" -lt "$deadline" ]; }
xvfb_alive() { kill -0 "$xvfb_pid" 2>/dev/null; }

# A screen of its own, so nothing else on it is in the picture and any display is left alone.
exec 3>"$work/display"
# -noreset: the server would reset once xwininfo below leaves, dropping the engine if it
# connected meanwhile.
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
# The server writes its display number, then the newline on its own; the engine starts once
# the server has answered a client.
while [ "$(wc -l <"$work/display")" -lt 1 ] && xvfb_alive && in_time; do sleep 0.1; done
if [ "$(wc -l <"$work/display")" -lt 1 ]; then
  xvfb_alive && echo "screenshot: Xvfb wrote no display number within $wait_seconds s" >&2 ||
    echo "screenshot: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
until xwininfo -root >/dev/null 2>&1; do
  if ! xvfb_alive || ! in_time; then
    echo "screenshot: Xvfb on $DISPLAY took no connection within $wait_seconds s" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  sleep 0.1
done

mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
lavapipe=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
[ -e "$lavapipe" ] && [ -z "${VK_ICD_FILENAMES:-}" ] && export VK_ICD_FILENAMES="$lavapipe"
(cd "$build" && HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_RUNTIME_DIR="$work/runtime" \
   SDL_VIDEODRIVER=x11 ALSOFT_DRIVERS=null QV_MESSAGE_BOX=log exec ./Quorvantis) >"$work/engine.log" 2>&1 &
engine_pid=$!

# The demo prints its scene line once its start script is active; a slow (sanitized)
# build may take many seconds to get there.
while in_time; do
  grep -q ": 5 orbiters" "$work/engine.log" && xwininfo -name "$title" >/dev/null 2>&1 && break
  kill -0 "$engine_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q ": 5 orbiters" "$work/engine.log" || ! xwininfo -name "$title" >/dev/null 2>&1; then
  if kill -0 "$engine_pid" 2>/dev/null; then
    echo "screenshot: the demo did not start its scene within $wait_seconds s" >&2
  else
    echo "screenshot: the demo did not start its scene" >&2
  fi
  cat "$work/engine.log" >&2
  exit 1
fi
sleep "$delay"

# The screen's root window is grabbed and cut to the game's window: the window itself has
# a 32-bit visual whose pixels xwdtopnm reads in the wrong byte order.
geometry="$(xwininfo -name "$title")"
field() { echo "$geometry" | sed -n "s/^ *$1: *\([0-9-]*\).*/\1/p"; }
mkdir -p "$(dirname "$out")"
xwd -silent -root | xwdtopnm 2>/dev/null |
  pnmcut -left "$(field "Absolute upper-left X")" -top "$(field "Absolute upper-left Y")" \
         -width "$(field Width)" -height "$(field Height)" | pnmtopng > "$out.part"
mv "$out.part" "$out"
kill -TERM "$engine_pid"
wait "$engine_pid" || { echo "screenshot: the engine did not end cleanly" >&2; cat "$work/engine.log" >&2; exit 1; }
engine_pid=""
echo "screenshot: $out"
