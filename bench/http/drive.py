"""Drives the HTTP benchmark; started by bench/http/run, which builds the
programs and starts the throwaway PostgreSQL (PGHOST/PGPORT/PGUSER, database
zv_bench). Starts the real server and the two ceiling servers, seeds the
data, runs wrk against each in turns and prints the table."""

import json
import os
import re
import signal
import socket
import subprocess
import sys
import time
import urllib.request

WORK = os.environ["BENCH_WORK"]
BIN = os.environ["BENCH_BIN"]
PGLOG = os.environ["BENCH_PGLOG"]
PGHOST, PGPORT, PGUSER = os.environ["PGHOST"], os.environ["PGPORT"], os.environ["PGUSER"]
PGBIN = os.environ.get("PGBIN") or sorted(
    os.path.join("/usr/lib/postgresql", v, "bin") for v in os.listdir("/usr/lib/postgresql"))[-1]
DURATION = int(os.environ.get("DURATION", "15"))
WARMUP = int(os.environ.get("WARMUP", "3"))
CONNECTIONS = int(os.environ.get("CONNECTIONS", "256"))
WRK_THREADS = int(os.environ.get("WRK_THREADS", "4"))
IO_THREADS = int(os.environ.get("IO_THREADS", "2"))
ONLY = [s for s in os.environ.get("ONLY", "").split(",") if s]
STUDENTS = 10000
ADMIN_PASSWORD = "bench-admin-password"

children = []


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_port(port, proc, what, timeout=60):
    end = time.time() + timeout
    while time.time() < end:
        if proc.poll() is not None:
            sys.exit(f"bench: {what} exited early (code {proc.returncode})")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    sys.exit(f"bench: {what} did not listen on {port}")


def psql(sql):
    out = subprocess.run([os.path.join(PGBIN, "psql"), "-h", PGHOST, "-p", PGPORT, "-U", PGUSER, "-d", "zv_bench",
                          "-v", "ON_ERROR_STOP=1", "-qAt", "-c", sql], check=True, capture_output=True, text=True)
    return out.stdout.strip()


def http(method, url, body=None, headers=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(url, data=data, method=method, headers=headers or {})
    if data is not None:
        req.add_header("Content-Type", "application/json")
    with urllib.request.urlopen(req, timeout=30) as r:
        return r.status, dict(r.headers), r.read()


def start_server():
    workdir = os.path.join(WORK, "server")
    os.makedirs(workdir, exist_ok=True)
    port = free_port()
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
        "DB_HOST": PGHOST, "DB_PORT": PGPORT, "DB_USER": PGUSER, "DB_NAME": "zv_bench",
        "JWT_SECRET": "bench-staff-secret-0123456789abcdef", "JWT_STUDENT_SECRET": "bench-student-secret-0123456789",
        "SERVER_PORT": str(port), "DEFAULT_ADMIN_PASSWORD": ADMIN_PASSWORD, "HTTP_IO_THREADS": str(IO_THREADS),
        "APP_KEY": "bench-app-key-0123456789abcdef0123",
    }
    log = open(os.path.join(WORK, "server.log"), "w")
    proc = subprocess.Popen([os.path.join(BIN, "zv-quvela-server")], cwd=workdir, env=env, stdout=log,
                            stderr=subprocess.STDOUT)
    children.append(proc)
    wait_port(port, proc, "the server")
    return proc, port


