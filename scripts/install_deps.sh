#!/usr/bin/env bash
# Installs every Debian 12 package Veltra needs to build, test and benchmark; on macOS, the
# Homebrew formulas that hold the same libraries and tools.
# Idempotent: packages already present are left alone.
set -euo pipefail

if [ "$(uname -s)" = Darwin ]; then
  formulas=(cmake ninja ccache pkgconf qt qcoro nlohmann-json cpp-httplib openssl@3)
  missing=()
  for f in "${formulas[@]}"; do
    brew list --formula "$f" >/dev/null 2>&1 || missing+=("$f")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    brew install "${missing[@]}"
  fi
  exit 0
fi

packages=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6svg6 qt6-qpa-plugins
  qcoro-qt6-dev
  nlohmann-json3-dev
  libcpp-httplib-dev libssl-dev
  libgl-dev libxcb1-dev
  curl xvfb xdotool x11-apps imagemagick tint2
  fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
