#!/usr/bin/env bash
# End-to-end tests of the real executable in the real engine:
#   tests/e2e/run.sh <build-dir> [spec files…]
# Runs under a virtual X display and a private D-Bus session; every test
# starts the application with its own temporary home and data folders.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build_dir="$(cd "${1:?usage: run.sh <build-dir> [specs…]}" && pwd)"
shift
export QAVO_EXE="$build_dir/qavo-ecommerce-toolbox"
export QAVO_E2E_ARTIFACTS="${QAVO_E2E_ARTIFACTS:-$build_dir/e2e-artifacts}"
[[ -x "$QAVO_EXE" ]] || { echo "missing executable: $QAVO_EXE" >&2; exit 1; }
command -v WebKitWebDriver >/dev/null || { echo "WebKitWebDriver missing (package webkit2gtk-driver)" >&2; exit 1; }
mkdir -p "$QAVO_E2E_ARTIFACTS"

cd "$here"
if [[ ! -d node_modules/webdriverio ]]; then
  npm ci --no-audit --no-fund >/dev/null
fi
specs=("$@")
[[ ${#specs[@]} -gt 0 ]] || specs=(specs/*.test.js)

# Each test file runs on its own, inside one virtual display and session bus
# (tests/e2e/run-specs.sh).
exec xvfb-run -a -s "-screen 0 1600x1000x24" \
  dbus-run-session -- bash "$here/run-specs.sh" "${specs[@]}"
