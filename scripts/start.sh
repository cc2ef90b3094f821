#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application
# (inside a virtual X display when there is no display).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
exe="${QAVO_BUILD_DIR:-$here/build}/qavo-ecommerce-toolbox"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display found: starting inside Xvfb."
  exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$exe"
fi
exec "$exe"
