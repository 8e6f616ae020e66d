#!/usr/bin/env bash
# Fails when a C++ file under backend/ or bench/ is not formatted as the
# committed .clang-format says, and names the files. Format them with:
#   git ls-files 'backend/*.cpp' 'backend/*.h' 'bench/*.cpp' 'bench/*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/../.."
command -v clang-format >/dev/null || { echo "format-check: clang-format is missing (scripts/setup installs it)" >&2; exit 1; }
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
  'backend/*.cpp' 'backend/*.h' 'bench/*.cpp' 'bench/*.h')
present=()
for f in "${files[@]}"; do [ -f "$f" ] && present+=("$f"); done
# One clang-format per batch of files, a batch per core at once; a batch that
# fails is checked again file by file to name its files.
check_batch() {
  clang-format --dry-run --Werror "$@" >/dev/null 2>&1 && return 0
  for f; do clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || echo "$f"; done
}
export -f check_batch
unformatted=()
if [ ${#present[@]} -gt 0 ]; then
  mapfile -t unformatted < <(printf '%s\0' "${present[@]}" |
    xargs -0 -n 40 -P "$(nproc)" bash -c 'check_batch "$@"' _ | LC_ALL=C sort)
fi
if [ ${#unformatted[@]} -gt 0 ]; then
  printf 'format-check: not formatted: %s\n' "${unformatted[@]}" >&2
  echo "format-check: run: clang-format -i ${unformatted[*]}" >&2
  exit 1
fi
echo "format-check: ${#files[@]} C++ files are formatted"
