/*
 * Reads and writes exam_allocations rows inside the caller's pqxx transaction. It loads the active
 * students to seat and the seats and exam numbers that other rows already hold. It deletes
 * allocations and inserts them in batches. It also reads allocations back, joined to their
 * student, class, level, program, room and time slot, for printing. No function keeps state
 * between calls. PrintData depends on Columns and Nested agreeing on the number and order of
 * selected columns.
 */
#include "internal/repository/allocation/allocation_repository.h"

#include <pqxx/pqxx>

#include "internal/repository/event/event_repository.h"
#include "internal/utils/text/text.h"

namespace repository::allocation {

namespace {

using repository::event::IdArray;
using text::TextArray;

// NULL reads as 0 here and as the empty string below, so optional columns need no null checks.
std::uint64_t U64(const pqxx::field& f) { return f.is_null() ? 0 : f.as<std::uint64_t>(); }
std::string Text(const pqxx::field& f) { return f.is_null() ? std::string() : std::string(f.c_str()); }

// "alias"."col", ... for the columns of a table (without the ones skipped),
// and their number.
std::pair<std::string, std::size_t> Columns(const model::TableDef& t, const char* alias,
                                            std::initializer_list<const char*> skip = {}) {
  // The select list keeps the table definition's column order, with each name quoted by
  // model::QuoteIdent and prefixed by the alias. The count must equal the emitted columns, because
  // Nested slices rows by it. For example, columns id, name and password_hash with alias s and
  // skip {password_hash} give two columns.
  std::string out;
  std::size_t n = 0;
  for (const auto& c : t.columns) {
    bool skipped = false;
    for (const char* s : skip) skipped = skipped || c.name == s;
    if (skipped) continue;
    if (!out.empty()) out += ", ";
    out += std::string(alias) + "." + model::QuoteIdent(c.name);
    ++n;
  }
  return {out, n};
}

// A record from a slice of a joined row; nullptr when the join found nothing.
template <class R>
std::shared_ptr<R> Nested(const pqxx::row& row, std::size_t& at, std::size_t n) {
  // The slice covers fields [at, at + n). Then at moves past them even when the join found
  // nothing, so calls must follow the select order.
  pqxx::row part = row.slice(at, at + n);
  at += n;
  // A LEFT JOIN that found no row leaves the table's first column NULL, and that column stands for
  // the whole record; n must be at least 1.
  if (part[0].is_null()) return nullptr;
  return std::make_shared<R>(R::FromRow(part));
}

}  // namespace

std::vector<model::Student> LoadActiveStudents(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& group_ids,
                                               const std::vector<std::uint64_t>& level_ids) {
  std::string sql =
      "SELECT s.id, s.student_id, s.name, s.level_id, s.group_id, s.room_name, s.session_name, "
      "g.id AS g_id, g.name AS g_name, g.level_id AS g_level_id "
      "FROM students s LEFT JOIN groups g ON g.id = s.group_id WHERE s.status = 'active'";
  std::string ids;
  // A non-empty group_ids wins and level_ids is then ignored. With both lists empty, every active
  // student is read and the statement runs without parameters.
  if (!group_ids.empty()) {
    sql += " AND s.group_id = ANY($1::bigint[])";
    ids = IdArray(group_ids);
  } else if (!level_ids.empty()) {
    sql += " AND s.level_id = ANY($1::bigint[])";
    ids = IdArray(level_ids);
  }
  sql += " ORDER BY s.name ASC, s.id ASC";
  pqxx::result rows = ids.empty() ? tx.exec(sql) : tx.exec_params(sql, ids);
  std::vector<model::Student> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    model::Student s;
    s.id = U64(row["id"]);
    s.student_code = Text(row["student_id"]);
    s.name = Text(row["name"]);
    if (!row["level_id"].is_null()) s.level_id = U64(row["level_id"]);
    if (!row["group_id"].is_null()) s.group_id = U64(row["group_id"]);
    s.room_name = Text(row["room_name"]);
    s.session_name = Text(row["session_name"]);
    // A group is attached only when the join found a class row; g_id is NULL both for no group_id
    // and for a group_id naming no row.
    if (!row["g_id"].is_null()) {
      auto g = std::make_shared<model::Group>();
      g->id = U64(row["g_id"]);
      g->name = Text(row["g_name"]);
      g->level_id = U64(row["g_level_id"]);
      s.group = std::move(g);
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<HeldSeat> SeatsHeldByOthers(pqxx::transaction_base& tx, std::uint64_t event_id,
                                        const std::vector<std::uint64_t>& student_ids) {
  std::vector<HeldSeat> out;
  // student_id IS NULL is tested separately because NOT (NULL = ANY(...)) is NULL and would drop
  // unassigned seats. With empty student_ids, ANY is false, so every seat of the event is
  // returned.
  for (const auto& row :
       tx.exec_params("SELECT room_id, session_id, seat_number FROM exam_allocations WHERE event_id = $1 "
                      "AND (student_id IS NULL OR NOT (student_id = ANY($2::bigint[])))",
                      event_id, IdArray(student_ids))) {
    out.push_back(HeldSeat{U64(row[0]), U64(row[1]), row[2].as<std::int64_t>()});
  }
  return out;
}

std::optional<std::string> FirstExamNumberTaken(pqxx::transaction_base& tx, std::uint64_t event_id,
                                                const std::vector<std::uint64_t>& student_ids,
                                                const std::vector<std::string>& exam_numbers) {
  if (exam_numbers.empty()) return std::nullopt;
  // The IS NOT NULL test keeps this event's rows without a student counted as taken; without it
  // the inner AND would be NULL and those rows would be dropped. The order makes the result the
  // lowest taken number in text order, not the first in the input.
  auto rows = tx.exec_params(
      "SELECT exam_number FROM exam_allocations WHERE exam_number = ANY($1::text[]) "
      "AND NOT (event_id = $2 AND student_id IS NOT NULL AND student_id = ANY($3::bigint[])) "
      "ORDER BY exam_number LIMIT 1",
      TextArray(exam_numbers), event_id, IdArray(student_ids));
  if (rows.empty()) return std::nullopt;
  return Text(rows[0][0]);
}

void DeleteAllocationsOfStudents(pqxx::transaction_base& tx, std::uint64_t event_id,
                                 const std::vector<std::uint64_t>& student_ids) {
  if (student_ids.empty()) return;
  tx.exec_params("DELETE FROM exam_allocations WHERE event_id = $1 AND student_id = ANY($2::bigint[])", event_id,
                 IdArray(student_ids));
}

void DeleteAllocationsOfEvent(pqxx::transaction_base& tx, std::uint64_t event_id) {
  tx.exec_params("DELETE FROM exam_allocations WHERE event_id = $1", event_id);
}

void InsertAllocations(pqxx::transaction_base& tx, const std::vector<model::ExamAllocation>& rows) {
  // 2,500 rows go out as three statements of 1,000, 1,000 and 500 rows; an empty vector sends
  // none.
  for (std::size_t start = 0; start < rows.size(); start += kInsertBatch) {
    std::vector<model::Values> batch;
    batch.reserve(std::min(kInsertBatch, rows.size() - start));
    for (std::size_t i = start; i < rows.size() && i < start + kInsertBatch; ++i) {
      model::Values v = rows[i].ToValues();
      // The id is removed so the database assigns keys, whatever id the models carry.
      v.erase("id");
      batch.push_back(std::move(v));
    }
    model::InsertMany(tx, model::ExamAllocation::Table(), batch);
  }
}

std::vector<model::ExamAllocation> PrintData(pqxx::transaction_base& tx, std::uint64_t event_id, std::uint64_t room_id,
                                             std::uint64_t session_id, const std::vector<std::uint64_t>& classes) {
  // Each pair holds a select list and its count, and the counts drive the slicing below. The
  // student's password_hash is never selected.
  const auto a = Columns(model::ExamAllocation::Table(), "a");
  const auto s = Columns(model::Student::Table(), "s", {"password_hash"});
  const auto g = Columns(model::Group::Table(), "g");
  const auto l = Columns(model::Level::Table(), "l");
  const auto p = Columns(model::Program::Table(), "p");
  const auto r = Columns(model::Room::Table(), "r");
  const auto es = Columns(model::EventSession::Table(), "es");
  // A room_id or session_id of 0 turns that filter off, as does an empty classes array. When
  // classes are given, allocations without a student drop out because s.group_id is NULL.
  const std::string sql = "SELECT " + a.first + ", " + s.first + ", " + g.first + ", " + l.first + ", " + p.first +
                          ", " + r.first + ", " + es.first +
                          " FROM exam_allocations a "
                          "LEFT JOIN students s ON s.id = a.student_id "
                          "LEFT JOIN groups g ON g.id = s.group_id "
                          "LEFT JOIN levels l ON l.id = s.level_id "
                          "LEFT JOIN programs p ON p.id = s.program_id "
                          "LEFT JOIN rooms r ON r.id = a.room_id "
                          "LEFT JOIN event_sessions es ON es.id = a.session_id "
                          "WHERE a.event_id = $1 AND ($2::bigint = 0 OR a.room_id = $2::bigint) AND ($3::bigint = 0 OR "
                          "a.session_id = $3::bigint) "
                          "AND (cardinality($4::bigint[]) = 0 OR s.group_id = ANY($4::bigint[])) "
                          "ORDER BY a.room_id ASC, a.session_id ASC, a.seat_number ASC, a.id ASC";
  std::vector<model::ExamAllocation> out;
  auto rows = tx.exec_params(sql, event_id, room_id, session_id, text::IdArray(classes));
  out.reserve(rows.size());
  for (const auto& row : rows) {
    std::size_t at = 0;
    model::ExamAllocation alloc = model::ExamAllocation::FromRow(row.slice(0, a.second));
    at = a.second;
    alloc.student = Nested<model::Student>(row, at, s.second);
    // Group, level and program are read even without a student so that at moves past their columns
    // before the room; they are then discarded.
    auto group = Nested<model::Group>(row, at, g.second);
    auto level = Nested<model::Level>(row, at, l.second);
    auto program = Nested<model::Program>(row, at, p.second);
    if (alloc.student) {
      alloc.student->group = std::move(group);
      alloc.student->level = std::move(level);
      alloc.student->program = std::move(program);
    }
    alloc.room = Nested<model::Room>(row, at, r.second);
    alloc.session = Nested<model::EventSession>(row, at, es.second);
    out.push_back(std::move(alloc));
  }
  return out;
}

}  // namespace repository::allocation
