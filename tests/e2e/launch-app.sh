#!/usr/bin/env bash
# Started by WebKitWebDriver as the "browser": gives the application its own
# data and home folders, turns automation on, makes GTK/GLib criticals fatal,
# and records the exit status.
#   launch-app.sh --qavo-home DIR --qavo-exit-file FILE [--qavo-no-webdriver] [driver args…]
# --qavo-no-webdriver starts it as a user would, without automation.
set -u
home="" exit_file="" webdriver=1
args=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --qavo-home) home="$2"; shift 2 ;;
    --qavo-exit-file) exit_file="$2"; shift 2 ;;
    --qavo-no-webdriver) webdriver=0; shift ;;
    *) args+=("$1"); shift ;;
  esac
done
if [[ -n "$home" ]]; then
  export HOME="$home"
  export XDG_DATA_HOME="$home/.local/share"
  export XDG_CACHE_HOME="$home/.cache"
  export XDG_CONFIG_HOME="$home/.config"
fi
if [[ $webdriver == 1 ]]; then export QAVO_WEBDRIVER=1; else unset QAVO_WEBDRIVER; fi
# A GTK or GLib critical ends the application, so the test that caused one fails.
export G_DEBUG="${G_DEBUG:+$G_DEBUG,}fatal-criticals"
"${QAVO_EXE:?QAVO_EXE names the executable}" "${args[@]}"
status=$?
[[ -n "$exit_file" ]] && echo "$status" > "$exit_file"
exit "$status"
