#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: end-to-end tests,
# interface tests (Vitest), host tests (CTest), the host tests once more
# under AddressSanitizer + UBSan (build-checked/) and a replay of every fuzz
# corpus. The output ends with the summary of each runner.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh" || exit 1
"$here/scripts/build.sh" || exit 1
build_dir="${QAVO_BUILD_DIR:-$here/build}"
checked_dir="${QAVO_CHECKED_BUILD_DIR:-$here/build-checked}"
# Any sanitizer report fails the test that caused it.
checked_asan="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
checked_lsan="suppressions=$here/tests/sanitizer/lsan.supp:print_suppressions=0"
checked_ubsan="halt_on_error=1:print_stacktrace=1"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
status=0
strip_colours() { sed -e 's/\x1b\[[0-9;]*[A-Za-z]//g'; }

if [[ -x "$here/tests/e2e/run.sh" ]]; then
  echo "== End-to-end tests"
  "$here/tests/e2e/run.sh" "$build_dir" 2>&1 | tee "$logs/e2e.log"
  [[ ${PIPESTATUS[0]} -eq 0 ]] || status=1
fi

echo "== Interface tests (Vitest)"
(cd "$here/ui" && npx vitest run) 2>&1 | tee "$logs/vitest.log"
[[ ${PIPESTATUS[0]} -eq 0 ]] || status=1

echo "== Host tests (CTest)"
(cd "$build_dir" && ctest --output-on-failure -j"$(nproc)") 2>&1 | tee "$logs/ctest.log"
[[ ${PIPESTATUS[0]} -eq 0 ]] || status=1

echo "== Host tests under AddressSanitizer + UBSan (CTest, build-checked)"
checked_start=$(date +%s)
if "$here/scripts/build-checked.sh" >"$logs/checked-build.log" 2>&1; then
  (cd "$checked_dir" && ASAN_OPTIONS="$checked_asan" LSAN_OPTIONS="$checked_lsan" UBSAN_OPTIONS="$checked_ubsan" \
    ctest --output-on-failure -j"$(nproc)") 2>&1 | tee "$logs/ctest-checked.log"
  [[ ${PIPESTATUS[0]} -eq 0 ]] || status=1
  echo "== Fuzz corpora replay"
  "$here/scripts/fuzz.sh" --replay || status=1
else
  tail -40 "$logs/checked-build.log"; echo "the checked build failed"; status=1
fi
echo "(checked build, sanitized tests and replay: $(( $(date +%s) - checked_start )) s)"

echo
if [[ -x "$here/tests/e2e/run.sh" ]]; then
  echo "== Summary: end-to-end"
  strip_colours <"$logs/e2e.log" | grep -E '^# end-to-end spec files: ' || echo "no end-to-end summary (the runner did not finish)"
fi
echo "== Summary: Vitest"
strip_colours <"$logs/vitest.log" | grep -E '^ *(Test Files|Tests|Errors|Start at|Duration) ' || echo "no Vitest summary (the runner did not finish)"
echo "== Summary: CTest"
strip_colours <"$logs/ctest.log" | sed -n '/tests passed/,$p' | grep -v '^Errors while running CTest' || echo "no CTest summary (the runner did not finish)"
echo "== Summary: CTest under AddressSanitizer + UBSan"
strip_colours <"$logs/ctest-checked.log" 2>/dev/null | sed -n '/tests passed/,$p' | grep -v '^Errors while running CTest' || echo "no sanitized CTest summary (the runner did not finish)"
exit $status
