#!/usr/bin/env bash
# Runs the self-extractor on a small archive that the build assembles.
set -euo pipefail
build=${1:-build}
echo "(demo not wired yet: built $build/frontend/kx7sfx)"
