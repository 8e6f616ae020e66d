#pragma once
// Values of the backup document: a stored value (PostgreSQL's text form) to
// its JSON text for the export, and a record's JSON value back to the text a
// column takes for the restore.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/repository/backup/backup_tables.h"
#include "internal/service/errors.h"

namespace pqxx {
class row;
}

namespace backup {

// ---- export ----

// A numeric column's text in its shortest exact form ("75.00" -> "75",
// "1.50" -> "1.5", "-0.50" -> "-0.5"); "" for NaN or an infinity.
std::string ShortestDecimal(std::string_view stored);

// A timestamptz column's text (ISO, with the session's offset) as RFC 3339 in
// the server's zone with trailing fraction zeros dropped and "Z" for UTC;
// nullopt when it cannot be read.
std::optional<std::string> TimeText(std::string_view stored);

// The record's compact JSON text from its stored values (nullopt: SQL null),
// one per field of the table in order. False when the record cannot be
// written (a decimal that is not a finite number): it is left out.
bool EncodeFields(const repository::backup::TableSpec& table,
                  const std::vector<std::optional<std::string_view>>& values, std::string& out);
// The same from a row of repository::backup::ReadBatch.
bool EncodeRecord(const repository::backup::TableSpec& table, const pqxx::row& row, std::string& out);

// ---- restore ----

// A backup file that cannot be restored as it is, the sender's to mend (a
// refusal, 400): "File cadangan rusak: <detail>. Pulihkan dari ...", the
// detail naming what is wrong and where.
struct BadDocument : service::BadRequest {
  explicit BadDocument(const std::string& detail);
  const std::string& detail() const { return detail_; }

 private:
  std::string detail_;
};

// A record's value for a column of this kind as the column's text: nullopt
// for null (or a missing key); throws BadDocument for a value of the wrong
// JSON type (a text where a number belongs, an object for a JSON column, a
// time that is not RFC 3339), its detail saying what the column takes and
// what came.
std::optional<std::string> ColumnText(repository::backup::Kind kind, const nlohmann::json& value);

// Whether a time text stands for no time (Go's zero time, the Unix epoch).
bool IsZeroTime(const std::string& rfc3339);

}  // namespace backup
