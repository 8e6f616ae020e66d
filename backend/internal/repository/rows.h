#pragma once

#include <cstddef>
#include <pqxx/pqxx>
#include <vector>

#include "internal/repository/page.h"

namespace repository {

// Every row of a result as its record (R::FromRow).
template <class R>
std::vector<R> All(const pqxx::result& rows) {
  std::vector<R> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(R::FromRow(row));
  return out;
}

// Whether a page statement (repository/page.h) stopped before the end of its
// list: it looked at more rows (its `page_found` column) than it took.
inline bool PageGoesOn(const pqxx::result& rows) {
  return !rows.empty() && rows[0]["page_found"].as<std::size_t>() > rows.size();
}

// The rows of a page statement as records, and whether the list goes on.
template <class R>
Page<R> PageOf(const pqxx::result& rows) {
  return Page<R>{All<R>(rows), PageGoesOn(rows)};
}

}  // namespace repository
