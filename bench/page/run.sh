#!/usr/bin/env bash
# Runs the page benchmarks against a built executable, under a virtual display:
#   bash bench/page/run.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build_dir="$(cd "${1:-$root/build}" && pwd)"
export QAVO_EXE="$build_dir/qavo-ecommerce-toolbox"
[[ -d "$root/tests/e2e/node_modules/webdriverio" ]] || (cd "$root/tests/e2e" && npm ci --no-audit --no-fund >/dev/null)
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node "$here/bench_byte_transfer.mjs"
