# Helpers for a private PostgreSQL cluster (sourced by scripts/run and scripts/test).
# Runs as root by using the postgres system account, or as the current user otherwise.

PGBIN=${PGBIN:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)}

_pg_as() {
  if [ "$(id -u)" = "0" ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

# pg_start_cluster DIR PORT: initialises DIR/data when missing and starts the
# server listening on 127.0.0.1:PORT and a socket in DIR. Exports PGHOST/PGPORT/PGUSER.
pg_start_cluster() {
  local dir=$1 port=$2
  mkdir -p "$dir"
  if [ "$(id -u)" = "0" ]; then chown postgres:postgres "$dir"; fi
  if [ ! -f "$dir/data/PG_VERSION" ]; then
    ( cd "$dir" && _pg_as "$PGBIN/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 --no-sync >/dev/null ) || return 1
  fi
  if ! ( cd "$dir" && _pg_as "$PGBIN/pg_ctl" -D "$dir/data" status >/dev/null 2>&1 ); then
    ( cd "$dir" && _pg_as "$PGBIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-p $port -k $dir -c listen_addresses=127.0.0.1 ${PG_EXTRA_OPTS:-}" start >/dev/null ) || { cat "$dir/server.log" >&2; return 1; }
  fi
  export PGHOST="$dir" PGPORT="$port" PGUSER=postgres
}

pg_stop_cluster() {
  local dir=$1
  [ -f "$dir/data/PG_VERSION" ] || return 0
  ( cd "$dir" && _pg_as "$PGBIN/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 ) || true
}

# A free TCP port on the loopback interface.
pg_free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}
