#!/usr/bin/env bash
# Browser tests: starts the built server on a port of the system's choosing
# (SERVER_PORT=0; its ready line names the port) against a fresh
# database of the running test cluster (PGHOST/PGPORT/PGUSER), adds a student,
# and runs web/e2e/run.mjs against it.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/pg.sh

DB=zv_e2e_$$
createdb "$DB"
WORK=$(mktemp -d /tmp/zv-e2e-XXXXXX)
ADMIN_PASSWORD=e2e-admin-$$
# A fake language-model provider for the AI screens (model codes
# "fixture-NAME" answer with web/e2e/fixtures/ai/NAME.txt).
build/bin/fake_ai_provider --port-file "$WORK/fake-ai.port" --fixtures "$PWD/web/e2e/fixtures/ai" &
FAKE_AI=$!
for _ in $(seq 1 100); do [ -s "$WORK/fake-ai.port" ] && break; sleep 0.05; done
AI=http://127.0.0.1:$(cat "$WORK/fake-ai.port")
# A fake update endpoint: the running release is the latest, unless a test
# has written another answer into $WORK/update-answer.json (ZV_UPDATE_ANSWER).
node -e '
  const http = require("http"), fs = require("fs");
  const s = http.createServer((req, res) => {
    req.resume();
    req.on("end", () => {
      let body = JSON.stringify({ data: { version: "v1.2.2", changelog: "Rilis uji" } });
      try {
        body = fs.readFileSync(process.argv[2], "utf8");
      } catch {}
      res.setHeader("Content-Type", "application/json");
      res.end(body);
    });
  });
  s.listen(0, "127.0.0.1", () => fs.writeFileSync(process.argv[1], String(s.address().port)));
' "$WORK/fake-update.port" "$WORK/update-answer.json" &
FAKE_UPDATE=$!
for _ in $(seq 1 100); do [ -s "$WORK/fake-update.port" ] && break; sleep 0.05; done
UPDATE_URL=http://127.0.0.1:$(cat "$WORK/fake-update.port")/api/v1/update/check
# The server's start, kept as a script so that a test can start it again
# after stopping it (web/e2e/server.mjs): on the port given (0: the system's
# choice), with the KEY=VALUE lines of server.env added; its process id goes
# to server.pid, its output on into server.log.
cat >"$WORK/start-server.sh" <<START
#!/usr/bin/env bash
cd "$WORK"
extra=()
[ -f server.env ] && mapfile -t extra <server.env
echo \$\$ >server.pid
exec env -i PATH="$PATH" HOME="$HOME" \\
  DB_HOST=127.0.0.1 DB_PORT="$PGPORT" DB_USER="$PGUSER" DB_NAME="$DB" \\
  JWT_SECRET=e2e-staff-secret JWT_STUDENT_SECRET=e2e-student-secret \\
  DEFAULT_ADMIN_EMAIL=admin@sekolah.local DEFAULT_ADMIN_PASSWORD="$ADMIN_PASSWORD" \\
  GEMINI_BASE_URL="$AI" OPENROUTER_BASE_URL="$AI" OPENAI_BASE_URL="$AI" DEEPSEEK_BASE_URL="$AI" \\
  NINEROUTER_BASE_URL="$AI/router/v1" \\
  UPDATE_SERVER_URL="$UPDATE_URL" AI_IDLE_TIMEOUT=3s \\
  "\${extra[@]}" SERVER_PORT="\$1" "$PWD/build/bin/zv-quvela-server" >>server.log 2>&1
START
chmod +x "$WORK/start-server.sh"
"$WORK/start-server.sh" 0 &
SERVER=$!
stop() {
  # The server running now (a test may have started it again).
  local pid
  pid=$(cat "$WORK/server.pid" 2>/dev/null || echo "$SERVER")
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 400); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  wait "$SERVER" 2>/dev/null || true
  kill -TERM "$FAKE_AI" "$FAKE_UPDATE" 2>/dev/null || true
  wait "$FAKE_AI" "$FAKE_UPDATE" 2>/dev/null || true
  dropdb --if-exists "$DB" 2>/dev/null || true
  rm -rf "$WORK"
}
trap stop EXIT

for _ in $(seq 1 300); do
  grep -q '\[READY\]' "$WORK/server.log" 2>/dev/null && break
  kill -0 "$SERVER" 2>/dev/null || { cat "$WORK/server.log"; exit 1; }
  sleep 0.1
done
grep -q '\[READY\]' "$WORK/server.log" || { cat "$WORK/server.log"; exit 1; }
PORT=$(sed -n 's/.*\[READY\].*listening on http:\/\/0\.0\.0\.0:\([0-9]*\).*/\1/p' "$WORK/server.log" | head -n1)

HASH=$(/usr/bin/python3 -c 'import bcrypt; print(bcrypt.hashpw(b"siswa-e2e", bcrypt.gensalt(10)).decode())')
psql -q -d "$DB" -v ON_ERROR_STOP=1 -c \
  "INSERT INTO students (student_id, name, password_hash, password_plain, status, created_at, updated_at)
   VALUES ('E2E001', 'Siswa Uji', '$HASH', 'siswa-e2e', 'active', now(), now())
   ON CONFLICT DO NOTHING" >/dev/null

ZV_BASE_URL="http://127.0.0.1:$PORT" ZV_ADMIN_EMAIL=admin@sekolah.local ZV_ADMIN_PASSWORD="$ADMIN_PASSWORD" \
ZV_STUDENT_CODE=E2E001 ZV_STUDENT_PASSWORD=siswa-e2e ZV_DB_NAME="$DB" ZV_E2E_DB="$DB" \
ZV_SERVER_PID_FILE="$WORK/server.pid" ZV_SERVER_LOG="$WORK/server.log" ZV_UPDATE_ANSWER="$WORK/update-answer.json" \
ZV_SERVER_START="$WORK/start-server.sh" ZV_SERVER_ENV="$WORK/server.env" ZV_SERVER_PORT="$PORT" \
  node web/e2e/run.mjs "$@"
