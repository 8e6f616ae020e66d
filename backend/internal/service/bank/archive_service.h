#pragma once
// The bank archive: one question bank with its questions, options, reading
// passages and media files as one ZIP file (".zorva") that this or another
// server restores as a new bank.
//
// The archive holds "data.json" (the bank record, its questions each with its
// options, its passages; indented by two spaces, <, > and & escaped) and one
// "media/<path>" entry per file of the bank's media folder, walked in name
// order without following links; every entry deflated, with no entry time.
// The export is written into a temporary file and sent from there.
//
// The restore reads an uploaded archive with caps counted while inflating
// (entries, each entry, all together; past one: service::BadRequest naming
// it, nothing written). Media entries are written only under a confined name
// and only when they are a picture, video or sound the question editor takes;
// they go to a staged folder first and move into the new bank's folder only
// after the transaction has committed, so a failed restore leaves no file.
// Question HTML passes the editor's sanitiser. data.json is checked against
// the shared import limits (importing/import_limits.h: nesting, values, one
// text, options per question) as a stream before any tree is built of it. The new bank's code and slug
// get "_restored_T" / "-restored-T" (T the Unix time in seconds), with a
// counter after T when another bank already holds them.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "internal/model/timeutil.h"
#include "internal/service/bank/caller.h"

namespace database {
class DB;
}
namespace tempfile {
class TempFile;
}
namespace zipfile {
struct Limits;
class Reader;
}  // namespace zipfile

namespace bank {

// Caps of an uploaded bank archive.
struct ArchiveLimits {
  std::uint64_t max_entries = 50000;
  std::uint64_t max_data_bytes = 64ull << 20;    // data.json (with the tree built of it, within the import's budget)
  std::uint64_t max_media_bytes = 100ull << 20;  // one media file (the editor's largest, a video)
  std::uint64_t max_total_bytes = 4ull << 30;    // everything inflated
};

struct ArchiveRestoreResult {
  std::uint64_t bank_id = 0;
  std::size_t media_files = 0;    // written into the new bank's media folder
  std::size_t skipped_media = 0;  // media entries left out: unsafe name, or not a medium the editor takes
};

// The answer to an upload that is not a readable ZIP.
inline constexpr const char* kNotAnArchive = "gagal membuka file arsip. Pastikan file berformat .zorva atau .zip";

class ArchiveService {
 public:
  explicit ArchiveService(std::shared_ptr<database::DB> db, model::Clock clock = model::SystemClock(),
                          ArchiveLimits limits = {});

  // The bank's archive, complete, in a temporary file. A missing bank:
  // "bank soal tidak ditemukan"; a bank outside the caller's reach:
  // service::Forbidden.
  std::shared_ptr<tempfile::TempFile> ExportZorva(const Caller& caller, std::uint64_t bank_id);

  // Restores the archive (bytes borrowed for the call) as a new bank owned by
  // the caller (0: the archived owner when that account exists, else the
  // first administrator).
  ArchiveRestoreResult ImportZorva(std::string_view archive, std::uint64_t caller_id);
  // The same from an archive on disk (an upload written there as it arrived),
  // read as it goes: never held whole in memory.
  ArchiveRestoreResult ImportZorvaFile(const std::filesystem::path& archive, std::uint64_t caller_id);

 private:
  zipfile::Limits ReaderLimits() const;
  ArchiveRestoreResult Restore(zipfile::Reader& reader, std::uint64_t caller_id);

  std::shared_ptr<database::DB> db_;
  model::Clock clock_;
  ArchiveLimits limits_;
};

}  // namespace bank
