#pragma once
// Column maps: the PUT bodies of events, time slots and rooms name the columns
// to change. Only the table's own columns other than `id` and `created_at`
// may be written; identifiers come from the table's declaration, never from
// the request, and every value travels as a bound parameter.

#include <nlohmann/json.hpp>
#include <string>

#include "internal/model/schema.h"
#include "internal/model/write.h"

namespace schedule {

enum class UnknownKeys {
  kRefuse,  // another key refuses the whole update ("kolom '%s' tidak dapat diubah")
  kIgnore,  // another key (a nested record, a form-only field) is left out
};

// The values of the map's writable columns. Values are stored as sent: texts,
// numbers, booleans, null; lists and objects as their JSON text. Throws
// service::BadRequest for an unknown key under kRefuse.
model::Values ColumnValues(const model::TableDef& table, const nlohmann::json& columns, UnknownKeys unknown);

// A JSON value as a column value.
model::Value JsonValue(const nlohmann::json& v);

}  // namespace schedule
