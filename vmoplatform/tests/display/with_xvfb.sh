#!/usr/bin/env bash
# Runs a test program on a private virtual X display when xvfb-run is present; listing the tests
# needs no display. Without xvfb-run the program runs as it is and skips its display tests.
set -euo pipefail
for arg in "$@"; do
  [[ "$arg" == --gtest_list_tests ]] && exec "$@"
done
if command -v xvfb-run >/dev/null 2>&1; then
  # A random first server number keeps parallel runs from racing for the same display.
  exec xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1024x768x24 -nolisten tcp" "$@"
fi
exec "$@"
