#!/usr/bin/env bash
# Compiles every header below src/ alone (-fsyntax-only) with the flags the
# project compiles its sources with, and prints the ten slowest with their
# compiler CPU seconds. Usage: scripts/header-cost.sh [preset] (default
# release; the preset must have been configured). KORVANE_COMPILE_PREFIX, if
# set, is put before every compiler command; JOBS (default 8) run at once.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
db="build/$preset/compile_commands.json"
[[ -f "$db" ]] || { echo "$db is missing: run cmake --preset $preset first" >&2; exit 2; }

# The compiler and flags of one library source, without the source, the
# object and the dependency-file arguments.
flags="$(python3 - "$db" <<'PY'
import json, shlex, sys
for entry in json.load(open(sys.argv[1])):
    if "/src/" in entry["file"] and not entry["file"].endswith("_test.cc"):
        args = shlex.split(entry["command"])
        break
out, skip = [], False
for a in args:
    if skip:
        skip = False
        continue
    if a in ("-o", "-c", "-MF", "-MT", "-MQ"):
        skip = True
        continue
    if a in ("-MD", "-MMD") or a.endswith((".cc", ".o")):
        continue
    out.append(a)
# Drop the launcher (ccache and its environment) before the compiler.
while out and not out[0].endswith(("++", "g++-12", "clang++")):
    out.pop(0)
print(shlex.join(out))
PY
)"
cd "build/$preset"
export flags
find ../../src -name '*.h' -print0 | xargs -0 -P "${JOBS:-8}" -n 1 bash -c '
  TIMEFORMAT="%U"
  s=$( { time ${KORVANE_COMPILE_PREFIX:-} $flags -x c++ -fsyntax-only "$1" >/dev/null 2>&1; } 2>&1 )
  printf "%s %s\n" "$s" "${1#../../}"
' _ | sort -rn | head -10
