#!/usr/bin/env bash
# Makes sure what the build needs is installed (the cross toolchain, Wine, Xvfb, Media Foundation's
# decoders, the sound server the Wine sessions play to, NSIS for the installer), and with --tests also
# what the tests need: installs them with apt as root, otherwise prints the command to run and fails.
# The one list of the project's packages.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

packages=(cmake googletest g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
          wine wine32:i386 xvfb xauth gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386 nsis
          pulseaudio libboost1.81-dev)
if [ "${1:-}" = --tests ]; then
  # The native sanitizer build's clang is the one its preset names.
  clang=$(sed -n 's/.*"CMAKE_CXX_COMPILER": "clang++-\([0-9]*\)".*/\1/p' "$top/CMakePresets.json")
  [ -n "$clang" ] || { echo "ensure-packages: no clang++-N compiler in CMakePresets.json" >&2; exit 1; }
  packages+=(clang-$clang libclang-rt-$clang-dev sox lame flac vorbis-tools opus-tools chromium
             python3)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

install="dpkg --add-architecture i386 && apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}. Install them as root with:" >&2
  echo "  sudo sh -c '$install'" >&2
  exit 1
fi
echo "Installing ${missing[*]}"
dpkg --add-architecture i386
apt-get update -q
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
