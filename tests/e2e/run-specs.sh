#!/usr/bin/env bash
# Runs the given spec files one by one (called by run.sh inside the virtual
# display). The dialog specs type into real GTK windows, whose timing under a
# loaded virtual display can drop a key: a failing file is run once more, and
# only a second failure counts.
set -uo pipefail
# A spec file that hangs is stopped after 10 minutes (the longest takes about
# three on a loaded machine) and counts as failed.
run_spec() { timeout --kill-after=20 600 node --test --test-concurrency=1 "$1"; }
failed=()
retried=()
for spec in "$@"; do
  if ! run_spec "$spec"; then
    echo "# retrying $spec once"
    retried+=("$(basename "$spec")")
    run_spec "$spec" || failed+=("$(basename "$spec")")
  fi
done
echo "# end-to-end spec files: $#, retried: ${#retried[@]}${retried[*]:+ (${retried[*]})}, failed twice: ${#failed[@]}${failed[*]:+ (${failed[*]})}"
((${#failed[@]} == 0))
