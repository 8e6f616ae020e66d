#include "internal/repository/student/student_repository.h"

#include <pqxx/pqxx>

#include "internal/database/database.h"

namespace repository::student {

namespace {

using Params = std::vector<std::optional<std::string>>;

struct Query {
  std::string sql;
  Params params;
  std::string Param(std::optional<std::string> v) {
    params.push_back(std::move(v));
    return "$" + std::to_string(params.size());
  }
};

std::string IdArray(const std::vector<std::uint64_t>& ids) {
  std::string out = "{";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ",";
    out += std::to_string(ids[i]);
  }
  return out + "}";
}

std::string TextArray(const std::vector<std::string>& items) {
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ",";
    out += '"';
    for (char ch : items[i]) {
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
    out += '"';
  }
  return out + "}";
}

pqxx::result Exec(pqxx::transaction_base& tx, const Query& q) {
  return tx.exec_params(q.sql, pqxx::prepare::make_dynamic_params(q.params));
}

// The same for a statement of a hot path: prepared once per connection.
pqxx::result ExecHot(pqxx::transaction_base& tx, const Query& q) {
  return database::ExecPrepared(tx, q.sql, pqxx::prepare::make_dynamic_params(q.params));
}

// The student columns and the loaded relations under their own names.
constexpr const char* kSelectWithRelations =
    "SELECT s.*, "
    "l.id AS rel_l_id, l.code AS rel_l_code, l.name AS rel_l_name, "
    "g.id AS rel_g_id, g.level_id AS rel_g_level_id, g.program_id AS rel_g_program_id, g.code AS rel_g_code, "
    "g.name AS rel_g_name, "
    "gp.id AS rel_gp_id, gp.code AS rel_gp_code, gp.name AS rel_gp_name, "
    "p.id AS rel_p_id, p.code AS rel_p_code, p.name AS rel_p_name "
    "FROM students s "
    "LEFT JOIN levels l ON l.id = s.level_id "
    "LEFT JOIN groups g ON g.id = s.group_id "
    "LEFT JOIN programs gp ON gp.id = g.program_id "
    "LEFT JOIN programs p ON p.id = s.program_id";

std::uint64_t U64(const pqxx::field& f) { return f.is_null() ? 0 : f.as<std::uint64_t>(); }
std::string Text(const pqxx::field& f) { return f.is_null() ? std::string() : f.c_str(); }

model::Student WithRelations(const pqxx::row& row) {
  model::Student s = model::Student::FromRow(row);
  if (!row["rel_l_id"].is_null()) {
    auto l = std::make_shared<model::Level>();
    l->id = U64(row["rel_l_id"]);
    l->code = Text(row["rel_l_code"]);
    l->name = Text(row["rel_l_name"]);
    s.level = l;
  }
  if (!row["rel_g_id"].is_null()) {
    auto g = std::make_shared<model::Group>();
    g->id = U64(row["rel_g_id"]);
    g->level_id = U64(row["rel_g_level_id"]);
    if (!row["rel_g_program_id"].is_null()) g->program_id = U64(row["rel_g_program_id"]);
    g->code = Text(row["rel_g_code"]);
    g->name = Text(row["rel_g_name"]);
    if (!row["rel_gp_id"].is_null()) {
      auto p = std::make_shared<model::Program>();
      p->id = U64(row["rel_gp_id"]);
      p->code = Text(row["rel_gp_code"]);
      p->name = Text(row["rel_gp_name"]);
      g->program = p;
    }
    s.group = g;
  }
  if (!row["rel_p_id"].is_null()) {
    auto p = std::make_shared<model::Program>();
    p->id = U64(row["rel_p_id"]);
    p->code = Text(row["rel_p_code"]);
    p->name = Text(row["rel_p_name"]);
    s.program = p;
  }
  return s;
}

// WHERE text of the list filter, its parameters added to q.
std::string Conditions(const StudentFilter& f, Query& q) {
  std::vector<std::string> parts;
  if (!f.search.empty()) {
    const std::string p = q.Param("%" + f.search + "%");
    parts.push_back("(s.name ILIKE " + p + " OR s.student_id ILIKE " + p + ")");
  }
  if (f.level_id && *f.level_id != 0) parts.push_back("s.level_id = " + q.Param(std::to_string(*f.level_id)));
  if (f.group_id && *f.group_id != 0) parts.push_back("s.group_id = " + q.Param(std::to_string(*f.group_id)));
  if (f.program_id && *f.program_id != 0) parts.push_back("s.program_id = " + q.Param(std::to_string(*f.program_id)));
  if (!f.room_name.empty()) parts.push_back("s.room_name = " + q.Param(f.room_name));
  if (!f.group_ids.empty()) parts.push_back("s.group_id = ANY(" + q.Param(IdArray(f.group_ids)) + "::bigint[])");
  if (parts.empty()) return "";
  std::string out = " WHERE ";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " AND " : "") + parts[i];
  return out;
}

