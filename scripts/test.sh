#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: end-to-end tests,
# interface tests (Vitest) and host tests (CTest). The output ends with the
# summary of each runner.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh" || exit 1
"$here/scripts/build.sh" || exit 1
build_dir="${QAVO_BUILD_DIR:-$here/build}"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
status=0
strip_colours() { sed -e 's/\x1b\[[0-9;]*[A-Za-z]//g'; }

if [[ -x "$here/tests/e2e/run.sh" ]]; then
  echo "== End-to-end tests"
  "$here/tests/e2e/run.sh" "$build_dir" || status=1
fi

echo "== Interface tests (Vitest)"
(cd "$here/ui" && npx vitest run) 2>&1 | tee "$logs/vitest.log"
[[ ${PIPESTATUS[0]} -eq 0 ]] || status=1

echo "== Host tests (CTest)"
(cd "$build_dir" && ctest --output-on-failure -j"$(nproc)") 2>&1 | tee "$logs/ctest.log"
[[ ${PIPESTATUS[0]} -eq 0 ]] || status=1

echo
echo "== Summary: Vitest"
strip_colours <"$logs/vitest.log" | grep -E '^ *(Test Files|Tests|Errors|Start at|Duration) ' || echo "no Vitest summary (the runner did not finish)"
echo "== Summary: CTest"
strip_colours <"$logs/ctest.log" | sed -n '/tests passed/,$p' | grep -v '^Errors while running CTest' || echo "no CTest summary (the runner did not finish)"
exit $status
