#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it on the bundled example project.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target tessavar
# Without arguments the window opens with the bundled example project loaded.
(($#)) || set -- examples/regression.tvp
exec build/tessavar "$@"
