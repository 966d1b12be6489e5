#!/usr/bin/env bash
# Sets up, builds and installs the desktop application for this user: the Debian packages, a
# Release build of what the install holds (in build-install/, no tests or benchmarks), the install
# tree in PREFIX, and the launcher entry and icon where the desktop looks for them.
# "./install.sh --help" explains the options; ./uninstall.sh removes it all again.
set -euo pipefail
cd "$(dirname "$0")"
tessivo_script=install.sh
. tools/install/common.sh

usage() {
  cat <<'TEXT'
usage: ./install.sh [--built BUILD] [PREFIX]
Installs Tessivo for this user into PREFIX (default ~/.local/opt/tessivo): the programs, libraries
and resources, and the launcher entry and icon in $XDG_DATA_HOME (default ~/.local/share). An
earlier install in PREFIX is replaced. No administrator rights are needed once the packages are in.
  --built BUILD  install what the configured and built tree BUILD holds, without setting up or
                 building (build its target install_parts first)
Remove it with ./uninstall.sh [PREFIX].
TEXT
}

built=
prefix=
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage; exit 0 ;;
    --built)
      [ $# -ge 2 ] || { echo "install.sh: --built needs a build folder" >&2; usage >&2; exit 2; }
      built=$2
      shift 2
      ;;
    --) shift; break ;;
    -*) echo "install.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *)
      [ -z "$prefix" ] || { echo "install.sh: one PREFIX only" >&2; usage >&2; exit 2; }
      prefix=$1
      shift
      ;;
  esac
done
if [ $# -gt 0 ]; then
  [ -z "$prefix" ] && [ $# -eq 1 ] || { echo "install.sh: one PREFIX only" >&2; usage >&2; exit 2; }
  prefix=$1
fi
[ -n "${HOME:-}" ] || tessivo_fail "HOME is not set"
prefix=$(tessivo_absolute "${prefix:-$HOME/.local/opt/tessivo}")
[ ! -e "$prefix" ] || [ -d "$prefix" ] || tessivo_fail "$prefix is there and is no folder"
tessivo_refuse_running "$prefix"

if [ -z "$built" ]; then
  ./deps/setup.sh
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  # The installed programs, libraries, plug-ins and resources only.
  cmake -S . -B build-install -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSIVO_BUILD_TESTS=OFF -DTESSIVO_BUILD_BENCH=OFF >/dev/null
  cmake --build build-install -j"$(nproc)" --target install_parts
  built=build-install
fi
[ -f "$built/cmake_install.cmake" ] || tessivo_fail "$built is no configured build tree"

# An earlier install goes first, so the tree holds only what its new manifest lists (the updater
# replaces nothing else).
if tessivo_has_manifest "$prefix"; then
  echo "install.sh: replacing the install in $prefix"
  tessivo_remove_tree_files "$prefix"
fi
echo "install.sh: installing into $prefix"
cmake --install "$built" --prefix "$prefix" >/dev/null
tessivo_has_manifest "$prefix" || tessivo_fail "the install into $prefix wrote no manifest"

# The launcher entry and the icons, linked where the desktop looks (unless the prefix is there
# already), so that they follow the tree through updates.
data_home=$(tessivo_xdg "${XDG_DATA_HOME:-}" .local/share)
for file in "${tessivo_desktop_files[@]}"; do
  source=$prefix/share/$file
  target=$data_home/$file
  [ -e "$source" ] || tessivo_fail "the install laid out no $source"
  [ "$(realpath -m -- "$source")" != "$(realpath -m -- "$target")" ] || continue
  if [ -e "$target" ] && [ ! -L "$target" ] && [ "$file" = applications/tessivo.desktop ] &&
    ! grep -q '^Exec=.*/bin/Tessivo"\?$' "$target"; then
    tessivo_fail "$target is another program's launcher entry: nothing of it was replaced"
  fi
  mkdir -p -- "$(dirname -- "$target")"
  ln -sfn -- "$source" "$target"
done
# Launchers that cache the entries see the new one at once.
if command -v update-desktop-database >/dev/null; then update-desktop-database -q "$data_home/applications" || true; fi
touch -- "$data_home/icons/hicolor" 2>/dev/null || true

echo "install.sh: Tessivo is installed: $prefix/bin/Tessivo, in the launcher as \"Tessivo\""
