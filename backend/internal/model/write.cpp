/*
 * Turns Values into parameterised INSERT and UPDATE statements and runs them in the caller's
 * transaction. Each Value carries its text form and a zero flag fixed when it is built.
 * BuildInsert walks the table's columns in schema order. It stamps auto-time columns with one
 * clock reading and leaves out zero values that take the column default, and Insert and
 * InsertReturning then append their own RETURNING clause. InsertMany takes its column list from
 * the first row and writes DEFAULT in place of a parameter, since a multi-row VALUES list cannot
 * leave a column out for one row only. Update writes the named columns plus the kOnCreateAndUpdate
 * stamps.
 */
#include "internal/model/write.h"

#include <charconv>
#include <cmath>
#include <pqxx/pqxx>
#include <stdexcept>
#include <vector>

namespace model {

// The text is what PostgreSQL reads for a boolean column; false counts as zero, so an unsent false
// takes the column default where there is one.
Value::Value(bool v) : text_(v ? "true" : "false"), zero_(!v) {}

Value::Value(long long v) : text_(std::to_string(v)), zero_(v == 0) {}

Value::Value(unsigned long long v) : text_(std::to_string(v)), zero_(v == 0) {}

// std::to_chars without a format writes the shortest text that reads back as the same double, e.g.
// 0.1 gives "0.1" and 30.0 gives "30". The finiteness check comes first, so no text is ever made
// for NaN or an infinity.
Value::Value(double v) : zero_(v == 0) {
  if (!std::isfinite(v)) throw std::invalid_argument("a decimal value must be a finite number");
  char buf[64];
  // 64 bytes is more than the longest shortest form of a double, so res.ptr marks the end of the
  // written text.
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  text_ = std::string(buf, res.ptr);
}

// The emptiness test runs in the member initialiser, before v is moved into text_, so it sees the
// caller's text.
Value::Value(std::string v) : zero_(v.empty()) { text_ = std::move(v); }

// Zero means exactly the Unix epoch, a count of 0, which is also what a default-constructed Time
// holds.
Value::Value(Time v) : text_(FormatRFC3339(v)), zero_(v.time_since_epoch().count() == 0) {}

// Built through the Time constructor to keep its zero flag, then only the text is replaced, so an
// epoch date still counts as unset.
Value Value::Date(Time t) {
  Value out(t);
  out.text_ = FormatDateUTC(t);
  return out;
}

// Values are changed in place; names in sent that are not keys of values are skipped because find
// does not reach them.
void MarkSent(Values& values, const SentColumns& sent) {
  for (const auto& name : sent) {
    auto it = values.find(name);
    if (it != values.end()) it->second.Sent();
  }
}

namespace {

// The zero-value rule of inserts: a zero value takes the column default,
// where the column has one, unless the caller chose it.
bool TakesDefault(const ColumnDef& c, const Value& v, const InsertOptions& opts) {
  // All four tests must hold. For example, capacity 0 left unsent on a column with a default
  // returns true, while the same 0 marked Sent, or named in opts.sent, returns false and is
  // written.
  return v.is_zero() && c.HasDefault() && !v.is_sent() && !opts.sent.count(c.name);
}

// Keeps the SQL text and its positional parameters together, so each placeholder number matches
// its parameter's place in params.
struct Statement {
  std::string sql;
  std::vector<std::optional<std::string>> params;

