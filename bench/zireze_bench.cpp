// The bounded ZirEZE import against the real server on a throwaway database
// (PGHOST/PGPORT/PGUSER as for the integration tests), each backup uploaded
// with curl as a browser sends it, and the server's resident memory watched
// from the outside (its growth over the memory before the upload):
//
//   bomb, true size   a ZIP of about 1 MB whose dump of    refused; growth <= 128 MB and
//                     real INSERT statements unpacks to       time <= unpacking the dump
//                     1 GiB, its size declared truly           once (`unzip -p`, same run)
//   bomb, false size  the same claiming to hold 100 bytes  the same
//   two bombs         both at once                         growth <= 128 MB
//   many tiny rows    a dump under the cap (250 MB) of     refused; growth <= the rows'
//                     statements of one short row each       budget (128 MB) + 64 MB
//   accepted          a dump of about 100 MB: 40,000       imported; growth and time shown
//                     questions of 2 KB, 160,000 answers     beside the dump's size
//
// The server keeps its defaults (ZIREZE_MAX_SQL_MB 256). Needs curl and unzip.
// Run: build/bin/bench_zireze. Exit code 1 when a target is missed.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/common/bench_support.h"
#include "tests/support/live_server.h"
#include "tests/support/pg.h"
#include "tests/support/raw_zip.h"
#include "tests/support/server.h"

