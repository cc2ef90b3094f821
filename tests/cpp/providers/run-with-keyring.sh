#!/bin/sh
# Runs the keyring tests of a test program against a real Secret Service: a
# private D-Bus session with gnome-keyring, its login keyring created and
# unlocked with a test password in a throw-away home folder.
# Usage: run-with-keyring.sh TEST_PROGRAM [gtest arguments...]
set -eu
prog="$1"
shift
for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing" >&2; exit 1; }
done

scratch="$(mktemp -d /tmp/qavo-keyring.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -m 700 "$scratch/runtime" "$scratch/home"

HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/home/.local/share" \
XDG_CONFIG_HOME="$scratch/home/.config" QAVO_KEYRING_TESTS=1 \
dbus-run-session -- sh -c '
  set -eu
  # Creates the login keyring with this password and unlocks it.
  printf "%s" "qavo-test-password" |
    gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  daemon=$!
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then echo "gnome-keyring did not start" >&2; kill "$daemon" 2>/dev/null; exit 1; fi
    sleep 0.1
  done
  prog="$1"; shift
  set +e
  "$prog" --gtest_filter="KeyringStore*" "$@"
  status=$?
  # This one stops the daemon for a while, in a process of its own.
  QAVO_KEYRING_DAEMON_PID=$daemon "$prog" --gtest_filter="KeyringStopped*" "$@" || status=1
  kill -CONT "$daemon" 2>/dev/null
  # This one locks the keyring: last, in a process of its own.
  "$prog" --gtest_filter="KeyringLocked*" "$@" || status=1
  kill "$daemon" 2>/dev/null
  wait "$daemon" 2>/dev/null
  exit $status
' sh "$prog" "$@"
