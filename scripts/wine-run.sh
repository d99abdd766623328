#!/usr/bin/env bash
# Runs a Windows program under Wine without a display and without Wine's
# own diagnostics, with CR stripped from its output (stdout and stderr,
# merged). Exit status: the program's. Uses $WINEPREFIX (scripts/test-windows.sh
# makes a fresh one); without it, a prefix in build-win/wine.
set -uo pipefail
unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX="$(cd "$(dirname "$0")/.." && pwd)/build-win/wine"
fi
WINE=${WINE:-$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)}
"$WINE" "$@" 2>&1 | tr -d '\r'
exit "${PIPESTATUS[0]}"
