#!/usr/bin/env bash
# Installs what is missing, configures, builds everything and runs every test.
# Usage: scripts/test.sh [release|o3|debug]
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
case "$preset" in
  release | o3 | debug) ;;
  *) echo "unknown preset '$preset' (release, o3 or debug)" >&2; exit 2 ;;
esac
bash scripts/build.sh "$preset"
ctest --preset "$preset" --parallel "$(nproc)"
