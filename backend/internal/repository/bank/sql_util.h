#pragma once
// Small helpers of the bank repository's .cpp files: statements whose
// conditions depend on the request, and id lists as PostgreSQL array
// parameters. Include only from .cpp files (it pulls in libpqxx).

#include <cstdint>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <vector>

namespace repository::bank {

// A statement built piece by piece; every value travels as a bind parameter.
struct Query {
  std::string sql;
  std::vector<std::optional<std::string>> params;
  // Adds a parameter and returns its placeholder ("$3").
  std::string Param(std::optional<std::string> v) {
    params.push_back(std::move(v));
    return "$" + std::to_string(params.size());
  }
};

inline pqxx::result Exec(pqxx::transaction_base& tx, const Query& q) {
  return tx.exec_params(q.sql, pqxx::prepare::make_dynamic_params(q.params));
}

// "{1,2,3}" for a bigint[] parameter.
inline std::string IdArray(const std::vector<std::uint64_t>& ids) {
  std::string out = "{";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ",";
    out += std::to_string(ids[i]);
  }
  return out + "}";
}

// One page of a bank's rows of `table` (each row `t`) by ascending id, bounded
// as repository/page.h says; `size` is the stored text of a row `t`.
// Parameters: $1 the bank, $2 the id after which the page starts, $3 the
// rows, $4 the bytes.
inline std::string BankPageSql(const std::string& table, const std::string& size) {
  return "WITH page AS MATERIALIZED (SELECT s.id, row_number() OVER w AS n, sum(s.size) OVER w - s.size AS before "
         "FROM (SELECT t.id, " +
         size + " AS size FROM " + table +
         " t WHERE t.bank_id = $1 AND t.id > $2 ORDER BY t.id LIMIT $3::bigint + 1) s "
         "WINDOW w AS (ORDER BY s.id ROWS UNBOUNDED PRECEDING)) "
         "SELECT t.*, (SELECT count(*) FROM page) AS page_found FROM " +
         table + " t JOIN page ON page.id = t.id WHERE page.n <= $3 AND page.before < $4 ORDER BY t.id";
}

inline std::uint64_t U64(const pqxx::field& f) { return f.is_null() ? 0 : f.as<std::uint64_t>(); }
inline std::string Text(const pqxx::field& f) { return f.is_null() ? std::string() : std::string(f.c_str()); }

}  // namespace repository::bank
