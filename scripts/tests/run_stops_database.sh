#!/usr/bin/env bash
# scripts/run keeps its private PostgreSQL only as long as its server: however
# the server stops (it exits on its own, it is killed, or scripts/run gets
# Ctrl+C or SIGTERM), the cluster's postmaster is gone once scripts/run ends.
#
# Each case runs a copy of scripts/run in a throwaway project folder whose
# scripts/setup and scripts/build do nothing; build/bin/zv-quvela-server is a
# stand-in that exits by itself, or the real server (scripts/build first).
# RUN_SCRIPT names another run script to try (default: scripts/run).
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
RUN_SCRIPT=${RUN_SCRIPT:-$ROOT/scripts/run}
SERVER_BIN=$ROOT/build/bin/zv-quvela-server
[ -x "$SERVER_BIN" ] || { echo "run-stops-database: $SERVER_BIN missing (scripts/build builds it)"; exit 1; }
. scripts/lib/pg.sh
set -m  # each background job in its own process group, so Ctrl+C can go to one

failures=0
folders=()
cleanup() {
  for f in "${folders[@]}"; do
    [ -d "$f/var/postgres" ] && pg_stop_cluster "$f/var/postgres"
    rm -rf "$f"
  done
}
trap cleanup EXIT

# new_project SERVER: a project folder whose server program is SERVER.
new_project() {
  local p
  p=$(mktemp -d /tmp/zv-run-test-XXXXXX)
  chmod 755 "$p"  # the postgres account walks into var/
  folders+=("$p")
  mkdir -p "$p/scripts/lib" "$p/build/bin"
  cp "$RUN_SCRIPT" "$p/scripts/run"
  cp "$ROOT/scripts/lib/pg.sh" "$p/scripts/lib/pg.sh"
  printf '#!/usr/bin/env bash\nexit 0\n' >"$p/scripts/setup"
  cp "$p/scripts/setup" "$p/scripts/build"
  chmod +x "$p/scripts/run" "$p/scripts/setup" "$p/scripts/build"
  ln -s "$1" "$p/build/bin/zv-quvela-server"
  PROJECT=$p
}

# wait_for SECONDS COMMAND...: true once COMMAND succeeds, polled every 0.2 s.
wait_for() {
  local limit=$(($1 * 5)) i
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

fail() {
  echo "run-stops-database FAILED ($1): $2"
  sed 's/^/  | /' "$PROJECT/run.log"
  failures=$((failures + 1))
}

# alive PID: the process runs (a zombie waiting for its reaper does not).
alive() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [[ "$state" != Z* ]]
}

# expect_stopped CASE PGPID: the postmaster PGPID no longer runs.
expect_stopped() {
  if [ -z "$2" ]; then
    fail "$1" "the private cluster never started"
  elif alive "$2"; then
    fail "$1" "postmaster $2 still runs after scripts/run ended"
  else
    echo "run-stops-database: $1: the private PostgreSQL stopped with the server"
  fi
}

# 1. The server exits on its own with an error; before it goes it notes the
#    postmaster's pid that scripts/run started for it.
stand_in=$(mktemp /tmp/zv-run-test-server-XXXXXX)
folders+=("$stand_in")
cat >"$stand_in" <<'SH'
#!/usr/bin/env bash
head -n1 var/postgres/data/postmaster.pid > postmaster.seen
echo "stand-in server: exits by itself"
exit 3
SH
chmod +x "$stand_in"
new_project "$stand_in"
(cd "$PROJECT" && SERVER_PORT=0 timeout 120 scripts/run >"$PROJECT/run.log" 2>&1)
code=$?
expect_stopped "server exits on its own" "$(cat "$PROJECT/postmaster.seen" 2>/dev/null)"
[ "$code" = 3 ] || fail "server exits on its own" "scripts/run ended with $code, not the server's 3"

# 2-4. The real server, stopped from outside in three ways.
# start_real: runs scripts/run in the background until the server is ready;
# sets RUN_PID (also its process group), SERVER_PID and PGPID.
start_real() {
  new_project "$SERVER_BIN"
  (cd "$PROJECT" && SERVER_PORT=0 exec scripts/run >"$PROJECT/run.log" 2>&1) &
  RUN_PID=$!
  if ! wait_for 90 grep -q '\[READY\]' "$PROJECT/run.log"; then
    SERVER_PID="" PGPID=""
    return 1
  fi
  PGPID=$(head -n1 "$PROJECT/var/postgres/data/postmaster.pid")
  SERVER_PID=$(pgrep -P "$RUN_PID" -f zv-quvela-server | head -n1)
}

# finish_real CASE: waits (at most 60 s) for scripts/run to end, then checks.
finish_real() {
  if ! wait_for 60 eval '! alive "$RUN_PID"'; then
    fail "$1" "scripts/run still runs"
    kill -KILL -- "-$RUN_PID" 2>/dev/null
  fi
  wait "$RUN_PID" 2>/dev/null
  expect_stopped "$1" "$PGPID"
}

if start_real && [ -n "$SERVER_PID" ]; then
  kill -KILL "$SERVER_PID"  # dies without a word
  finish_real "server killed"
else
  fail "server killed" "the server did not start"
fi

if start_real; then
  kill -INT -- "-$RUN_PID"  # Ctrl+C on a terminal reaches the whole process group
  finish_real "Ctrl+C"
else
  fail "Ctrl+C" "the server did not start"
fi

if start_real; then
  kill -TERM "$RUN_PID"  # a service manager stops scripts/run alone
  finish_real "SIGTERM to scripts/run"
  if [ -n "$SERVER_PID" ] && alive "$SERVER_PID"; then
    fail "SIGTERM to scripts/run" "the server $SERVER_PID still runs"
  fi
else
  fail "SIGTERM to scripts/run" "the server did not start"
fi

[ "$failures" = 0 ] || exit 1
