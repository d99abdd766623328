#!/usr/bin/env bash
# Builds everything and runs the main job on its embedded default input.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
if [ -x build/tavro-inspect ]; then
  exec build/tavro-inspect "$@"
fi
exec build/tavro-smoke "$@"
