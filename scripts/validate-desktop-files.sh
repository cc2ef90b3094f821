#!/usr/bin/env bash
# Checks the desktop entry and the AppStream metainfo with the distribution's
# own validators (packages desktop-file-utils and appstream).
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
for tool in desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (run scripts/install-deps.sh)" >&2; exit 1; }
done
status=0
# Hints (two main categories, for one) do not fail the validator; here they do.
report="$(desktop-file-validate "$here/data/qavo-ecommerce-toolbox.desktop" 2>&1)" || status=1
if [[ -n "$report" ]]; then
  echo "$report"
  status=1
fi
appstreamcli validate --no-net "$here/data/com.qavo.ecommerce-toolbox.metainfo.xml" || status=1
exit $status
