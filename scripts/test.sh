#!/usr/bin/env bash
# Builds and runs every test: the core (plain and under ASan/UBSan), the Linux
# back end end to end, and the Windows build under Wine. Fails when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)

echo "== core and Linux back end"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs")

echo "== core under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSHELLWATCH_SANITIZE=ON -DSHELLWATCH_BACKEND=OFF
cmake --build build-asan -j"$jobs"
(cd build-asan && ctest --output-on-failure -j"$jobs")

echo "== Windows build under Wine"
SHELLWATCH_JOBS="$jobs" bash tests/windows/run-under-wine.sh
