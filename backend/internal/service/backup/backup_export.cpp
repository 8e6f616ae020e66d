// The archive writer: data.json from one consistent read of the database,
// then the uploaded files (backup_files.h).

#include <algorithm>
#include <charconv>
#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/repository/backup/backup_repository.h"
#include "internal/service/backup/backup_files.h"
#include "internal/service/backup/backup_format.h"
#include "internal/service/backup/backup_service.h"
#include "internal/utils/jsontext/jsontext.h"
#include "internal/utils/zip/writer.h"

namespace backup {

namespace {

namespace repo = repository::backup;
namespace fs = std::filesystem;

constexpr int kBatchRows = 250;
constexpr std::size_t kChunkBytes = 1 << 20;  // written to the archive in pieces of about this size

}  // namespace

void BackupService::WriteArchive(unsigned scopes, const fs::path& file) {
  zipfile::Writer zip(file, options_.zip_level);
  zipfile::EntryOptions large;
  large.large = true;
  zip.Begin("data.json", large);

  std::string chunk;
  chunk.reserve(kChunkBytes + (64 << 10));
  jsontext::MemberDocument doc([&](std::string_view s) {
    chunk.append(s);
    if (chunk.size() >= kChunkBytes) {
      zip.Write(chunk);
      chunk.clear();
    }
  });

  {
    // One snapshot of the whole database: the tables of an archive belong together.
    auto conn = db_->Acquire();
    pqxx::transaction<pqxx::repeatable_read, pqxx::readwrite_policy::read_only> tx(*conn);
    doc.Begin();
    std::string line;
    for (const auto& table : repo::Tables()) {
      if ((table.scope & scopes) == 0) continue;
      if (!repo::HasRows(tx, table)) continue;
      doc.BeginMember(table.member);
      std::optional<std::int64_t> after;
      while (true) {
        const pqxx::result rows = repo::ReadBatch(tx, table, after, kBatchRows);
        for (const auto& row : rows) {
          if (EncodeRecord(table, row, line)) doc.RecordText(line);
          after = row[0].is_null() ? 0 : row[0].as<std::int64_t>();
        }
        if (rows.size() < static_cast<std::size_t>(kBatchRows)) break;
      }
      doc.EndMember();
    }
    doc.End();
    tx.commit();
  }
  if (!chunk.empty()) zip.Write(chunk);
  zip.End();

  if ((scopes & repo::kCbtCore) != 0) {
    std::error_code ec;
    // The whole school: every uploaded file; the banks alone: their media.
    const fs::path folder = scopes == repo::kAllScopes ? options_.uploads : options_.uploads / "banks";
    // Only a folder that is certainly absent is passed over.
    if (fs::exists(folder, ec) || ec) {
      std::vector<fs::path> files;
      WalkUploads(folder, files);
      for (const auto& f : files) {
        std::string name = "uploads/" + fs::relative(f, options_.uploads, ec).generic_string();
        if (ec) continue;
        std::replace(name.begin(), name.end(), '\\', '/');
        try {
          zip.AddFile(name, f);
        } catch (const zipfile::WriteError&) {
          // A media file that cannot be read is missing from the archive.
        }
      }
    }
  }
  zip.Finish();
}

}  // namespace backup
