#!/bin/sh
# Fails when the given shared library exports any function symbol.
set -eu
lib="$1"
[ -f "$lib" ] || { echo "missing library: $lib" >&2; exit 1; }
funcs=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwi]$/ { print $3 }')
if [ -n "$funcs" ]; then
  echo "exported functions in $lib:" >&2
  echo "$funcs" >&2
  exit 1
fi
echo "no exported functions in $lib"
