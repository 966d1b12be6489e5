#!/usr/bin/env bash
# Removes what ./install.sh and the application laid out for this user: the install tree (what its
# manifest lists), the launcher entry and icon, the camera plug-in bundle's copy, the systemd user
# units (stopped and disabled first), the logs, caches and camera store. The settings and the
# imported backgrounds stay unless --purge. "./uninstall.sh --help" explains the options.
set -euo pipefail
cd "$(dirname "$0")"
tessivo_script=uninstall.sh
. tools/install/common.sh

usage() {
  cat <<'TEXT'
usage: ./uninstall.sh [--purge] [PREFIX]
Removes the Tessivo installed in PREFIX (default ~/.local/opt/tessivo) and what it laid out for
this user: the launcher entry and icon, ~/.local/lib/tessivo, its systemd user units (the
assistant's and every tessivo-loopback@ listener, stopped and disabled first), its logs
($XDG_STATE_HOME/Tessivo), caches ($XDG_CACHE_HOME/Tessivo) and camera store. PREFIX must hold
the install's manifest (share/tessivo/install-manifest.txt): only the files it lists are removed.
Kept unless --purge: the settings ($XDG_CONFIG_HOME/Tessivo, default ~/.config/Tessivo) and the
imported backgrounds ($XDG_DATA_HOME/Tessivo/custom_background, default ~/.local/share/...).
  --purge  removes those too, and the stored sign-in in the Secret Service
TEXT
}

purge=false
prefix=
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage; exit 0 ;;
    --purge) purge=true; shift ;;
    --) shift; break ;;
    -*) echo "uninstall.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *)
      [ -z "$prefix" ] || { echo "uninstall.sh: one PREFIX only" >&2; usage >&2; exit 2; }
      prefix=$1
      shift
      ;;
  esac
