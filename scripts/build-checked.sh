#!/usr/bin/env bash
# The checked build (build-checked/): clang with AddressSanitizer and
# UndefinedBehaviorSanitizer, host only (no interface build), holding the
# C++ tests and the libFuzzer targets. Any sanitizer report ends the program.
#   scripts/build-checked.sh        tests and fuzz targets
#   scripts/build-checked.sh fuzz   fuzz targets only
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${QAVO_CHECKED_BUILD_DIR:-$here/build-checked}"
CC=clang CXX=clang++ cmake -S "$here" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQAVO_SANITIZE=address,undefined -DQAVO_FUZZ=ON -DQAVO_BUILD_UI=OFF -DQAVO_BUILD_BENCH=OFF >/dev/null
if [[ "${1:-}" == fuzz ]]; then
  targets=()
  for src in "$here"/tests/fuzz/*.cpp; do
    name="$(basename "$src" .cpp)"; [[ "$name" == fuzz_support ]] || targets+=(--target "fuzz_$name")
  done
  cmake --build "$build_dir" -j"$(nproc)" "${targets[@]}"
else
  cmake --build "$build_dir" -j"$(nproc)"
fi
