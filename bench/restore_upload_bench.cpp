// A backup with 2 GiB of media restored through the real server's upload
// route (POST /api/admin/backup/import, curl streaming the file from disk),
// beside a ceiling of the same run:
//
//   upload + restore     <= 3 x (cp of the archive + unzip of it: landing the
//                                 bytes on disk and writing the media out)
//   server memory growth <= 64 MB while the 2 GiB arrive and are restored
//
// The archive is what an export of a school with that much media looks like
// to the restore: data.json and 2,048 pictures of 1 MiB (incompressible, so
// stored). The server runs with its default settings, whose memory limit for
// a request body (HTTP_MAX_BODY_MB, 1 GiB) is half the upload. --quick: 256
// MiB of media. Needs curl, zip and unzip.
// Run: build/bin/bench_restore_upload [--quick] (needs PGHOST/PGPORT/PGUSER).
// Exit code 1 when a target is missed.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/common/bench_support.h"
#include "tests/support/live_server.h"
#include "tests/support/pg.h"
#include "tests/support/server.h"

namespace {

namespace fs = std::filesystem;
using benchsupport::Clock;
using benchsupport::Ms;
using benchsupport::RunTimed;

std::string ReadWhole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  const int files = quick ? 256 : 2048;
  const std::size_t file_bytes = 1 << 20;

  testsupport::TestDatabase db;
  testsupport::ServerProcess server(testsupport::ServerEnv(db.Host(), db.Port(), db.User(), db.name()));
  if (!benchsupport::StartServer(server)) return 2;
  const fs::path work = fs::temp_directory_path() / ("zv-bench-restore-upload-" + std::to_string(::getpid()));
  fs::create_directories(work / "src/uploads/banks/500/media");
  fs::create_directories(work / "reference");

  // ---- the archive: data.json and the media, stored ----
  std::ofstream(work / "src/data.json")
      << "{\n  \"md_levels\": [\n{\"id\":500,\"code\":\"L500\",\"name\":\"Kelas Bench\"}\n  ]\n}\n";
  for (int i = 0; i < files; ++i) {
    std::ofstream(work / "src/uploads/banks/500/media" / ("f" + std::to_string(i) + ".png"), std::ios::binary)
        << benchsupport::Noise(file_bytes, static_cast<std::uint64_t>(i));
  }
  RunTimed("zip -0 -r -q ../archive.zorva data.json uploads", work / "src");
  fs::remove_all(work / "src");
  const std::uint64_t archive_bytes = fs::file_size(work / "archive.zorva");
  std::printf("archive: %d pictures of 1 MiB, %.0f MiB\n", files, archive_bytes / 1048576.0);

  benchsupport::Figures fig;
  RunTimed("cat archive.zorva > /dev/null", work);  // the same warm page cache for both
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/api/admin/backup/import";
  const std::string cmd = "curl -s -H 'Expect:' -H 'Authorization: Bearer " + testsupport::StaffToken("admin") +
                          "' -F 'backup_file=@archive.zorva' -o answer.json -w '%{http_code}' " + url;
  benchsupport::PeakRss mem(server.pid());
  const auto a = Clock::now();
  auto r = testsupport::RunProgram("/bin/sh", {"-c", cmd}, {{"PATH", "/usr/bin:/bin"}}, work.string(),
                                   std::chrono::seconds(1800));
  const auto b = Clock::now();
  const double growth = mem.Stop();
  const std::string answer = ReadWhole(work / "answer.json");
  const auto body = nlohmann::json::parse(answer, nullptr, false);
  const bool restored = r.out == "200" && body.is_object() && body["data"]["media_files"] == files;
  if (!restored) std::fprintf(stderr, "restore answered %s: %s\n", r.out.c_str(), answer.c_str());

  const double ref_ms =
      RunTimed("cp archive.zorva reference/copy.zorva && unzip -q -o reference/copy.zorva -d reference/out", work);
  fig.Report("upload + restore", Ms(a, b), ref_ms, 3.0,
             std::string(restored ? "restored" : "NOT RESTORED") + ", " + std::to_string(files) +
                 " media files; reference: cp + unzip of the same archive");
  fig.Memory("server during upload + restore", growth);
  fig.ok = fig.ok && restored;

  server.Stop();
  std::error_code ec;
  fs::remove_all(work, ec);
  std::printf("%s\n", fig.ok ? "all targets met" : "a target was missed");
  return fig.ok ? 0 : 1;
}