done
if [ $# -gt 0 ]; then
  [ -z "$prefix" ] && [ $# -eq 1 ] || { echo "uninstall.sh: one PREFIX only" >&2; usage >&2; exit 2; }
  prefix=$1
fi
[ -n "${HOME:-}" ] || tessivo_fail "HOME is not set"
prefix=$(tessivo_absolute "${prefix:-$HOME/.local/opt/tessivo}")
# Never a folder that is not our install: only a tree with our manifest is touched at all.
tessivo_has_manifest "$prefix" ||
  tessivo_fail "$prefix is no Tessivo install (no share/tessivo/install-manifest.txt starting \"$tessivo_manifest_header\"): nothing removed"
tessivo_refuse_running "$prefix"

config_home=$(tessivo_xdg "${XDG_CONFIG_HOME:-}" .config)
data_home=$(tessivo_xdg "${XDG_DATA_HOME:-}" .local/share)
state_home=$(tessivo_xdg "${XDG_STATE_HOME:-}" .local/state)
cache_home=$(tessivo_xdg "${XDG_CACHE_HOME:-}" .cache)
unit_dir=$config_home/systemd/user
bundle_copy=$HOME/.local/lib/tessivo
assistant=com.velmorainc.cmio.Zorvid.Assistant

# The units first: the listeners run the bundle's program, the assistant's socket would start it
# again. Where the user's service manager runs, it stops and disables them.
listeners=()
for unit in "$unit_dir"/*.wants/tessivo-loopback@*.service; do
  [ -e "$unit" ] || [ -L "$unit" ] || continue
  listeners+=("$(basename -- "$unit")")
done
manager=false
if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -S "$XDG_RUNTIME_DIR/systemd/private" ] && command -v systemctl >/dev/null; then
  manager=true
fi
if $manager; then
  echo "uninstall.sh: stopping and disabling the systemd user units"
  systemctl --user stop 'tessivo-loopback@*.service' >/dev/null 2>&1 || true
  for unit in "${listeners[@]}"; do systemctl --user disable --now "$unit" >/dev/null 2>&1 || true; done
  systemctl --user disable --now "$assistant.socket" >/dev/null 2>&1 || true
  systemctl --user stop "$assistant.service" >/dev/null 2>&1 || true
fi
# The unit files (the listeners' template and any instance of it), their enabling links and drop-ins.
for unit in "$unit_dir"/*.wants/tessivo-loopback@*.service "$unit_dir"/*.wants/"$assistant".socket \
  "$unit_dir"/tessivo-loopback@*.service "$unit_dir/$assistant.socket" "$unit_dir/$assistant.service" \
  "$unit_dir"/tessivo-loopback@*.service.d "$unit_dir/$assistant.socket.d" "$unit_dir/$assistant.service.d"; do
  if [ -L "$unit" ] || [ -f "$unit" ]; then rm -f -- "$unit"; elif [ -d "$unit" ]; then rm -rf -- "$unit"; fi
done
rmdir -- "$unit_dir"/*.wants 2>/dev/null || true
if $manager; then
  systemctl --user daemon-reload >/dev/null 2>&1 || true
  systemctl --user reset-failed 'tessivo-loopback@*.service' "$assistant.service" "$assistant.socket" >/dev/null 2>&1 || true
fi

# What still runs from the bundle's copy (the assistant started without a service manager, a
# listener started by hand) is asked to end, then made to.
mapfile -t running < <(tessivo_processes_in "$bundle_copy")
if ((${#running[@]})); then
  kill -TERM "${running[@]}" 2>/dev/null || true
  for _ in $(seq 50); do
    mapfile -t running < <(tessivo_processes_in "$bundle_copy")
    ((${#running[@]})) || break
    sleep 0.1
  done
  ((${#running[@]})) && kill -KILL "${running[@]}" 2>/dev/null || true
fi
rm -rf -- "$bundle_copy"
rmdir -- "$HOME/.local/lib" 2>/dev/null || true

# The launcher's links into this tree.
for file in "${tessivo_desktop_files[@]}"; do
  target=$data_home/$file
  [ -L "$target" ] && [ "$(readlink -- "$target")" = "$prefix/share/$file" ] || continue
  rm -f -- "$target"
  # The folders the install made for it, once empty; the data folder itself stays.
  folder=$(dirname -- "$target")
  while [ "$folder" != "$data_home" ] && [ "$folder" != / ] && rmdir -- "$folder" 2>/dev/null; do
    folder=$(dirname -- "$folder")
  done
done
if command -v update-desktop-database >/dev/null && [ -d "$data_home/applications" ]; then
  update-desktop-database -q "$data_home/applications" || true
fi

# The tree, and what an update cut short left beside it.
echo "uninstall.sh: removing $prefix"
tessivo_remove_tree_files "$prefix"
for left in "$(dirname -- "$prefix")/.$(basename -- "$prefix").update-"*; do
  if [ -d "$left" ] && [ ! -L "$left" ]; then rm -rf -- "$left"; fi
done
[ ! -e "$prefix" ] || echo "uninstall.sh: kept in $prefix what its manifest does not list"
# The default prefix's parent, made by the install, once empty.
[ "$(dirname -- "$prefix")" != "$HOME/.local/opt" ] || rmdir -- "$HOME/.local/opt" 2>/dev/null || true

# What the application keeps for itself: logs, caches, the camera store, a downloaded update; the
# assistant's socket and the single-instance lock once no program of ours (another install's)
# uses them.
rm -rf -- "$state_home/Tessivo" "$cache_home/Tessivo"
for runtime in "${XDG_RUNTIME_DIR:-}" ""; do
  case $runtime in
    /*) folder=$runtime/zorvid ;;
    "") folder=/tmp/zorvid-$(id -u) ;;
    *) continue ;;
  esac
  [ -d "$folder" ] && [ ! -L "$folder" ] && [ -O "$folder" ] || continue
  tessivo_runtime_in_use "$runtime" || rm -rf -- "$folder"
done
if [ -d "$data_home/Tessivo" ] && [ ! -L "$data_home/Tessivo" ]; then
  find "$data_home/Tessivo" -mindepth 1 -maxdepth 1 ! -name custom_background -exec rm -rf -- {} +
fi
if $purge; then
  echo "uninstall.sh: removing the settings and the imported backgrounds"
  rm -rf -- "$config_home/Tessivo" "$data_home/Tessivo"
  if command -v secret-tool >/dev/null; then secret-tool clear app Tessivo >/dev/null 2>&1 || true; fi
else
  rmdir -- "$data_home/Tessivo" 2>/dev/null || true
  kept=()
  for folder in "$config_home/Tessivo" "$data_home/Tessivo/custom_background"; do
    [ ! -e "$folder" ] || kept+=("$folder")
  done
  if ((${#kept[@]})); then echo "uninstall.sh: kept the settings and backgrounds (${kept[*]}); --purge removes them"; fi
fi
echo "uninstall.sh: Tessivo is uninstalled"