bool IsUniqueViolation(const std::exception& e) { return dynamic_cast<const pqxx::unique_violation*>(&e) != nullptr; }

}  // namespace

StudentRepository::StudentRepository(std::shared_ptr<database::DB> db, model::Clock clock)
    : db_(std::move(db)), clock_(clock ? std::move(clock) : model::SystemClock()) {}

std::vector<model::Student> StudentRepository::FindAll(const std::vector<std::uint64_t>& group_ids) {
  return db_->Run([&](pqxx::nontransaction& n) {
    Query q;
    q.sql = kSelectWithRelations;
    if (!group_ids.empty()) q.sql += " WHERE s.group_id = ANY(" + q.Param(IdArray(group_ids)) + "::bigint[])";
    std::vector<model::Student> out;
    for (const auto& row : Exec(n, q)) out.push_back(WithRelations(row));
    return out;
  });
}

std::pair<std::vector<model::Student>, std::int64_t> StudentRepository::FindAllPaginated(const StudentFilter& filter,
                                                                                         int page, int per_page) {
  return db_->Run([&](pqxx::nontransaction& n) {
    Query count;
    count.sql = "SELECT count(*) FROM students s" + Conditions(filter, count);
    const std::int64_t total = ExecHot(n, count)[0][0].as<std::int64_t>();

    // The page is cut from the students alone; only its rows are joined.
    Query q;
    std::string page_sql = "SELECT s.* FROM students s" + Conditions(filter, q) + " ORDER BY s.student_id ASC LIMIT " +
                           q.Param(std::to_string(per_page)) + " OFFSET " +
                           q.Param(std::to_string(static_cast<std::int64_t>(per_page) * (page - 1)));
    q.sql = std::string(kSelectWithRelations);
    q.sql.replace(q.sql.find("FROM students s"), 15, "FROM (" + page_sql + ") s");
    q.sql += " ORDER BY s.student_id ASC";
    std::vector<model::Student> out;
    for (const auto& row : ExecHot(n, q)) out.push_back(WithRelations(row));
    return std::make_pair(std::move(out), total);
  });
}

std::optional<model::Student> StudentRepository::FindByID(std::uint64_t id) {
  return db_->Run([&](pqxx::nontransaction& n) -> std::optional<model::Student> {
    auto rows = n.exec_params(std::string(kSelectWithRelations) + " WHERE s.id = $1", id);
    if (rows.empty()) return std::nullopt;
    return WithRelations(rows[0]);
  });
}

std::optional<model::Student> StudentRepository::FindByStudentID(const std::string& code) {
  return db_->Run([&](pqxx::nontransaction& n) -> std::optional<model::Student> {
    auto rows = n.exec_params("SELECT * FROM students WHERE student_id = $1 LIMIT 1", code);
    if (rows.empty()) return std::nullopt;
    return model::Student::FromRow(rows[0]);
  });
}

std::vector<model::Student> StudentRepository::FindByStudentIDs(const std::vector<std::string>& codes) {
  if (codes.empty()) return {};
  return db_->Run([&](pqxx::nontransaction& n) {
    std::vector<model::Student> out;
    for (const auto& row : n.exec_params("SELECT * FROM students WHERE student_id = ANY($1::text[])", TextArray(codes)))
      out.push_back(model::Student::FromRow(row));
    return out;
  });
}

std::uint64_t StudentRepository::Create(const model::Student& s) {
  model::Values v = {
      {"student_id", s.student_code},
      {"name", s.name},
      {"password_hash", s.password_hash},
      {"password_plain", s.password_plain},
      {"level_id", s.level_id},
      {"group_id", s.group_id},
      {"program_id", s.program_id},
      {"religion", s.religion},
      {"status", s.status},
      {"photo_path", s.photo_path},
      {"session_name", s.session_name},
      {"room_name", s.room_name},
  };
  model::InsertOptions opts;
  opts.clock = clock_;
  return db_->Tx([&](pqxx::work& tx) { return model::Insert(tx, model::Student::Table(), v, opts); });
}

std::size_t StudentRepository::Update(std::uint64_t id, const model::Values& columns) {
  return db_->Tx([&](pqxx::work& tx) { return model::Update(tx, model::Student::Table(), id, columns, clock_); });
}

