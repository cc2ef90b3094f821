#!/usr/bin/env bash
# Runs a page benchmark against a built executable, under a virtual display:
#   bash bench/page/run.sh [build-dir] [byte-transfer|large-database|large-save|load-latency|page-phases|upload-transport]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build_dir="$(cd "${1:-$root/build}" && pwd)"
bench="${2:-byte-transfer}"
export QAVO_EXE="$build_dir/qavo-ecommerce-toolbox"
export BENCH_BUILD_DIR="$build_dir"
[[ -d "$root/tests/e2e/node_modules/webdriverio" ]] || (cd "$root/tests/e2e" && npm ci --no-audit --no-fund >/dev/null)
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node "$here/bench_${bench//-/_}.mjs"
