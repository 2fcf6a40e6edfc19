#!/usr/bin/env bash
# Builds both plug-ins in Release and installs them into ~/.vst3 and ~/.vst.
set -euo pipefail
cd "$(dirname "$0")"

./tools/deps.sh

export CCACHE_SLOPPINESS=time_macros
export CCACHE_BASEDIR="$PWD"
# A clone in another folder (CI) reuses what an earlier build cached.
export CCACHE_NOHASHDIR=1

build_dir=build/release
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_LTO=ON
cmake --build "$build_dir" --target Velmora_VST3 Velmora_VST

artefacts="$build_dir/Velmora_artefacts/Release"
mkdir -p ~/.vst3 ~/.vst
rm -rf ~/.vst3/Velmora.vst3
cp -r "$artefacts/VST3/Velmora.vst3" ~/.vst3/
cp "$artefacts/VST/Velmora.so" ~/.vst/

echo "Installed ~/.vst3/Velmora.vst3 and ~/.vst/Velmora.so"
