#pragma once
// The tables of a system backup and the form of their records in the
// document data.json: one member per table, in this order, each record a
// flat object with these keys in this order. A key marked `omit` is left out
// when the value is null or an empty text; every other key is always written
// (null as null).
//
// Scopes group the tables: master_data (institution to knowledge base),
// cbt_core (question banks to options), logistics (exam events to seat
// allocations), evaluation (participants, sessions, violations). The
// pending scorings of finished sessions ride along with evaluation as one
// more member (cbt_pending_scorings) so that a restore queues them again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace repository::backup {

// How a value is stored and written.
enum class Kind {
  kInt,   // bigint, a JSON integer
  kDec,   // numeric, a JSON number in its shortest exact form (75, 1.5)
  kBool,  // true / false
  kText,  // a JSON string (varchar, text and the enum types)
  kJson,  // jsonb, written as a JSON string holding its text
  kTime,  // timestamptz, RFC 3339 in the server's zone
  kDate,  // date, RFC 3339 midnight UTC
};

struct Field {
  const char* key;  // the JSON key and the column name
  Kind kind;
  bool omit = false;  // left out when null or empty
};

enum Scope : unsigned {
  kMasterData = 1,
  kCbtCore = 2,
  kLogistics = 4,
  kEvaluation = 8,
  kAllScopes = 15,
};

struct TableSpec {
  const char* member;  // the document's key
  const char* table;   // the table
  Scope scope;
  const char* order_key;  // the key batches follow ("id", "user_id", "session_id")
  std::vector<Field> fields;

  const Field* FieldOf(std::string_view key) const;
};

// The member of the pending scorings (an addition to the 29 tables).
inline constexpr const char* kPendingScoringsMember = "cbt_pending_scorings";

// Every table of the backup in document order (29 plus the pending scorings).
const std::vector<TableSpec>& Tables();
// The table of a member (exact key), or nullptr.
const TableSpec* TableOf(std::string_view member);

// The scopes a module names: "all" (or empty) every one, else exactly one of
// master_data, cbt_core, logistics, evaluation; nullopt for any other text.
std::optional<unsigned> ParseModule(std::string_view module);

}  // namespace repository::backup