  // Appends v and returns its placeholder: the first call gives "$1", the third "$3". A nullopt is
  // sent as SQL null.
  std::string Param(std::optional<std::string> v) {
    params.push_back(std::move(v));
    return "$" + std::to_string(params.size());
  }
};

Statement BuildInsert(const TableDef& table, const Values& values, const InsertOptions& opts) {
  // One clock reading serves every stamp column of the row, so created_at and updated_at get the
  // same instant.
  Time now = opts.clock ? opts.clock() : Now();
  // Unknown names are checked before any SQL is built, because the loop below walks only the
  // table's columns and would otherwise drop them without notice.
  for (const auto& [name, value] : values) {
    if (!table.Column(name)) throw std::invalid_argument("unknown column " + table.name + "." + name);
  }
  Statement st;
  std::string cols, vals;
  auto add = [&](const std::string& name, std::optional<std::string> text) {
    if (!cols.empty()) {
      cols += ", ";
      vals += ", ";
    }
    cols += QuoteIdent(name);
    vals += st.Param(std::move(text));
  };
  // Walking table.columns rather than values keeps schema order and lets stamp columns be filled
  // even when values does not name them.
  for (const auto& c : table.columns) {
    auto it = values.find(c.name);
    bool given = it != values.end();
    // A stamp column that is missing or zero gets now; one given a non-zero time keeps it.
    if (c.auto_time != AutoTime::kNone && (!given || it->second.is_zero())) {
      add(c.name, FormatRFC3339(now));
      continue;
    }
    if (!given) continue;
    const Value& v = it->second;
    if (TakesDefault(c, v, opts)) continue;  // the column default is stored
    add(c.name, v.text());
  }
  st.sql = "INSERT INTO " + QuoteIdent(table.name);
  // Every column may be left to its default, e.g. empty values on a table without stamps; INSERT
  // then needs DEFAULT VALUES, since an empty column list is not valid SQL.
  if (cols.empty()) {
    st.sql += " DEFAULT VALUES";
  } else {
    st.sql += " (" + cols + ") VALUES (" + vals + ")";
  }
  if (!opts.on_conflict.empty()) st.sql += " ON CONFLICT " + opts.on_conflict;
  return st;
}

// A null key reads as 0, the same value Insert returns when there is no key; the text is read as a
// signed 64-bit number.
std::uint64_t ReadKey(const pqxx::field& f) {
  if (f.is_null()) return 0;
  const char* s = f.c_str();
  std::int64_t v = 0;
  std::from_chars(s, s + std::char_traits<char>::length(s), v);
  return static_cast<std::uint64_t>(v);
}

}  // namespace

std::uint64_t Insert(pqxx::transaction_base& tx, const TableDef& table, const Values& values,
                     const InsertOptions& opts) {
  Statement st = BuildInsert(table, values, opts);
  auto pk = table.PrimaryKey();
  // RETURNING is added only for a single-column key. When ON CONFLICT skips the row, r comes back
  // empty and 0 is returned.
  if (pk.size() == 1) st.sql += " RETURNING " + QuoteIdent(pk[0]);
  pqxx::result r = tx.exec_params(st.sql, pqxx::prepare::make_dynamic_params(st.params));
  if (pk.size() != 1 || r.empty()) return 0;
  return ReadKey(r[0][0]);
}

bool InsertReturning(pqxx::transaction_base& tx, const TableDef& table, const Values& values, const InsertOptions& opts,
                     const std::function<void(const pqxx::row&)>& on_row) {
  Statement st = BuildInsert(table, values, opts);
  // RETURNING * hands back every column as stored, defaults and stamps included. A row skipped by
  // ON CONFLICT yields no result row, so false is returned.
  st.sql += " RETURNING *";
  pqxx::result r = tx.exec_params(st.sql, pqxx::prepare::make_dynamic_params(st.params));
  if (r.empty()) return false;
  if (on_row) on_row(r[0]);
  return true;
}

std::size_t InsertMany(pqxx::transaction_base& tx, const TableDef& table, const std::vector<Values>& rows,
                       const InsertOptions& opts) {
  if (rows.empty()) return 0;
  // The stamp text is made once and shared by all rows of the statement.
  const std::string now = FormatRFC3339(opts.clock ? opts.clock() : Now());
  std::vector<const ColumnDef*> cols;
  // The column list comes from the first row only: its named columns plus every stamp column.
  for (const auto& c : table.columns) {
    if (c.auto_time != AutoTime::kNone || rows.front().count(c.name)) cols.push_back(&c);
  }
  for (const auto& [name, value] : rows.front()) {
    if (!table.Column(name)) throw std::invalid_argument("unknown column " + table.name + "." + name);
  }
  Statement st;
  std::string names;
  for (const auto* c : cols) {
    if (!names.empty()) names += ", ";
    names += QuoteIdent(c->name);
  }
  std::string tuples;
  for (const auto& row : rows) {
    // A row with a different count throws at once. A row with the same count that lacks a listed
    // non-stamp column throws in the loop below.
    if (row.size() != rows.front().size()) throw std::invalid_argument("rows of one insert name different columns");
    std::string tuple;
    for (const auto* c : cols) {
      if (!tuple.empty()) tuple += ", ";
      auto it = row.find(c->name);
      const bool given = it != row.end();
      // A stamp column may be absent or zero in any row and still gets now.
      if (c->auto_time != AutoTime::kNone && (!given || it->second.is_zero())) {
        tuple += st.Param(now);
      } else if (!given) {
        throw std::invalid_argument("rows of one insert name different columns");
      } else if (TakesDefault(*c, it->second, opts)) {
        tuple += "DEFAULT";
      } else {
        tuple += st.Param(it->second.text());
      }
    }
    if (!tuples.empty()) tuples += ", ";
    tuples += "(" + tuple + ")";
  }
  st.sql = "INSERT INTO " + QuoteIdent(table.name) + " (" + names + ") VALUES " + tuples;
  if (!opts.on_conflict.empty()) st.sql += " ON CONFLICT " + opts.on_conflict;
  pqxx::result r = tx.exec_params(st.sql, pqxx::prepare::make_dynamic_params(st.params));
  // affected_rows counts only the rows actually inserted, so rows skipped by ON CONFLICT are not
  // counted.
  return static_cast<std::size_t>(r.affected_rows());
}

std::size_t Update(pqxx::transaction_base& tx, const TableDef& table, std::uint64_t key, const Values& values,
                   const Clock& clock) {
  auto pk = table.PrimaryKey();
  // The WHERE clause matches one key column, so a table whose key spans several columns, or has
  // none, cannot be updated here.
  if (pk.size() != 1) throw std::invalid_argument("table " + table.name + " has no single-column key");
  Statement st;
  std::string sets;
  auto add = [&](const std::string& name, std::optional<std::string> text) {
    if (!sets.empty()) sets += ", ";
    sets += QuoteIdent(name) + " = " + st.Param(std::move(text));
  };
  for (const auto& [name, value] : values) {
    if (!table.Column(name)) throw std::invalid_argument("unknown column " + table.name + "." + name);
    // The key column is never written even when named, so a Values map holding the key can be
    // passed in without changing it.
    if (name == pk[0]) continue;
    // Unlike inserts, zero values are written as they are: a 0, false or null in values is stored.
    add(name, value.text());
  }
  for (const auto& c : table.columns) {
    // Only kOnCreateAndUpdate columns are stamped, and a caller's own value for such a column
    // wins.
    if (c.auto_time == AutoTime::kOnCreateAndUpdate && !values.count(c.name)) {
      add(c.name, FormatRFC3339(clock ? clock() : Now()));
    }
  }
  // With nothing to set, no statement runs and 0 rows are reported.
  if (sets.empty()) return 0;
  // The key goes in last, after all SET values, so its placeholder is one past theirs: with two
  // sets it is $3.
  std::string where = st.Param(std::to_string(key));
  std::string sql = "UPDATE " + QuoteIdent(table.name) + " SET " + sets + " WHERE " + QuoteIdent(pk[0]) + " = " + where;
  pqxx::result r = tx.exec_params(sql, pqxx::prepare::make_dynamic_params(st.params));
  return static_cast<std::size_t>(r.affected_rows());
}

void ForEachField(const pqxx::row& row, const std::function<void(std::string_view, const char*)>& fn) {
  // A null field gives nullptr rather than an empty string, so the callback can tell NULL from ''.
  for (const auto& f : row) fn(f.name(), f.is_null() ? nullptr : f.c_str());
}

}  // namespace model
