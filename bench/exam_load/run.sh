#!/usr/bin/env bash
# The exam load benchmark in one command: a throwaway PostgreSQL with the
# default durability (fsync on), the real server on a fresh database of its
# own, the simulated students and proctors, the report and the checks.
#
#   bench/exam_load/run.sh [tool options]     one run (options: --help)
#   bench/exam_load/run.sh restarts [options] SIGTERM, kill -9 and a self-update
#                                             mid-run, each without and with the
#                                             whole-copy re-send
#
# LOAD_PG_OPTS adds PostgreSQL settings ("-c shared_buffers=1GB ...").
set -euo pipefail
cd "$(dirname "$0")/../.."
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
if [ ! -x build/bin/bench_exam_load ] || [ ! -x build/bin/zv-quvela-server ]; then
  scripts/build --target bench_exam_load -j3
fi
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

. scripts/lib/pg.sh
PGTMP=$(mktemp -d /tmp/zv-load-pg-XXXXXX)
PG_EXTRA_OPTS="-c max_connections=300 ${LOAD_PG_OPTS:-}"
pg_start_cluster "$PGTMP" "$(pg_free_port)"
cleanup() { pg_stop_cluster "$PGTMP"; rm -rf "$PGTMP"; }
trap cleanup EXIT
echo "PostgreSQL $(psql -Atc "SELECT current_setting('server_version') || ': fsync=' || current_setting('fsync') || \
', synchronous_commit=' || current_setting('synchronous_commit') || ', shared_buffers=' || current_setting('shared_buffers') || \
', max_connections=' || current_setting('max_connections')" postgres)"
echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.1f GB", $2/1048576}' /proc/meminfo), load $(cut -d' ' -f1-3 /proc/loadavg)"

if [ "${1:-}" = "restarts" ]; then
  shift
  status=0
  for mode in term kill update; do
    for resend in --no-resend ""; do
      echo "=== restart $mode ${resend:-(whole-copy re-send)}"
      build/bin/bench_exam_load --restart "$mode" $resend --no-saturation "$@" || status=1
    done
  done
  exit $status
fi
# Not exec: the trap stops the cluster when the tool ends.
build/bin/bench_exam_load "$@"
