#!/usr/bin/env bash
# Installs what synthplay needs to build, play and test on Debian (run as root).
set -euo pipefail

# clang and its runtime libraries build the fuzz targets that .ci/run runs;
# MPFR is the tests' reference for the exact sin, cos and pow; python3-numpy
# serves the Python package's test.
packages=(g++ cmake make pkg-config libsdl2-dev libgsm1-dev libsndfile1-dev libsoxr-dev libcli11-dev libgtest-dev tmux
          libfftw3-dev libpng-dev libogg-dev help2man clang libclang-rt-14-dev libmpfr-dev python3-numpy)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
