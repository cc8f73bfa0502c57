#!/usr/bin/env bash
# Installs the Debian packages the build needs. Idempotent: does nothing
# when every package is already there; otherwise runs apt-get update once.
set -euo pipefail

packages=(
  cmake ninja-build ccache g++ lld
  libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev libyaml-dev
  libicu-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