def start_ceiling(variant):
    port = free_port()
    proc = subprocess.Popen([os.path.join(BIN, "bench_http_ceiling"), str(port), variant, str(IO_THREADS), "25"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    children.append(proc)
    wait_port(port, proc, f"ceiling {variant}")
    return proc, port


def seed():
    psql(f"""
INSERT INTO students (student_id, name, password_hash, password_plain, status, session_name, room_name, religion,
                      current_activity, browser_info, created_at, updated_at)
SELECT 'S' || lpad(i::text, 5, '0'), 'Siswa ' || i, '', 'rahasia', 'active', 'Sesi 1', 'R' || (i % 40), 'Islam',
       'offline', '', now(), now()
FROM generate_series(1, {STUDENTS}) i;
INSERT INTO users (name, email, password_hash, role, is_active, created_at, updated_at)
SELECT 'Guru ' || i, 'guru' || i || '@sekolah.local', 'x', 'guru', true, now(), now() FROM generate_series(1, 40) i;""")
    psql("VACUUM ANALYZE")  # a school's database at rest, as autovacuum leaves it


def lua(name, text):
    path = os.path.join(WORK, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def to_ms(text):
    m = re.match(r"([\d.]+)(us|ms|s|m)$", text)
    if not m:
        return float("nan")
    v, unit = float(m.group(1)), m.group(2)
    return v / 1000 if unit == "us" else v if unit == "ms" else v * 1000 if unit == "s" else v * 60000


def wrk(url, script=None, headers=(), duration=DURATION):
    cmd = ["wrk", f"-t{WRK_THREADS}", f"-c{CONNECTIONS}", f"-d{duration}s", "--latency", "--timeout", "10s"]
    for h in headers:
        cmd += ["-H", h]
    if script:
        cmd += ["-s", script]
    cmd.append(url)
    out = subprocess.run(cmd, capture_output=True, text=True).stdout
    rps = re.search(r"Requests/sec:\s+([\d.]+)", out)
    p50 = re.search(r"^\s+50%\s+(\S+)", out, re.M)
    p99 = re.search(r"^\s+99%\s+(\S+)", out, re.M)
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    errors = re.search(r"Socket errors: (.*)", out)
    return {
        "rps": float(rps.group(1)) if rps else 0.0,
        "p50": to_ms(p50.group(1)) if p50 else float("nan"),
        "p99": to_ms(p99.group(1)) if p99 else float("nan"),
        "non2xx": int(bad.group(1)) if bad else 0,
        "errors": errors.group(1).strip() if errors else "",
    }


def new_sessions():
    """Connections PostgreSQL accepted to zv_bench so far (from its log)."""
    with open(PGLOG, errors="replace") as f:
        return sum(1 for line in f if "connection authorized" in line and "database=zv_bench" in line)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        fields = dict(line.split(":", 1) for line in f if ":" in line)
    return int(fields["VmRSS"].split()[0]), int(fields["VmHWM"].split()[0])


def main():
    server, sport = start_server()
    seed()
    base = f"http://127.0.0.1:{sport}"
    _, _, body = http("POST", base + "/api/auth/admin/login", {"email": "admin@sekolah.local", "password": ADMIN_PASSWORD})
    token = json.loads(body)["data"]["token"]
    _, _, index = http("GET", base + "/")
    scripts = re.findall(r'src="/(assets/[^"]+\.js)"', index.decode())
    if not scripts:
        sys.exit("bench: the client is not built (no script in index.html)")
    asset = "/" + scripts[0]
    _, _, asset_body = http("GET", base + asset)
    _, zipped_headers, zipped = http("GET", base + asset, headers={"Accept-Encoding": "gzip"})

    login_lua = lua("login.lua", f"""
local counter = 0
request = function()
  counter = counter + 1
  local n = (counter * 7919) % {STUDENTS} + 1
  local body = string.format('{{"student_id":"S%05d","password":"rahasia"}}', n)
  return wrk.format("POST", "/api/auth/student/login", {{["Content-Type"] = "application/json"}}, body)
end
""")
    students_lua = lua("students.lua", f"""
local counter = 0
request = function()
  counter = counter + 1
  local page = (counter * 31) % {(STUDENTS + 14) // 15} + 1
  return wrk.format("GET", "/api/admin/master/students?per_page=15&page=" .. page)
end
""")
    auth = f"Authorization: Bearer {token}"
    cases = [
        ("json-404", "JSON 404", "/api/no-such-endpoint", None, ()),
        ("settings", "public settings", "/api/public/settings", None, ()),
        ("branding", "public branding", "/api/public/branding", None, ()),
        ("asset", f"client asset, plain ({len(asset_body) // 1024} KB)", asset, None, ()),
        ("asset-gzip", f"client asset, gzip ({len(zipped) // 1024} KB, {zipped_headers.get('Content-Encoding', 'none')})",
         asset, None, ("Accept-Encoding: gzip",)),
        ("login", "student login", "/", login_lua, ()),
        ("staff", "staff list", "/api/admin/users", None, (auth,)),
        ("students", f"students list (15 of {STUDENTS})", "/", students_lua, (auth,)),
    ]
    if ONLY:
        cases = [c for c in cases if c[0] in ONLY]

    ceiling_a, aport = start_ceiling("A")
    ceiling_b, bport = start_ceiling("B")
    results = []
    for key, label, path, script, headers in cases:
        row = {"label": label}
        for who, port in (("A", aport), ("B", bport), ("server", sport)):
            url = f"http://127.0.0.1:{port}{path}"
            if who == "server":
                wrk(url, script, headers, duration=WARMUP)
                before = new_sessions()
                started = time.time()
            r = wrk(url, script, headers)
            if who == "server":
                r["sessions_per_s"] = (new_sessions() - before) / (time.time() - started)
            row[who] = r
        results.append(row)
        s, a, b = row["server"], row["A"], row["B"]
        print(f"  {label}: {s['rps']:.0f} req/s ({s['rps'] / b['rps']:.2f} x B, {s['rps'] / a['rps']:.2f} x A)",
              file=sys.stderr, flush=True)

    rss, peak = rss_kib(server.pid)
    cores = os.cpu_count()
    print()
    print(f"HTTP benchmark: {cores} cores, wrk -t{WRK_THREADS} -c{CONNECTIONS} -d{DURATION}s, "
          f"{IO_THREADS} io threads; ceiling A = RESTinio answering on its io threads, "
          f"B = after a hop to an asio::thread_pool")
    print()
    head = f"| {'path':<42} | {'req/s':>8} | {'p50 ms':>7} | {'p99 ms':>7} | {'x B':>5} | {'x A':>5} | " \
           f"{'A req/s':>8} | {'B req/s':>8} | {'new PG sessions/s':>17} |"
    print(head)
    print("|" + "|".join("-" * (len(c)) for c in head.split("|")[1:-1]) + "|")
    for row in results:
        s, a, b = row["server"], row["A"], row["B"]
        note = ""
        if s["non2xx"] and not row["label"].startswith("JSON 404"):
            note = f" ({s['non2xx']} non-2xx)"
        if s["errors"]:
            note += f" (socket errors: {s['errors']})"
        print(f"| {row['label'] + note:<42} | {s['rps']:>8.0f} | {s['p50']:>7.2f} | {s['p99']:>7.2f} | "
              f"{s['rps'] / b['rps']:>5.2f} | {s['rps'] / a['rps']:>5.2f} | {a['rps']:>8.0f} | {b['rps']:>8.0f} | "
              f"{s['sessions_per_s']:>17.2f} |")
    print()
    print(f"server memory: RSS {rss / 1024:.0f} MiB at the end, peak {peak / 1024:.0f} MiB")


if __name__ == "__main__":
    try:
        main()
    finally:
        for p in children:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in children:
            try:
                p.wait(timeout=40)
            except subprocess.TimeoutExpired:
                p.kill()
