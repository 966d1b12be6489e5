#!/usr/bin/env bash
# Fetches the three Nunito Sans faces from their npm package (pinned by version) and replaces the
# copies in this folder only when every one of them has its pinned SHA-256; on any mismatch the
# committed copies stay as they are.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
pkg="@expo-google-fonts/nunito-sans"
version="0.4.2"
declare -A want=(
  [400Regular/NunitoSans_400Regular.ttf]=5539bb068f72fd4575342e6b914b9cb037019c4583835f794283399ba1b94efc
  [600SemiBold/NunitoSans_600SemiBold.ttf]=97c3e5eb6bcd991e54c4daf143102e20781cc4b50d64211131f837845cba12aa
  [700Bold/NunitoSans_700Bold.ttf]=484d8229d8aed92ff490771790563645426eac9a10de9904e3b0a5262421fa8a
)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "$pkg@$version" >/dev/null && tar xzf ./*.tgz)
# Every face is checked before any is copied, so a bad package leaves the folder untouched.
for f in "${!want[@]}"; do
  if [ ! -f "$work/package/$f" ]; then
    echo "fetch_fonts: $pkg $version has no $f" >&2
    exit 1
  fi
  got=$(sha256sum "$work/package/$f" | cut -d' ' -f1)
  if [ "$got" != "${want[$f]}" ]; then
    echo "fetch_fonts: $f has SHA-256 $got, expected ${want[$f]}; nothing replaced" >&2
    exit 1
  fi
done
for f in "${!want[@]}"; do
  name=$(basename "$f")
  install -m 0644 "$work/package/$f" "$here/.$name.new"
  mv -f "$here/.$name.new" "$here/$name"
done
echo "fetch_fonts: the faces of $pkg $version are in $here"
