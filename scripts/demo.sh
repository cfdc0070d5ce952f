#!/usr/bin/env bash
# The main job: runs the command line built in the given build folder.
set -euo pipefail
build=${1:-build}
"$build/app/cli/vellumex-cli" --version
