#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with.
# Idempotent: packages that are already there are left alone.
# Installs without recommends, so every package a step needs is named here (groff's PDF output
# needs ghostscript's fonts; xvfb-run needs xauth).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libfmt-dev libtbb-dev libcli11-dev nlohmann-json3-dev libsleef-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  libimgui-dev libsdl2-dev libvulkan-dev mesa-vulkan-drivers
  fonts-jetbrains-mono fonts-font-awesome
  xvfb x11-apps xdotool imagemagick
  pandoc groff ghostscript xdg-utils
  xauth mmdebstrap
  libginac-dev libeigen3-dev
  libopenmpi-dev openmpi-bin
  libxbyak-dev
  python3 python3-numpy python3-sympy python3-sklearn r-base-core
  python3-dev pybind11-dev python3-pandas python3-pytest
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
