#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when some are missing.
set -euo pipefail

# clang and its runtime build the fuzz targets (libclang-rt-14-dev, which holds libFuzzer, comes
# only as a recommendation of clang, so it is named here). ardour is the real host of the Ardour
# check (tools/ardour), which runs it under gdb.
packages=(cmake ninja-build g++ pkg-config juce-modules-source fst-dev libgtest-dev ccache
          xvfb xauth xsettingsd iproute2 util-linux fonts-dejavu-core clang libclang-rt-14-dev
          libcurl4-gnutls-dev openssl python3 ardour gdb)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
