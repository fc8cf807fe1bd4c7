#!/usr/bin/env bash
# Builds the release app and service with every whisper.cpp kernel variant
# and makes the Debian packages kelvora-desktop and kelvora-server in
# build/packages, with kelvora-model-tiny, the real speech model. One line
# per step; the whole output goes to a log file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/lib/steps.sh
source scripts/lib/whisper-progress.sh
steps_begin package
step "Installing Debian packages" scripts/install-deps.sh
step "Installing npm packages" scripts/npm-deps.sh
step --progress whisper_progress "Building whisper.cpp (14 kernel sets)" \
  third_party/whisper/build-whisper.sh build/deps/whisper-portable /usr/bin/cc /usr/bin/c++ portable
# kelvora-model-tiny carries the real model, checked when it is made: fetched
# (or made from the hub's checkpoint) into models/ once. The app itself is
# built without one.
step "Getting the speech model" models/download-tiny.sh
step "Configuring the release build" cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release \
  -DKELVORA_TESTS=OFF -DKELVORA_BENCH=OFF -DKELVORA_ALLOW_TEST_MODEL=ON
step "Building the app and the service" cmake --build build/release -j"$(nproc)"
step "Making and checking the packages" scripts/check-packages.sh build/release
rm -rf build/packages
mkdir -p build/packages
cp build/release/packages/*.deb build/packages/
steps_note "Packages (install with: sudo apt install ./build/packages/<file>):"
for deb in build/packages/*.deb; do steps_note "  $deb"; done
