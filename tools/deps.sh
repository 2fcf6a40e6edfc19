#!/usr/bin/env bash
# Installs the Debian packages that are missing, of one of two lists:
#   deps.sh          what building and installing the plug-ins needs (build.sh)
#   deps.sh --tests  that and everything the tests, the Ardour check and the fuzzing need (test.sh)
set -euo pipefail

# The Release plug-ins: Debian's JUCE (which pulls in the X11, freetype, ALSA, GTK, png and jpeg
# development packages its modules build against), the VST2 API headers, and libcurl, which the
# update check links (CMakeLists.txt asks for it by name). The pictures come from Resources/, so
# no X server and no font are needed to build.
build_packages=(cmake ninja-build g++ pkg-config juce-modules-source fst-dev libcurl4-gnutls-dev ccache)

# The tests run in network namespaces of their own (iproute2, util-linux's unshare) on Xvfb
# displays that announce a theme name (xsettingsd); the labels' font test needs a monospaced
# face installed (DejaVu Sans Mono); the HTTPS tests make their certificates with openssl and
# serve them with python3, which also reads the Ardour check's results. clang and its runtime
# build the fuzz targets (libclang-rt-14-dev, which holds libFuzzer, comes only as a
# recommendation of clang, so it is named here). ardour is the real host of the Ardour check
# (tools/ardour), which runs it under gdb.
test_packages=(libgtest-dev xvfb xauth xsettingsd iproute2 util-linux fonts-dejavu-core clang
               libclang-rt-14-dev openssl python3 ardour gdb)

packages=("${build_packages[@]}")
case ${1:-} in
    "") ;;
    --tests) packages+=("${test_packages[@]}") ;;
    *) echo "usage: tools/deps.sh [--tests]" >&2; exit 2 ;;
esac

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
