/*
 * Turns a PUT body's JSON object into column values: ColumnValues walks the keys, keeps only the
 * table's declared columns other than id and created_at, and converts each value with JsonValue;
 * other keys are either refused or skipped, as the caller chooses.
 */
#include "internal/service/schedule/column_map.h"

#include "internal/service/errors.h"

namespace schedule {

model::Value JsonValue(const nlohmann::json& v) {
  if (v.is_null()) return model::Value();
  if (v.is_boolean()) return model::Value(v.get<bool>());
  // is_number_integer is also true for unsigned JSON numbers, so the unsigned test must come first
  // to keep values above the int64 range intact.
  if (v.is_number_unsigned()) return model::Value(v.get<std::uint64_t>());
  if (v.is_number_integer()) return model::Value(v.get<std::int64_t>());
  if (v.is_number_float()) return model::Value(v.get<double>());
  if (v.is_string()) return model::Value(v.get<std::string>());
  return model::Value(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

model::Values ColumnValues(const model::TableDef& table, const nlohmann::json& columns, UnknownKeys unknown) {
  model::Values out;
  for (const auto& [key, value] : columns.items()) {
    const bool writable = table.Column(key) != nullptr && key != "id" && key != "created_at";
    if (!writable) {
      if (unknown == UnknownKeys::kRefuse) throw service::BadRequest("kolom '" + key + "' tidak dapat diubah");
      continue;
    }
    out[key] = JsonValue(value);
  }
  return out;
}

}  // namespace schedule
