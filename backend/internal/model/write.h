#pragma once
// Shared insert and update helpers. Every insert from a record goes through
// Insert, which holds the one rule of this system about zero values: a column
// whose value is zero (null, 0, false, empty text, unset time) and that has a
// default takes the default, unless the caller chose that value. So a room
// inserted with capacity 0 gets 30, while a flag the caller sent false is
// stored false and one the caller left out takes its default (a new bank is
// active unless it was sent inactive). Updates write exactly the columns they
// name (plus updated_at).
//
// Values travel as text parameters; PostgreSQL types them from the target
// column, so enum, jsonb, numeric and time columns take their text forms.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/schema.h"
#include "internal/model/timeutil.h"

namespace pqxx {
class transaction_base;
class row;
}  // namespace pqxx

namespace model {

class Value {
 public:
  Value() = default;  // SQL null
  Value(std::nullptr_t) {}
  Value(bool v);
  Value(int v) : Value(static_cast<long long>(v)) {}
  Value(long v) : Value(static_cast<long long>(v)) {}
  Value(long long v);
  Value(unsigned v) : Value(static_cast<unsigned long long>(v)) {}
  Value(unsigned long v) : Value(static_cast<unsigned long long>(v)) {}
  Value(unsigned long long v);
  Value(double v);
  Value(std::string v);
  Value(std::string_view v) : Value(std::string(v)) {}
  Value(const char* v) : Value(std::string(v)) {}
  Value(Time v);  // RFC 3339; a Time of the Unix epoch counts as unset (zero)
  template <class T>
  Value(const std::optional<T>& v) {
    if (v) *this = Value(*v);
  }

  // A calendar date column value: "YYYY-MM-DD" of t's UTC date. Use it for
  // date columns (exam_events.start_date/end_date) when building Values by hand;
  // a plain Time is written with the local offset, whose date may differ.
  static Value Date(Time t);

  // This value as the caller chose it: an insert stores it even when it is
  // zero (a flag sent false stays false).
  Value& Sent() {
    sent_ = true;
    return *this;
  }

  bool is_null() const { return !text_.has_value(); }
  // Null, 0, false, the empty text or an unset time.
  bool is_zero() const { return zero_; }
  bool is_sent() const { return sent_; }
  const std::optional<std::string>& text() const { return text_; }

 private:
  std::optional<std::string> text_;
  bool zero_ = true;
  bool sent_ = false;
};

using Values = std::map<std::string, Value>;

// The columns of a new row whose values the caller chose, zero included (a
// flag sent false, a pass mark sent 0): an insert stores them as given, while
// the zero values of the other columns take the column defaults.
using SentColumns = std::set<std::string>;

// Takes a value the caller may have left out: a sent one goes into field and
// its column into sent; an absent one leaves field alone, so that its zero
// value takes the column default on insert.
template <class T>
void TakeSent(const std::optional<T>& value, T& field, const char* column, SentColumns& sent) {
  if (!value) return;
  field = *value;
  sent.insert(column);
}

// Marks the values of the named columns as sent (Value::Sent); names that
// values lacks are passed over.
void MarkSent(Values& values, const SentColumns& sent);

struct InsertOptions {
  // Text placed after "ON CONFLICT", e.g. "DO NOTHING" or
  // "(\"key\") DO UPDATE SET \"value\" = EXCLUDED.\"value\"". Code text only,
  // never outside input.
  std::string on_conflict;
  // Clock for created_at/updated_at stamps.
  Clock clock;
  // Columns whose values the caller chose, for every row of the statement:
  // stored as given, zero included (as values marked Value::Sent).
  SentColumns sent;
};

// Inserts one row. Columns not named in values take their defaults; named
// columns holding a zero value take the column default where there is one,
// unless the value was sent (Value::Sent, opts.sent); created/updated stamps
// left zero get the current time. Unknown columns throw
// std::invalid_argument. Returns the new row's primary key (0 when the table
// has no single-column key, or when ON CONFLICT skipped the row).
std::uint64_t Insert(pqxx::transaction_base& tx, const TableDef& table, const Values& values,
                     const InsertOptions& opts = {});

// As Insert, and hands the stored row (RETURNING *) to on_row. Returns false
// when ON CONFLICT skipped the row.
bool InsertReturning(pqxx::transaction_base& tx, const TableDef& table, const Values& values, const InsertOptions& opts,
                     const std::function<void(const pqxx::row&)>& on_row);

// Inserts several rows with one statement, each row under the same zero-value
// rule as Insert (a zero value of a column with a default is written DEFAULT
// unless it was sent).
// Every row names the same columns. Returns the number of rows inserted.
// Callers keep a statement within PostgreSQL's 65535 parameters.
std::size_t InsertMany(pqxx::transaction_base& tx, const TableDef& table, const std::vector<Values>& rows,
                       const InsertOptions& opts = {});

// Writes the named columns of the row whose primary key is key, and updated_at
// (the current time) where the table has it and values do not name it.
// Returns the number of rows changed.
std::size_t Update(pqxx::transaction_base& tx, const TableDef& table, std::uint64_t key, const Values& values,
                   const Clock& clock = {});

// Visits the columns of a row: name and text (nullptr for SQL null).
void ForEachField(const pqxx::row& row, const std::function<void(std::string_view, const char*)>& fn);

}  // namespace model
