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

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/timeutil.h"

namespace database {
class DB;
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
  std::uint64_t max_sql_bytes = 1ull << 30;      // the dump
  std::uint64_t max_media_bytes = 100ull << 20;  // one media file
  std::uint64_t max_total_bytes = 4ull << 30;    // everything inflated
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
