#!/usr/bin/env bash
# Installs the Debian packages the engine builds, runs and tests with.
# Does nothing when every package is already present, so repeated runs are quick.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ clang lld ccache pkg-config
  libsdl2-dev liblua5.4-dev libopenal-dev libopusfile-dev libopus-dev libogg-dev
  libchipmunk-dev libfreetype-dev libjsoncpp-dev liblz4-dev
  libvulkan-dev libvulkan-volk-dev glslc spirv-tools libspirv-cross-c-shared-dev libpng-dev
  libgtest-dev libgmock-dev libbenchmark-dev libx11-dev zlib1g-dev libmimalloc-dev
  # run and test headless
  mesa-vulkan-drivers vulkan-validationlayers xvfb xauth x11-utils
  opus-tools fonts-dejavu-core xdotool
  # a real input method for the keyboard tests: keys must reach the game past it
  ibus ibus-libpinyin
  # the text re-layout benchmark's paragraph of Chinese is set in Noto Sans CJK
  fonts-noto-cjk
  # the X server's own fonts: without them SDL cannot show a message box under Xvfb
  xfonts-base
  # the demo's picture (scripts/screenshot.sh): xwd, and netpbm to make a PNG of it
  x11-apps netpbm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
