#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
# host tests (CTest), interface tests (Vitest), end-to-end tests.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh" || exit 1
"$here/scripts/build.sh" || exit 1
build_dir="${QAVO_BUILD_DIR:-$here/build}"
status=0

echo "== Interface tests (Vitest)"
(cd "$here/ui" && npx vitest run) || status=1

if [[ -x "$here/tests/e2e/run.sh" ]]; then
  echo "== End-to-end tests"
  "$here/tests/e2e/run.sh" "$build_dir" || status=1
fi

echo "== Host tests (CTest)"
(cd "$build_dir" && ctest --output-on-failure -j"$(nproc)") || status=1
exit $status
