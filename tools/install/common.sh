# What install.sh and uninstall.sh share: the install tree's prefix and manifest, the launcher's
# files in the user's data folder, and the programs that run from a tree. Sourced, not run.

# The manifest the install writes last; its first line marks a tree of ours.
tessivo_manifest_header="tessivo-install-manifest 1"
# The launcher's files, relative to a share/ folder.
tessivo_desktop_files=(applications/tessivo.desktop icons/hicolor/48x48/apps/tessivo.png
  icons/hicolor/128x128/apps/tessivo.png icons/hicolor/256x256/apps/tessivo.png)

tessivo_fail() {
  echo "$tessivo_script: $*" >&2
  exit 1
}

# An XDG folder: the variable when it holds an absolute path, else the default under the home.
tessivo_xdg() {
  local value=$1 default=$2
  case $value in
    /*) printf '%s\n' "$value" ;;
    *) printf '%s\n' "$HOME/$default" ;;
  esac
}

# The prefix as an absolute path without "." or ".." steps (it need not exist yet).
tessivo_absolute() {
  case $1 in
    /*) realpath -m -- "$1" ;;
    *) realpath -m -- "$PWD/$1" ;;
  esac
}

# True when the folder is an install tree of ours: a real folder whose manifest starts as ours.
tessivo_has_manifest() {
  local manifest=$1/share/tessivo/install-manifest.txt first=
  [ -d "$1" ] && [ ! -L "$1" ] && [ -f "$manifest" ] && [ ! -L "$manifest" ] || return 1
  IFS= read -r first <"$manifest" || true
  [ "$first" = "$tessivo_manifest_header" ]
}

# The process ids of this user's processes whose program lies in the folder.
tessivo_processes_in() {
  local folder=$1 proc exe
  for proc in /proc/[0-9]*; do
    [ -O "$proc" ] || continue
    exe=$(readlink -- "$proc/exe" 2>/dev/null) || continue
    case $exe in
      "$folder"/*) printf '%s\n' "${proc#/proc/}" ;;
    esac
  done
}

# Stops when a program of the tree runs: its files are not replaced or removed under it.
tessivo_refuse_running() {
  local prefix=$1 pids
  pids=$(tessivo_processes_in "$prefix/bin" | tr '\n' ' ')
  [ -z "$pids" ] || tessivo_fail "Tessivo runs from $prefix (process ${pids% }): quit it first"
}

# Removes what the tree's manifest lists (files and links only, each inside the tree), then the
# folders that held them once empty, the manifest last. Anything else in the tree stays.
tessivo_remove_tree_files() {
  local prefix=$1 manifest=$1/share/tessivo/install-manifest.txt path dirs=() dir
  {
    IFS= read -r _
    while IFS= read -r path; do
      case /$path/ in
        //|*/../*|*/./*|//*) continue ;;  # empty, stepping out or absolute: never ours to remove
      esac
      if [ -L "$prefix/$path" ] || [ -f "$prefix/$path" ]; then rm -f -- "$prefix/$path"; fi
      dirs+=("$(dirname -- "$path")")
    done
  } <"$manifest"
  rm -f -- "$manifest"
  dirs+=(share/tessivo)
  # The deepest folders first; rmdir leaves any that still hold something.
  printf '%s\n' "${dirs[@]}" | sort -u | awk '{ print length($0) "\t" $0 }' | sort -rn | cut -f2- |
    while IFS= read -r dir; do
      while [ "$dir" != . ] && [ -n "$dir" ]; do
        rmdir -- "$prefix/$dir" 2>/dev/null || break
        dir=$(dirname -- "$dir")
      done
    done
  rmdir -- "$prefix" 2>/dev/null || true
}

# True when a program of ours (of any install) runs with this XDG_RUNTIME_DIR ("" for none): its
# sockets and locks are in use.
tessivo_runtime_in_use() {
  local runtime=$1 proc value
  for proc in /proc/[0-9]*; do
    [ -O "$proc" ] || continue
    case $(basename -- "$(readlink -- "$proc/exe" 2>/dev/null)") in
      Tessivo | tessivo-virtual-camera | TessivoKitAssistant | TessivoKit) ;;
      *) continue ;;
    esac
    value=$(tr '\0' '\n' <"$proc/environ" 2>/dev/null | sed -n 's/^XDG_RUNTIME_DIR=//p' | head -n 1)
    [ "$value" != "$runtime" ] || return 0
  done
  return 1
}
