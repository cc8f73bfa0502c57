#!/usr/bin/env bash
# Configures and builds every target. Usage: scripts/build.sh [release|o3|debug]
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
case "$preset" in
  release | o3 | debug) ;;
  *) echo "unknown preset '$preset' (release, o3 or debug)" >&2; exit 2 ;;
esac
bash scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --parallel "$(nproc)"
