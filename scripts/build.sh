#!/usr/bin/env bash
# Configures and builds the host (which builds and embeds the interface).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${QAVO_BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build_dir" -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
