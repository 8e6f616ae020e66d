#!/usr/bin/env bash
# Fails when a C++ file under backend/ or bench/ is not formatted as the
# committed .clang-format says, and names the files. Format them with:
#   git ls-files 'backend/*.cpp' 'backend/*.h' 'bench/*.cpp' 'bench/*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/../.."
command -v clang-format >/dev/null || { echo "format-check: clang-format is missing (scripts/setup installs it)" >&2; exit 1; }
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
  'backend/*.cpp' 'backend/*.h' 'bench/*.cpp' 'bench/*.h')
unformatted=()
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  printf 'format-check: not formatted: %s\n' "${unformatted[@]}" >&2
  echo "format-check: run: clang-format -i ${unformatted[*]}" >&2
  exit 1
fi
echo "format-check: ${#files[@]} C++ files are formatted"