void StudentRepository::Delete(std::uint64_t id) {
  db_->Tx([&](pqxx::work& tx) { tx.exec_params("DELETE FROM students WHERE id = $1", id); });
}

void StudentRepository::DeleteBatch(const std::vector<std::uint64_t>& ids) {
  if (ids.empty()) return;
  db_->Tx([&](pqxx::work& tx) { tx.exec_params("DELETE FROM students WHERE id = ANY($1::bigint[])", IdArray(ids)); });
}

std::vector<std::uint64_t> StudentRepository::IDsInGroups(const std::vector<std::uint64_t>& ids,
                                                          const std::vector<std::uint64_t>& group_ids) {
  if (ids.empty() || group_ids.empty()) return {};
  return db_->Run([&](pqxx::nontransaction& n) {
    std::vector<std::uint64_t> out;
    for (const auto& row : n.exec_params(
             "SELECT id FROM students WHERE id = ANY($1::bigint[]) AND group_id = ANY($2::bigint[]) ORDER BY id",
             IdArray(ids), IdArray(group_ids)))
      out.push_back(row[0].as<std::uint64_t>());
    return out;
  });
}

std::int64_t StudentRepository::CountExamParticipants(std::uint64_t id) {
  return db_->Run([&](pqxx::nontransaction& n) {
    const auto sessions =
        n.exec_params("SELECT count(*) FROM exam_sessions WHERE student_id = $1", id)[0][0].as<std::int64_t>();
    if (sessions > 0) return sessions;
    return n.exec_params("SELECT count(*) FROM exam_participants WHERE student_id = $1", id)[0][0].as<std::int64_t>();
  });
}

std::int64_t StudentRepository::CountExamParticipantsByStudentIDs(const std::vector<std::uint64_t>& ids) {
  if (ids.empty()) return 0;
  return db_->Run([&](pqxx::nontransaction& n) {
    const std::string list = IdArray(ids);
    const auto sessions =
        n.exec_params("SELECT count(*) FROM exam_sessions WHERE student_id = ANY($1::bigint[])", list)[0][0]
            .as<std::int64_t>();
    if (sessions > 0) return sessions;
    return n
        .exec_params(
            "SELECT count(*) FROM exam_participants WHERE student_id = ANY($1::bigint[]) AND status <> "
            "'not_started'",
            list)[0][0]
        .as<std::int64_t>();
  });
}

std::optional<std::uint64_t> StudentRepository::FindOrCreateLevelByCodeAndName(const std::string& code,
                                                                               const std::string& name,
                                                                               bool may_create) {
  auto find = [&]() {
    return db_->Run([&](pqxx::nontransaction& n) -> std::optional<std::uint64_t> {
      auto rows = n.exec_params(
          "SELECT id FROM levels WHERE ($1 <> '' AND lower(code) = lower($1)) OR ($2 <> '' AND lower(name) = "
          "lower($2)) ORDER BY ($1 <> '' AND lower(code) = lower($1)) DESC, id LIMIT 1",
          code, name);
      if (rows.empty()) return std::nullopt;
      return rows[0][0].as<std::uint64_t>();
    });
  };
  if (auto found = find()) return found;
  if (!may_create) return std::nullopt;
  try {
    model::InsertOptions opts;
    opts.clock = clock_;
    return db_->Tx([&](pqxx::work& tx) {
      return model::Insert(tx, model::Level::Table(), {{"code", code}, {"name", name}}, opts);
    });
  } catch (const std::exception& e) {
    // Another import made the same level a moment ago.
    if (IsUniqueViolation(e)) {
      if (auto found = find()) return found;
    }
    throw;
  }
}

std::optional<ProgramRef> StudentRepository::FindOrCreateProgramByCodeAndName(const std::string& code,
                                                                              const std::string& name,
                                                                              const std::string& written,
                                                                              bool may_create) {
  auto find = [&]() {
    return db_->Run([&](pqxx::nontransaction& n) -> std::optional<ProgramRef> {
      auto rows = n.exec_params(
          "SELECT id, code, name FROM programs "
          "WHERE ($1 <> '' AND lower(code) = lower($1)) OR ($3 <> '' AND lower(code) = lower($3)) "
          "OR ($2 <> '' AND lower(name) = lower($2)) OR ($3 <> '' AND lower(name) = lower($3)) "
          "ORDER BY ($1 <> '' AND lower(code) = lower($1)) DESC, ($3 <> '' AND lower(code) = lower($3)) DESC, id "
          "LIMIT 1",
          code, name, written);
      if (rows.empty()) return std::nullopt;
      return ProgramRef{rows[0][0].as<std::uint64_t>(), rows[0][1].c_str(), rows[0][2].c_str()};
    });
  };
  if (auto found = find()) return found;
  if (!may_create) return std::nullopt;
  try {
    model::InsertOptions opts;
    opts.clock = clock_;
    const auto id = db_->Tx([&](pqxx::work& tx) {
      return model::Insert(tx, model::Program::Table(), {{"code", code}, {"name", name}}, opts);
    });
    return ProgramRef{id, code, name};
  } catch (const std::exception& e) {
    if (IsUniqueViolation(e)) {
      if (auto found = find()) return found;
    }
    throw;
  }
}

