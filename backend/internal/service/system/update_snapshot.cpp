/*
 * Writes every table returned by the snapshot repository into a new ZIP archive in folder, one
 * JSONL entry per table with one JSON row per line, all read inside a single database transaction.
 * The archive name carries the local time, and a failure yields its message instead of a path.
 */
#include "internal/service/system/update_snapshot.h"

#include <ctime>

#include "internal/database/database.h"
#include "internal/repository/snapshot/snapshot_repository.h"
#include "internal/utils/zip/writer.h"

namespace sysadmin {

std::string WriteEmergencySnapshot(database::DB& db, const std::filesystem::path& folder,
                                   std::filesystem::path* written) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return ec.message();
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  const auto path = folder / (std::string("pre-update-") + stamp + ".zip");
  try {
    zipfile::Writer zip(path);
    db.Tx([&](auto& tx) {
      repository::snapshot::ReadOneView(tx);
      for (const auto& table : repository::snapshot::TableNames(tx)) {
        zipfile::EntryOptions opts;
        opts.large = true;
        zip.Begin(table + ".jsonl", opts);
        repository::snapshot::ForEachRowJson(tx, table, [&](const std::string& row) {
          zip.Write(row);
          zip.Write("\n");
        });
        zip.End();
      }
    });
    zip.Finish();
  } catch (const std::exception& e) {
    // A failure removes the half-written archive; ec takes any error of the removal itself, so the
    // original reason is the one returned.
    std::filesystem::remove(path, ec);
    return e.what();
  }
  if (written) *written = path;
  return "";
}

}  // namespace sysadmin
