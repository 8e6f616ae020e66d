// A restore cut by a crash (the server killed) leaves a usable state: never
// a half or empty snapshot under the name an administrator looks for, the
// database as it was, and the next start removes the staged media and the
// unfinished snapshot. The server is held at a chosen step by a lock the
// test takes on the database, then killed there.

#include <signal.h>

#include <future>
#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "tests/integration/backup_fixture.h"
#include "tests/support/raw_zip.h"
#include "tests/support/wait.h"

namespace {

using namespace backuptest;
using namespace peopletest;
using namespace std::chrono_literals;
using testsupport::WaitFor;

class BackupRestoreCutTest : public PeopleTest {
 protected:
  static void SetUpTestSuite() { StartServer(); }
  static void TearDownTestSuite() { StopServer(); }

  // The names in a folder that begin with `prefix` and end with `suffix`.
  static std::vector<std::string> Names(const fs::path& folder, const std::string& prefix,
                                        const std::string& suffix = "") {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(prefix) && name.ends_with(suffix)) out.push_back(name);
    }
    return out;
  }
  static fs::path Snapshots() { return Work() / "storage/backups/snapshots"; }
  static std::vector<std::string> Finished() { return Names(Snapshots(), "emergency_snapshot_", ".zorva"); }
  static std::vector<std::string> Unfinished() { return Names(Snapshots(), "emergency_snapshot_", ".zorva.part"); }
  static std::vector<std::string> Staged() { return Names(Work() / "storage/tmp", "staged-"); }

  // A statement of the server waits on the test's lock.
  static bool Waiting() {
    return std::stoll(One("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                          "wait_event_type = 'Lock'")) > 0;
  }

  // Starts a restore, waits until the server is held by `hold` (run in the
  // test's open transaction), checks what lies on disk at that moment, and
  // kills the server there.
  template <class F>
  static void KillWhileHeld(const std::string& archive, const std::string& hold, F&& on_disk) {
    pqxx::connection conn(database::ConnInfo(db_->Config()));
    pqxx::work held(conn);
    held.exec(hold);
    auto restore = std::async(std::launch::async, [&] {
      return Admin().PostMultipart("/api/admin/backup/import",
                                   {{"backup_file", archive, "cadangan.zorva", "application/zip"}});
    });
    ASSERT_TRUE(WaitFor(Waiting, 20s)) << "the restore never reached the held step";
    on_disk();
    server_->Stop(SIGKILL);
    EXPECT_EQ(restore.get().status, 0) << "the restore answered before it was killed";
    held.abort();
  }
};

TEST_F(BackupRestoreCutTest, ARestoreKilledMidWayLeavesNoHalfFileAndTheNextStartCleansUp) {
  db_->Exec("INSERT INTO levels (id, code, name) VALUES (700, 'L700', 'Lama')");
  testsupport::RawZip zip;
  zip.Add("data.json", R"({"md_levels":[{"id":700,"code":"L700","name":"Baru"}]})");
  zip.Add("uploads/banks/5/media/a.png", Png(5000));
  const std::string archive = zip.Bytes();

  // Killed while the emergency snapshot is being written: it waits on the
  // last table of the archive, the earlier ones written.
  KillWhileHeld(archive, "LOCK TABLE exam_violations IN ACCESS EXCLUSIVE MODE", [] {
    EXPECT_EQ(Finished(), std::vector<std::string>{});
    EXPECT_EQ(Unfinished().size(), 1u);  // empty or half written: what a kill left before
    ASSERT_EQ(Staged().size(), 1u);
    EXPECT_TRUE(fs::exists(Work() / "storage/tmp" / Staged()[0] / "banks/5/media/a.png"));
  });
  // Nothing stands under a snapshot's name: only the cut file, under its
  // temporary one.
  EXPECT_EQ(Finished(), std::vector<std::string>{});
  EXPECT_EQ(Unfinished().size(), 1u);
  EXPECT_EQ(Staged().size(), 1u);

  // The next start removes both; the database is as it was.
  ASSERT_TRUE(server_->Start()) << server_->Stdout() << server_->Stderr();
  EXPECT_EQ(Unfinished(), std::vector<std::string>{});
  EXPECT_EQ(Staged(), std::vector<std::string>{});
  EXPECT_NE(server_->Stdout().find("Sisa pemulihan atau impor yang terputus dihapus (2 berkas/folder)"),
            std::string::npos)
      << server_->Stdout();
  EXPECT_EQ(One("SELECT name FROM levels WHERE id = 700"), "Lama");

  // Killed inside the restore's transaction, after the snapshot: the
  // snapshot is whole under its name, the database and uploads unchanged.
  KillWhileHeld(archive, "SELECT id FROM levels WHERE id = 700 FOR UPDATE", [] {
    ASSERT_EQ(Finished().size(), 1u);
    EXPECT_EQ(Unfinished(), std::vector<std::string>{});
    EXPECT_EQ(Staged().size(), 1u);
  });
  ASSERT_EQ(Finished().size(), 1u);
  const json day = json::parse(DataJson(ReadAll(Snapshots() / Finished()[0])));
  bool lama = false;
  for (const auto& level : day["md_levels"]) lama = lama || (level["id"] == 700 && level["name"] == "Lama");
  EXPECT_TRUE(lama) << "the snapshot holds the school as it stood";

  ASSERT_TRUE(server_->Start()) << server_->Stdout() << server_->Stderr();
  EXPECT_EQ(Staged(), std::vector<std::string>{});
  EXPECT_EQ(Finished().size(), 1u) << "a finished snapshot is never removed";
  EXPECT_EQ(One("SELECT name FROM levels WHERE id = 700"), "Lama");
  EXPECT_FALSE(fs::exists(Work() / "uploads/banks/5"));

  // And the restore, repeated on the running server, goes through.
  auto done = Admin().PostMultipart("/api/admin/backup/import",
                                    {{"backup_file", archive, "cadangan.zorva", "application/zip"}});
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(One("SELECT name FROM levels WHERE id = 700"), "Baru");
  EXPECT_TRUE(fs::exists(Work() / "uploads/banks/5/media/a.png"));
  EXPECT_EQ(Staged(), std::vector<std::string>{});
}

}  // namespace
