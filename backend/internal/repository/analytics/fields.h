#pragma once
// Readers of result fields, and expressions, shared by the analytics
// statements.

#include <optional>
#include <pqxx/field>
#include <string>

namespace repository::analytics {

// The field's text; NULL reads as "".
inline std::string Text(const pqxx::field& f) { return f.is_null() ? std::string() : std::string(f.c_str()); }

// The total of an exam session `es` as the results show it, as float8: NULL
// while the session runs ("ongoing" or "blocked"), whose stored total is not
// its score (a reopened session keeps its old one until it is finished and
// scored again), else the stored total (NULL read as 0).
inline constexpr const char* kShownTotal =
    "(CASE WHEN es.status IN ('ongoing', 'blocked') THEN NULL ELSE COALESCE(es.total_score, 0) END)::float8";
// The same as the results rank by it: a running session as 0.
inline constexpr const char* kRankedTotal =
    "(CASE WHEN es.status IN ('ongoing', 'blocked') THEN 0 ELSE COALESCE(es.total_score, 0) END)::float8";

// A nullable number field.
inline std::optional<double> NumberOf(const pqxx::field& f) {
  if (f.is_null()) return std::nullopt;
  return f.as<double>();
}

}  // namespace repository::analytics
