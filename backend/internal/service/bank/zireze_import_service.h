#pragma once
// Banks from a ZirEZE backup: a ZIP holding an SQL dump (the last entry whose
// name ends in ".sql") and the topics' media ("uploads/topik_<n>/..."). Its
// modules become subjects ("SUBJ-ZYA-<id>"), its topics with questions
// become banks ("BNK-ZYA-<topic>-<T>"), its questions and answers questions
// and options, and each topic's media go to its bank's media folder.
//
// The dump is parsed (zireze_sql.h), never executed. Everything is written in
// one transaction; media wait in staged folders and move into the banks'
// folders only after the commit, and only pictures, videos and sounds the
// question editor takes are written (the others are counted in the reply's
// errors). Question and answer HTML passes the editor's sanitiser. The
// archive's caps are counted while inflating; past one the import stops with
// service::BadRequest naming it and writes nothing.
//
// Memory is bounded: the dump is parsed as it is unpacked (zireze_dump.h),
// under a cap on its unpacked size and one on the memory of its rows, and
// questions and options are written in batches. Each import holds a ticket of
// the server's import budget (importing/import_budget.h): taken for the
// upload before it is read, grown for the dump once its size is known, and
// grown to the bound of one import for a dump from large_sql_bytes on or one
// whose rows pass large_row_bytes of memory while they are read (a small
// text of many tiny rows); past the budget the import is refused with
// service::TooMany (HTTP 429 with Retry-After) before anything is written.
// Each text (question, answer, key) and the answers of a question are bounded
// by the shared import limits (importing/import_limits.h): a value past the
// text limit is refused while the dump is read, and every text is checked
// before it is cleaned.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/timeutil.h"

namespace database {
class DB;
}

namespace importing {
class ImportBudget;
}

namespace bank {

struct ZyaMigrationSummary {
  std::int64_t total_modules = 0;          // module rows read
  std::int64_t total_banks = 0;            // banks created (topics with questions)
  std::int64_t total_questions = 0;        // question rows read
  std::int64_t total_options = 0;          // answer rows read
  std::int64_t total_media_files = 0;      // media entries read from the ZIP
  std::int64_t subjects_created = 0;       // subjects this import made (the others existed)
  std::vector<std::string> banks_created;  // "%s (%d Soal)"
  std::vector<std::string> errors;         // what was passed over; left out of the JSON when empty
  nlohmann::ordered_json ToJSON() const;
};

struct ZirEZELimits {
  std::uint64_t max_entries = 50000;
  std::uint64_t max_sql_bytes = 256ull << 20;    // the dump, unpacked (ZIREZE_MAX_SQL_MB)
  std::uint64_t max_row_bytes = 128ull << 20;    // memory of the rows read from the dump (within the import's budget)
  std::uint64_t max_media_bytes = 100ull << 20;  // one media file
  std::uint64_t max_total_bytes = 4ull << 30;    // everything inflated (the dump counts twice: it is read twice)
  std::uint64_t large_sql_bytes = 8ull << 20;    // a dump from this size on makes a large import
  std::uint64_t large_row_bytes = 32ull << 20;   // so do rows that take this much memory
  importing::ImportBudget* budget = nullptr;     // nullptr: the server's
  std::size_t chunk_bytes = 64 * 1024;           // of the dump, unpacked at a time
};

class ZirEZEImportService {
 public:
  explicit ZirEZEImportService(std::shared_ptr<database::DB> db, model::Clock clock = model::SystemClock(),
                               ZirEZELimits limits = {});

  // Imports the backup (bytes borrowed for the call) for the caller, who owns
  // the new banks. Without may_create_subjects (the subject privilege), every
  // module's subject must exist already; otherwise service::Forbidden names
  // the first one missing.
  ZyaMigrationSummary ImportZirEZEZip(std::string_view zip, std::uint64_t caller_id, bool may_create_subjects);

 private:
  std::shared_ptr<database::DB> db_;
  model::Clock clock_;
  ZirEZELimits limits_;
};

}  // namespace bank