namespace {

namespace fs = std::filesystem;
using benchsupport::Clock;
using benchsupport::Ms;
using benchsupport::PeakRss;

constexpr std::uint64_t kMiB = 1024 * 1024;

void Save(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

struct Upload {
  std::string answer;  // curl's "<status> in <s>" lines
  double ms = 0;
  double growth = 0;  // MiB
};

// Uploads each file at once (in parallel) and waits for every answer.
Upload Send(const std::vector<std::string>& files, const std::string& url, const std::string& token,
            const fs::path& dir, int server_pid) {
  std::string cmd;
  for (const auto& f : files) {
    cmd += "curl -s -H 'Expect:' -H 'Authorization: Bearer " + token +
           "' -o /dev/null -w '%{http_code} in %{time_total} s\\n' -F 'file=@" + f + "' " + url + " & ";
  }
  cmd += "wait";
  PeakRss mem(server_pid);
  const auto a = Clock::now();
  auto r = testsupport::RunProgram("/bin/sh", {"-c", cmd}, {{"PATH", "/usr/bin:/bin"}}, fs::absolute(dir).string(),
                                   std::chrono::seconds(900));
  Upload u;
  u.ms = Ms(a, Clock::now());
  u.growth = mem.Stop();
  u.answer = r.out;
  while (!u.answer.empty() && u.answer.back() == '\n') u.answer.pop_back();
  for (auto& ch : u.answer) {
    if (ch == '\n') ch = ';';
  }
  return u;
}

bool Judge(const char* name, const Upload& u, const char* want_status, double max_growth, double ref_ms,
           const std::string& detail) {
  const bool status_ok = u.answer.find(want_status) != std::string::npos;
  const bool mem_ok = u.growth <= max_growth;
  const bool time_ok = ref_ms <= 0 || u.ms <= ref_ms;
  std::printf("%-18s %-34s %8.0f ms", name, u.answer.c_str(), u.ms);
  if (ref_ms > 0) std::printf(" (reference %6.0f ms: %s)", ref_ms, time_ok ? "ok" : "MISSED");
  std::printf("  memory +%4.0f MiB (ceiling %.0f: %s)  %s\n", u.growth, max_growth, mem_ok ? "ok" : "MISSED",
              detail.c_str());
  return status_ok && mem_ok && time_ok;
}

}  // namespace

int main() {
  testsupport::TestDatabase db;
  testsupport::ServerProcess server(testsupport::ServerEnv(db.Host(), db.Port(), db.User(), db.name()));
  if (!benchsupport::StartServer(server)) return 2;
  const fs::path dir = fs::path(server.workdir()) / "zireze-bench";
  fs::create_directories(dir);
  const std::string url = server.base_url() + "/api/admin/banks/import-zireze";
  const std::string token = testsupport::StaffToken("admin");
  const int pid = server.pid();
  bool ok = true;

  // ---- the bombs: 1 GiB of real statements, one row each ----
  const std::string row = "INSERT INTO cbt_soal VALUES (1,1,'<p>Soal</p>',1);\n";
  for (const bool honest : {true, false}) {
    testsupport::RawZip z;
    testsupport::RawZipEntryOptions o;
    if (!honest) o.declared_size = 100;
    z.AddRepeated("backup/zyacbt.sql", 1024 * kMiB, row, o);
    Save(dir / (honest ? "bomb-true.zip" : "bomb-false.zip"), z.Bytes());
  }
  std::printf("bomb: %.1f MB ZIP, 1024 MiB dump of %d-byte statements; server at rest %.0f MiB\n",
              static_cast<double>(fs::file_size(dir / "bomb-true.zip")) / 1e6, static_cast<int>(row.size()),
              benchsupport::RssMiB(pid));
  const double unzip_ms = benchsupport::RunTimed("unzip -p bomb-true.zip > /dev/null", dir);
  ok &= Judge("bomb, true size", Send({"bomb-true.zip"}, url, token, dir, pid), "400", 128, unzip_ms,
              "unpacking the whole dump: unzip -p");
  ok &= Judge("bomb, false size", Send({"bomb-false.zip"}, url, token, dir, pid), "400", 128, unzip_ms,
              "refused at 256 MB unpacked");
  ok &= Judge("two bombs", Send({"bomb-false.zip", "bomb-false.zip"}, url, token, dir, pid), "400", 128, 0,
              "both at once");

  // ---- many tiny rows: under the cap as text, past the budget as rows ----
  {
    testsupport::RawZip z;
    z.AddRepeated("backup/zyacbt.sql", 250 * kMiB, "INSERT INTO cbt_soal VALUES (1,1,'',1);\n");
    Save(dir / "tiny.zip", z.Bytes());
  }
  ok &= Judge("many tiny rows", Send({"tiny.zip"}, url, token, dir, pid), "400", 128 + 64, 0,
              "250 MB dump of 41-byte statements");

  // ---- an accepted dump of about 100 MB ----
  {
    std::string dump = "INSERT INTO cbt_modul VALUES (1,'Sejarah',1);\nINSERT INTO cbt_topik VALUES ";
    for (int t = 1; t <= 400; ++t)
      dump += (t > 1 ? ",(" : "(") + std::to_string(t) + ",1,'Topik " + std::to_string(t) + "','',1)";
    dump += ";\n";
    const std::string para =
        "<p>Perhatikan teks berikut dengan saksama, lalu tentukan pernyataan yang paling tepat mengenai "
        "peristiwa sejarah kerajaan di Nusantara yang diuraikan di dalamnya.</p>";
    std::string html;
    while (html.size() < 2000) html += para;
    for (int q = 1; q <= 40000; ++q) {
      dump += (q - 1) % 500 == 0 ? (q > 1 ? ";\nINSERT INTO cbt_soal VALUES " : "INSERT INTO cbt_soal VALUES ") : ",";
      dump += "(" + std::to_string(q) + "," + std::to_string(1 + (q - 1) / 100) + ",'<p>Soal " + std::to_string(q) +
              "</p>" + html + "',1,'','2',1,'')";
    }
    dump += ";\n";
    for (int a = 1; a <= 160000; ++a) {
      dump += (a - 1) % 2000 == 0 ? (a > 1 ? ";\nINSERT INTO cbt_jawaban VALUES " : "INSERT INTO cbt_jawaban VALUES ")
                                  : ",";
      dump += "(" + std::to_string(a) + "," + std::to_string(1 + (a - 1) / 4) + ",'<p>Pilihan " + std::to_string(a) +
              " untuk soal nomor " + std::to_string(1 + (a - 1) / 4) + "</p>'," + (a % 4 == 1 ? "1" : "0") + ",1)";
    }
    dump += ";\n";
    testsupport::RawZip z;
    z.Add("backup/zyacbt.sql", dump);
    Save(dir / "accepted.zip", z.Bytes());
    std::printf("accepted: %.0f MB dump, %.1f MB ZIP\n", static_cast<double>(dump.size()) / 1e6,
                static_cast<double>(fs::file_size(dir / "accepted.zip")) / 1e6);
  }
  const Upload accepted = Send({"accepted.zip"}, url, token, dir, pid);
  std::printf("%-18s %-34s %8.0f ms  memory +%4.0f MiB (shown)\n", "accepted", accepted.answer.c_str(), accepted.ms,
              accepted.growth);
  ok &= accepted.answer.rfind("200", 0) == 0;
  std::printf("%s\n", ok ? "all targets met" : "a target was MISSED");
  return ok ? 0 : 1;
}
