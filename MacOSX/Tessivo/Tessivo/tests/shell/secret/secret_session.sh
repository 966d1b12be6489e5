#!/bin/sh
# Runs a program inside a private D-Bus session with an unlocked GNOME keyring, under a private
# HOME and XDG folders that are removed afterwards.
set -u
work=$(mktemp -d "${TMPDIR:-/tmp}/tessivo-secret-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT INT TERM
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_STATE_HOME="$HOME/.local/state"
export XDG_CACHE_HOME="$HOME/.cache" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
# A keyring with a password is stored encrypted: tests can look for secrets in the files.
dbus-run-session -- sh -c '
  eval "$(printf "%s" "tessivo-test-unlock" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || exit 1
  "$@"
  status=$?
  # The daemon leaves with the session bus; its control socket goes with the folder.
  exit $status
' sh "$@"
