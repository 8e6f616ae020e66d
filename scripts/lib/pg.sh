# Helpers for a private PostgreSQL cluster (sourced by scripts/run and scripts/test).
# Runs as root by using the postgres system account, or as the current user otherwise.

PGBIN=${PGBIN:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)}

_pg_as() {
  if [ "$(id -u)" = "0" ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

# pg_start_cluster DIR [PORT]: initialises DIR/data when missing and starts the
# server listening on 127.0.0.1:PORT and a socket in DIR. Exports PGHOST/PGPORT/PGUSER.
# Without a PORT (or with "auto") a free port is picked, and picked again when
# another process took it before PostgreSQL could bind it; PGPORT names the one used.
pg_start_cluster() {
  local dir=$1 port=${2:-auto} tries=1 try
  [ "$port" = auto ] && tries=5
  mkdir -p "$dir"
  if [ "$(id -u)" = "0" ]; then chown postgres:postgres "$dir"; fi
  if [ ! -f "$dir/data/PG_VERSION" ]; then
    ( cd "$dir" && _pg_as "$PGBIN/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 --no-sync >/dev/null ) || return 1
  fi
  if ( cd "$dir" && _pg_as "$PGBIN/pg_ctl" -D "$dir/data" status >/dev/null 2>&1 ); then
    [ "$port" = auto ] && port=$(_pg_as sed -n 4p "$dir/data/postmaster.pid")
  else
    for ((try = 1; try <= tries; try++)); do
      [ "${2:-auto}" = auto ] && port=$(pg_free_port)
      # -l appends: the log's new part tells why this start failed.
      local before
      before=$(stat -c %s "$dir/server.log" 2>/dev/null || echo 0)
      ( cd "$dir" && _pg_as "$PGBIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
          -o "-p $port -k $dir -c listen_addresses=127.0.0.1 ${PG_EXTRA_OPTS:-}" start >/dev/null ) && break
      if [ "$try" -lt "$tries" ] && tail -c +"$((before + 1))" "$dir/server.log" | grep -q 'Address already in use'; then
        continue
      fi
      cat "$dir/server.log" >&2
      return 1
    done
  fi
  export PGHOST="$dir" PGPORT="$port" PGUSER=postgres
}

pg_stop_cluster() {
  local dir=$1
  [ -f "$dir/data/PG_VERSION" ] || return 0
  ( cd "$dir" && _pg_as "$PGBIN/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 ) || true
}

# A TCP port free on the loopback interface right now (another process may
# take it before it is bound: servers that can, bind port 0 instead).
pg_free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}
