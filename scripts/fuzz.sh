#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UBSan) in
# build-checked/ and runs them.
#   scripts/fuzz.sh                  every target, 60 s each
#   scripts/fuzz.sh <target> [secs]  one target ("base64", "dispatch", ...)
#   scripts/fuzz.sh all [secs]       every target, secs each
#   QAVO_FUZZ_RUNS=N            stop each run after N inputs as well
#   scripts/fuzz.sh --replay         every seed corpus once (CI): no new
#                                    inputs, fails on any crash
# New inputs go to build-checked/fuzz-corpus/<target>/ (the seeds under
# tests/fuzz/corpus/ are only read); a crash is written to
# build-checked/fuzz-artifacts/ and the script fails.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${QAVO_CHECKED_BUILD_DIR:-$here/build-checked}"

"$here/scripts/build-checked.sh" fuzz >/dev/null || { echo "fuzz build failed" >&2; exit 1; }

targets=()
for src in "$here"/tests/fuzz/*.cpp; do
  name="$(basename "$src" .cpp)"
  [[ "$name" == fuzz_support ]] || targets+=("$name")
done

mode=run
seconds=60
case "${1:-all}" in
  --replay) mode=replay ;;
  all) seconds="${2:-60}" ;;
  *) targets=("$1"); seconds="${2:-60}" ;;
esac

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
status=0
for t in "${targets[@]}"; do
  bin="$build_dir/tests/fuzz/fuzz_$t"
  seeds="$here/tests/fuzz/corpus/$t"
  [[ -x "$bin" ]] || { echo "no fuzz target $t" >&2; status=1; continue; }
  mkdir -p "$build_dir/fuzz-artifacts"
  if [[ $mode == replay ]]; then
    files=("$seeds"/*)
    start=$(date +%s%N)
    if "$bin" -artifact_prefix="$build_dir/fuzz-artifacts/$t-" "${files[@]}" >"$build_dir/fuzz-$t.log" 2>&1; then
      printf 'fuzz %-12s replayed %4d inputs in %5d ms: ok\n' "$t" "${#files[@]}" $(( ($(date +%s%N) - start) / 1000000 ))
    else
      echo "fuzz $t: FAILED on its corpus (log: $build_dir/fuzz-$t.log)"; tail -30 "$build_dir/fuzz-$t.log"; status=1
    fi
  else
    work="$build_dir/fuzz-corpus/$t"
    mkdir -p "$work"
    echo "== fuzz $t for ${seconds}s"
    "$bin" -max_total_time="$seconds" -runs="${QAVO_FUZZ_RUNS:--1}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build_dir/fuzz-artifacts/$t-" "$work" "$seeds" 2>&1 | tee "$build_dir/fuzz-$t.log" |
      grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY|property failed|detail:)' 
    [[ ${PIPESTATUS[0]} -eq 0 ]] || { echo "fuzz $t: crash, see $build_dir/fuzz-$t.log"; status=1; }
  fi
done
exit $status
