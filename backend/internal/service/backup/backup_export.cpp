// The archive writer: data.json from one consistent read of the database,
// then the bank media.

#include <algorithm>
#include <charconv>
#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/repository/backup/backup_repository.h"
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

// The files under dir, depth first, the entries of each folder in name order;
// symbolic links and anything that is not a regular file are passed over.
void WalkMedia(const fs::path& dir, std::vector<fs::path>& out) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const auto& e : entries) {
    const auto status = e.symlink_status(ec);
    if (ec) continue;
    if (fs::is_directory(status)) {
      WalkMedia(e.path(), out);
    } else if (fs::is_regular_file(status)) {
      out.push_back(e.path());
    }
  }
}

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
    const fs::path banks = options_.uploads / "banks";
    // Only a folder that is certainly absent is passed over.
    if (fs::exists(banks, ec) || ec) {
      std::vector<fs::path> files;
      WalkMedia(banks, files);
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
