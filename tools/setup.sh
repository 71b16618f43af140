#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with.
# Only what is missing is installed, so running it again costs nothing.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  libicu-dev libcurl4-openssl-dev libxml2-dev libzip-dev
  binutils-mingw-w64-x86-64        # windres and ld build the language libraries
  # run: capture, AVI, MPEG-4 compressor and player; pango draws the test picture's clock
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-x
  fonts-dejavu-core
  qt6-translations-l10n            # Qt's own dialogs (the folder browser) in the window's language
  # tests read the written files with ffprobe; the end-to-end update test runs the recorder on
  # its own X display and answers its questions with xdotool
  ffmpeg xvfb xdotool
  # the window tests run a real window manager and notification area on their X server; the
  # preview gives its X window a black background through xcb
  openbox trayer libxcb1-dev
  # the player's chain is tested through a real sound server (a null output is enough)
  pulseaudio pulseaudio-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
