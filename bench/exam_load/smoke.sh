#!/usr/bin/env bash
# Correctness of the exam load path in seconds (run by scripts/test on its own
# PostgreSQL: PGHOST/PGPORT/PGUSER set): tens of students with a SIGTERM
# restart midway lose no acknowledged answer and every finish is scored; and
# an answer changed in the database behind the tool's back fails the run,
# named. Never measures speed.
set -uo pipefail
cd "$(dirname "$0")/../.."
bin=build/bin/bench_exam_load
[ -x "$bin" ] || { echo "smoke: $bin missing (scripts/build builds it)"; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
common=(--students 30 --sync 1 --exam 6 --arrival 2 --retry 1 --flush 1s --no-saturation --no-memory --threads 1)

status=0
if "$bin" "${common[@]}" --restart term >"$out" 2>&1; then
  echo "exam load smoke: SIGTERM restart, nothing lost, every finish scored"
else
  echo "exam load smoke FAILED:"; cat "$out"; status=1
fi

"$bin" "${common[@]}" --tamper-answer >"$out" 2>&1
code=$?
changed=$(sed -n 's/^tamper: session \([0-9]*\) question \([0-9]*\).*/session \1 .* question \2,/p' "$out")
if [ "$code" = 1 ] && [ -n "$changed" ] && grep -q "LOST: $changed" "$out"; then
  echo "exam load smoke: an answer changed behind the tool's back fails the run, named"
else
  echo "exam load smoke FAILED: the changed answer was not reported (exit $code):"; cat "$out"; status=1
fi
exit $status
