#pragma once

#include <pqxx/pqxx>
#include <vector>

namespace repository {

// Every row of a result as its record (R::FromRow).
template <class R>
std::vector<R> All(const pqxx::result& rows) {
  std::vector<R> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(R::FromRow(row));
  return out;
}

}  // namespace repository
