#!/bin/sh
# Fails when the given shared library exports any symbol: no function (the
# host reaches the extension only through the callback it registers at load)
# and no data object either.
set -eu
lib="$1"
[ -f "$lib" ] || { echo "missing library: $lib" >&2; exit 1; }
syms=$(nm -D --defined-only "$lib")
funcs=$(printf '%s\n' "$syms" | awk '$2 ~ /^[TtWwi]$/ { print $3 }')
if [ -n "$funcs" ]; then
  echo "exported functions in $lib:" >&2
  echo "$funcs" >&2
  exit 1
fi
if [ -n "$syms" ]; then
  echo "exported symbols in $lib:" >&2
  echo "$syms" >&2
  exit 1
fi
echo "no exported symbols in $lib"
