#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing qelvane need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build pkg-config ccache
    # clang builds the sanitizer and fuzzing runs
    clang libclang-rt-14-dev
    # the framework and the libraries Debian's JUCE leaves to the system
    juce-modules-source
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
    # saved states are parsed with expat
    libexpat1-dev
    # headphones 3-D: SOFA files of measured head responses (and the default
    # set, a dummy head), and FFTs for the convolutions
    libmysofa-dev libmysofa1 libmysofa-utils libfftw3-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev
    # headless end-to-end runs: display, audio server, real hosts
    xvfb xdotool x11-utils x11-xserver-utils imagemagick fonts-dejavu-core python3
    # SOFA files of head responses made for the tests (dense sets, loud sets)
    python3-netcdf4
    jackd2 jalv lilv-utils liblilv-dev
    # a real DAW, headless
    ardour
    # the Debian package: icons drawn from the SVG, and the checks of what it installs
    librsvg2-bin dpkg-dev lintian appstream desktop-file-utils man-db
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
