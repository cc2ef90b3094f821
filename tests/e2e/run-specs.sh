#!/usr/bin/env bash
# Runs the given spec files one by one (called by run.sh inside the virtual
# display). The dialog specs type into real GTK windows, whose timing under a
# loaded virtual display can drop a key: a failing file is run once more, and
# only a second failure counts.
set -uo pipefail
failed=()
retried=()
for spec in "$@"; do
  if ! node --test --test-concurrency=1 "$spec"; then
    echo "# retrying $spec once"
    retried+=("$(basename "$spec")")
    node --test --test-concurrency=1 "$spec" || failed+=("$(basename "$spec")")
  fi
done
echo "# end-to-end spec files: $#, retried: ${#retried[@]}${retried[*]:+ (${retried[*]})}, failed twice: ${#failed[@]}${failed[*]:+ (${failed[*]})}"
((${#failed[@]} == 0))
