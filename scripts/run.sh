#!/usr/bin/env bash
# Builds everything and runs the main job, tavro-inspect, on its embedded
# default input (the built-in test clip); arguments go to the command.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
exec build/tavro-inspect "$@"