std::optional<std::uint64_t> StudentRepository::FindOrCreateGroupByCodeAndName(
    const std::string& code, const std::string& name, const std::string& written, std::uint64_t level_id,
    std::optional<std::uint64_t> program_id, bool may_create) {
  const std::optional<std::string> program =
      program_id ? std::optional<std::string>(std::to_string(*program_id)) : std::nullopt;
  auto found = db_->Run([&](pqxx::nontransaction& n) -> std::optional<std::uint64_t> {
    auto rows = n.exec_params(
        "SELECT id FROM groups WHERE level_id = $1 AND ( "
        "($2 <> '' AND lower(name) = lower($2)) OR ($3 <> '' AND lower(name) = lower($3)) "
        "OR ($4 <> '' AND lower(code) = lower($4) AND program_id IS NOT DISTINCT FROM $5::bigint)) "
        "ORDER BY ($2 <> '' AND lower(name) = lower($2)) DESC, ($3 <> '' AND lower(name) = lower($3)) DESC, id "
        "LIMIT 1",
        level_id, name, written, code, program);
    if (rows.empty()) return std::nullopt;
    return rows[0][0].as<std::uint64_t>();
  });
  if (found || !may_create) return found;
  model::InsertOptions opts;
  opts.clock = clock_;
  model::Values v = {{"code", code}, {"name", name}, {"level_id", level_id}, {"program_id", program_id}};
  return db_->Tx([&](pqxx::work& tx) { return model::Insert(tx, model::Group::Table(), v, opts); });
}

void StudentRepository::UpsertBatch(const std::vector<model::Student>& students) {
  if (students.empty()) return;
  constexpr std::size_t kBatch = 100;
  const std::string now = model::FormatRFC3339(clock_());
  db_->Tx([&](pqxx::work& tx) {
    for (std::size_t start = 0; start < students.size(); start += kBatch) {
      const std::size_t end = std::min(students.size(), start + kBatch);
      Query q;
      q.sql =
          "INSERT INTO students (student_id, name, password_hash, password_plain, level_id, group_id, program_id, "
          "religion, session_name, room_name, created_at, updated_at) VALUES ";
      const std::string stamp = q.Param(now);
      for (std::size_t i = start; i < end; ++i) {
        const auto& s = students[i];
        auto opt = [](const std::optional<std::uint64_t>& id) {
          return id ? std::optional<std::string>(std::to_string(*id)) : std::nullopt;
        };
        if (i > start) q.sql += ", ";
        q.sql += "(" + q.Param(s.student_code) + ", " + q.Param(s.name) + ", '', " + q.Param(s.password_plain) + ", " +
                 q.Param(opt(s.level_id)) + "::bigint, " + q.Param(opt(s.group_id)) + "::bigint, " +
                 q.Param(opt(s.program_id)) + "::bigint, " + q.Param(s.religion) + ", " +
                 q.Param(s.session_name.empty() ? std::string("Sesi 1") : s.session_name) + ", " +
                 q.Param(s.room_name) + ", " + stamp + "::timestamptz, " + stamp + "::timestamptz)";
      }
      q.sql +=
          " ON CONFLICT (student_id) DO UPDATE SET "
          "name = EXCLUDED.name, "
          "password_hash = CASE WHEN students.password_plain = EXCLUDED.password_plain "
          "THEN students.password_hash ELSE '' END, "
          "password_plain = EXCLUDED.password_plain, "
          "level_id = EXCLUDED.level_id, group_id = EXCLUDED.group_id, program_id = EXCLUDED.program_id, "
          "religion = EXCLUDED.religion, session_name = EXCLUDED.session_name, room_name = EXCLUDED.room_name, "
          "updated_at = EXCLUDED.updated_at";
      Exec(tx, q);
    }
  });
}

}  // namespace repository::student
