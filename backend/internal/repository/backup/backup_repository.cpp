/*
 * Moves table data in and out during backup and restore. Each TableSpec's restore rule, taken from
 * MakeRules by its member name, decides how BuildWrite shapes the write: a conflict on id, a
 * conflict on a natural key, or an UPDATE tried before the insert. StatementFor caches the built
 * statements per spec and id mode. WriteRecords sends many records in one statement by packing
 * each column into a binary text array that unnest spreads back into rows. ReadBatch reads rows in
 * key order, and the remaining functions cover truncation, replica mode, repairs and lookups of
 * stored values.
 */
#include "internal/repository/backup/backup_repository.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/model/schema.h"
#include "internal/repository/religion/religion_repository.h"
#include "internal/utils/text/text.h"

namespace repository::backup {

namespace {

using model::QuoteIdent;

// Columns come in field order, so position i of a read row matches fields[i], the index the write
// parameters use.
std::string ColumnList(const TableSpec& table) {
  std::string out;
  for (const auto& f : table.fields) {
    if (!out.empty()) out += ", ";
    out += QuoteIdent(f.key);
  }
  return out;
}

// The statements of a table's writes, and which of the record's values go
// into their parameters, in order (-1: the restore time). The single-record
// statement takes one value per parameter; the statement of many records
// takes one text array per value parameter (the restore time stays one
// value) and shares the conflict clause.
struct WriteStatement {
  std::string sql;
  std::string batch_sql;
  // Field indices, one per parameter; -1 stands for the restore time, which is always last when
  // present.
  std::vector<int> params;
  std::string update_sql;  // kPairUpdate: the UPDATE tried first
  std::vector<int> update_params;
  // Field indices rather than parameter numbers; empty when the insert has no conflict clause.
  std::vector<int> conflict_key;  // the values the conflict is decided on
};

bool HasField(const TableSpec& t, const std::string& key) { return t.FieldOf(key) != nullptr; }

// Returns -1 when the table has no such field.
int IndexOf(const TableSpec& t, const std::string& key) {
  for (std::size_t i = 0; i < t.fields.size(); ++i)
    if (key == t.fields[i].key) return static_cast<int>(i);
  return -1;
}

// The cast a text value needs to become a value of the column: none for the
// text types (their assignment keeps the length check), else the column's type.
std::string CastTo(const TableSpec& t, const Field& f) {
  // Without a schema entry, the spec's kind decides the cast. With one, the stored type decides:
  // varchar(255) and text get no cast, decimal(5,2) becomes ::numeric, an enum name is quoted, and
  // any other type is used as written.
  const model::TableDef* def = model::FindTable(t.table);
  const model::ColumnDef* c = def ? def->Column(f.key) : nullptr;
  if (c == nullptr) {
    switch (f.kind) {
      case Kind::kInt:
        return "::bigint";
      case Kind::kDec:
        return "::numeric";
      case Kind::kBool:
        return "::boolean";
      case Kind::kJson:
        return "::jsonb";
      case Kind::kTime:
        return "::timestamptz";
      case Kind::kDate:
        return "::date";
      case Kind::kText:
        return "";
    }
  }
  const std::string type = c->StorageType();
  if (type == "text" || type.rfind("varchar", 0) == 0) return "";
  if (type.rfind("decimal", 0) == 0 || type.rfind("numeric", 0) == 0) return "::numeric";
  for (const auto& e : model::EnumTypes())
    if (e.name == type) return "::" + QuoteIdent(type);
  return "::" + type;
}

WriteStatement BuildWrite(const TableSpec& t, const RestoreRule& rule, bool with_id) {
  WriteStatement st;
  // with_id asks to keep ids, but the rule's drop_id can still refuse; the id column is then left
  // out and the database assigns it.
  const bool keep_id = with_id && !rule.drop_id;
  std::string cols, vals, picks, arrays, names;
  for (std::size_t i = 0; i < t.fields.size(); ++i) {
    const std::string key = t.fields[i].key;
    if (key == "id" && !keep_id) continue;
    if (!cols.empty()) {
      cols += ", ";
      vals += ", ";
      picks += ", ";
      arrays += ", ";
      names += ", ";
    }
    cols += QuoteIdent(key);
    // Parameter n takes field i, and the five lists grow in step. Keeping fields id and name gives
    // cols "id", "name"; vals $1, $2; arrays $1::text[], $2::text[]; names v1, v2; and picks v.v1
    // and v.v2, each with its cast.
    st.params.push_back(static_cast<int>(i));
    const std::string n = std::to_string(st.params.size());
    vals += "$" + n;
    arrays += "$" + n + "::text[]";
    names += "v" + n;
    picks += "v.v" + n + CastTo(t, t.fields[i]);
  }
  const std::string table = QuoteIdent(t.table);
  st.sql = "INSERT INTO " + table + " AS t (" + cols + ") VALUES (" + vals + ")";
  // The batch form turns the text arrays into rows with unnest, names each column vN, and casts it
  // to its column type in the select list.
  st.batch_sql = "INSERT INTO " + table + " AS t (" + cols + ") SELECT " + picks + " FROM unnest(" + arrays +
                 ") AS v(" + names + ")";
  std::string conflict;
  // The conflict clause ends in "updated_at" = <the restore time>.
  bool restored_at = false;

  auto set_list = [&](const std::vector<std::string>& columns) {
    std::string out;
    for (const auto& c : columns) {
      if (!out.empty()) out += ", ";
      out += QuoteIdent(c) + " = EXCLUDED." + QuoteIdent(c);
    }
    return out;
  };
  auto key_list = [&] {
    std::string out;
    for (const auto& k : rule.key) out += (out.empty() ? "" : ", ") + QuoteIdent(k);
    return out;
  };

  switch (rule.match) {
    case Match::kPrimaryKey: {
      // Without kept ids there is no id to conflict on, so the insert gets no clause and no
      // conflict key.
      if (!keep_id) break;
      std::string sets;
      for (const auto& f : t.fields) {
        const std::string key = f.key;
        // Creation times stay as stored, and updated_at is set to the restore time below instead
        // of the record's value.
        if (key == "id" || key == "created_at" || key == "timestamp" || key == "updated_at") continue;
        if (!sets.empty()) sets += ", ";
        if (key == "ip_address" && std::string(t.table) == "exam_sessions") {
          // A session restored without an address keeps the stored one.
          sets += "\"ip_address\" = COALESCE(EXCLUDED.\"ip_address\", t.\"ip_address\")";
        } else {
          sets += QuoteIdent(key) + " = EXCLUDED." + QuoteIdent(key);
        }
      }
      // The restore time becomes one more parameter after all the field values. Fields id, name,
      // updated_at give VALUES ($1, $2, $3) and SET "name" = EXCLUDED."name", "updated_at" = $4,
      // with the $4 appended at the end.
      if (HasField(t, "updated_at")) {
        st.params.push_back(-1);
        sets += (sets.empty() ? "" : ", ") + std::string("\"updated_at\" = ");
        restored_at = true;
      }
      // With nothing to set, because the table has only id and time columns, a conflict leaves the
      // existing row as it is.
      conflict = " ON CONFLICT (\"id\") DO " + (sets.empty() ? std::string("NOTHING") : "UPDATE SET " + sets);
      st.conflict_key.push_back(IndexOf(t, "id"));
      break;
    }
    case Match::kNaturalKey:
    case Match::kPairUnique:
      // Conflicts are decided on the rule's key columns; with no updates, the existing row wins.
      conflict = " ON CONFLICT (" + key_list() + ") DO " +
                 (rule.updates.empty() ? std::string("NOTHING") : "UPDATE SET " + set_list(rule.updates));
      for (const auto& k : rule.key)
        if (IndexOf(t, k) >= 0) st.conflict_key.push_back(IndexOf(t, k));
      break;
    case Match::kPairUpdate: {
      // Numbered separately from $1, updated columns first and then the key: for key bank_id,
      // user_id with update access_level this gives SET "access_level" = $1 WHERE "bank_id" = $2
      // AND "user_id" = $3. The insert itself gets no conflict clause.
      std::string sets, where;
      for (const auto& c : rule.updates) {
        st.update_params.push_back(IndexOf(t, c));
        sets += (sets.empty() ? "" : ", ") + QuoteIdent(c) + " = $" + std::to_string(st.update_params.size());
      }
      for (const auto& k : rule.key) {
        st.update_params.push_back(IndexOf(t, k));
        where += (where.empty() ? "" : " AND ") + QuoteIdent(k) + " = $" + std::to_string(st.update_params.size());
      }
      st.update_sql = "UPDATE " + table + " SET " + sets + " WHERE " + where;
      break;
    }
  }
  // The restore time: a value of the column's type in the single record's
  // statement, a text in the batch's (all its parameters are binary).
  const std::string n = "$" + std::to_string(st.params.size());
  // n is the number of the last parameter, which is the restore time whenever restored_at is set.
  st.sql += conflict + (restored_at ? n : "");
  st.batch_sql += conflict + (restored_at ? n + "::text::timestamptz" : "");
  return st;
}

const WriteStatement& StatementFor(const TableSpec& t, bool with_id) {
  // Statements are built once per spec address and id mode, under a lock. References into the
  // std::map stay valid as later entries are added, so callers can keep them.
  static std::mutex mu;
  static std::map<std::pair<const TableSpec*, bool>, WriteStatement> made;
  std::lock_guard lock(mu);
  auto key = std::make_pair(&t, with_id);
  auto it = made.find(key);
  if (it == made.end()) it = made.emplace(key, BuildWrite(t, RuleOf(t), with_id)).first;
  return it->second;
}

std::vector<std::optional<std::string>> Pick(const std::vector<int>& which,
                                             const std::vector<std::optional<std::string>>& values,
                                             const std::string& restored_at) {
  std::vector<std::optional<std::string>> out;
  out.reserve(which.size());
  // A negative index takes the restore time; any other index takes the record's value at that
  // field.
  for (int i : which) out.push_back(i < 0 ? std::optional<std::string>(restored_at) : values[i]);
  return out;
}

std::map<std::string, RestoreRule> MakeRules() {
  using M = Match;
  std::map<std::string, RestoreRule> r;
  // pk sets only the failure text and the counter; every other member keeps RestoreRule's
  // defaults.
  auto pk = [](const char* failure, unsigned counter) {
    RestoreRule rule;
    rule.failure = failure;
    rule.counter = counter;
    return rule;
  };
  r["md_institutions"] = pk("gagal restore institusi", kMasterData);
  r["md_levels"] = pk("gagal restore jenjang/level", kMasterData);
  r["md_programs"] = pk("gagal restore jurusan/program", kMasterData);
  r["md_subjects"] = pk("gagal restore mapel", kMasterData);
  r["md_users"] = pk("gagal restore pengguna", kMasterData);
  r["md_groups"] = pk("gagal restore kelas/rombel", kMasterData);
  r["md_students"] = pk("gagal restore siswa", kMasterData);
  // The brace-initialized rules list, in the struct's member order: the match, the key columns,
  // the columns a conflict updates, a flag, the failure text and the counter.
  r["app_settings"] = {
      M::kNaturalKey, {"key"}, {"value", "type", "group", "label", "updated_at"}, false, "gagal restore pengaturan",
      kMasterData};
  r["md_role_permissions"] = {
      M::kNaturalKey, {"role"}, {"config", "updated_at"}, false, "gagal restore role/permission", kMasterData};
  r["md_user_api_keys"] = pk("gagal restore API keys", 0);
  r["md_user_ai_settings"] = {
      M::kNaturalKey, {"user_id"}, {"active_model_ids", "updated_at"}, false, "gagal restore AI setting", 0};
  r["ai_models"] = pk("gagal restore model AI", 0);
  r["ai_knowledge_bases"] = {M::kNaturalKey,
                             {"title"},
                             {"category", "content", "keywords", "page_tags", "is_active", "updated_at"},
                             true,
                             "gagal restore knowledge base AI",
                             0};
  r["cbt_exam_events"] = pk("gagal restore event ujian", kLogistics);
  r["cbt_event_sessions"] = pk("gagal restore sesi event", kLogistics);
  r["md_rooms"] = pk("gagal restore ruang", kMasterData);
  r["cbt_question_banks"] = pk("gagal restore bank soal", kCbtCore);
  // Matched through an UPDATE first, so these records are written one at a time (see
  // WritesTogether).
  r["cbt_bank_accesses"] = {M::kPairUpdate, {"bank_id", "user_id"},     {"access_level"},
                            true,           "gagal restore akses bank", kCbtCore};
  r["cbt_question_passages"] = pk("gagal restore wacana/stimulus", kCbtCore);
  r["cbt_questions"] = pk("gagal restore butir soal", kCbtCore);
  r["cbt_question_options"] = pk("gagal restore opsi soal", kCbtCore);
  r["cbt_schedules"] = pk("gagal restore jadwal", kLogistics);
  r["cbt_schedule_banks"] = {M::kPairUnique, {"schedule_id", "bank_id"},         {"sequence"},
                             true,           "gagal restore relasi jadwal-bank", 0};
  r["cbt_schedule_groups"] = {M::kPairUnique, {"schedule_id", "group_id"},         {},
                              true,           "gagal restore relasi jadwal-kelas", 0};
  r["cbt_assessment_ranges"] = pk("gagal restore rentang nilai", 0);
  r["cbt_exam_allocations"] = pk("gagal restore alokasi ruangan", kLogistics);
  r["cbt_exam_participants"] = pk("gagal restore peserta ujian", kEvaluation);
  r["cbt_exam_sessions"] = pk("gagal restore sesi lembar jawaban", kEvaluation);
  r["cbt_exam_violations"] = pk("gagal restore pelanggaran ujian", 0);
  // A queued scoring conflicts on session_id and is left alone when it is already present.
  r[kPendingScoringsMember] = {M::kNaturalKey, {"session_id"}, {}, false, "gagal restore antrean penilaian", 0};
  return r;
}

}  // namespace

const RestoreRule& RuleOf(const TableSpec& table) {
  // The rules are built on the first call; at() throws std::out_of_range for a member without a
  // rule.
  static const std::map<std::string, RestoreRule> rules = MakeRules();
  return rules.at(table.member);
}

bool HasRows(pqxx::transaction_base& tx, const TableSpec& table) {
  // True as soon as the table holds one row.
  return tx.exec("SELECT EXISTS (SELECT 1 FROM " + QuoteIdent(table.table) + ")")[0][0].as<bool>();
}

pqxx::result ReadBatch(pqxx::transaction_base& tx, const TableSpec& table, std::optional<std::int64_t> after,
                       int limit) {
  // Keyset reads by order_key: with after = 500 and limit 1000, the batch is the first 1000 rows
  // whose key exceeds 500; without after, it is the first 1000 rows.
  const std::string key = QuoteIdent(table.order_key);
  std::string sql = "SELECT " + ColumnList(table) + " FROM " + QuoteIdent(table.table);
  if (after) {
    sql += " WHERE " + key + " > $1 ORDER BY " + key + " LIMIT $2";
    return database::ExecPrepared(tx, sql, *after, limit);
  }
  sql += " ORDER BY " + key + " LIMIT $1";
  return database::ExecPrepared(tx, sql, limit);
}

void WriteRecord(pqxx::transaction_base& tx, const TableSpec& table,
                 const std::vector<std::optional<std::string>>& values, bool with_id, const std::string& restored_at) {
  const WriteStatement& st = StatementFor(table, with_id);
  // The UPDATE is tried first, and the insert runs only when it touched no row.
  if (!st.update_sql.empty()) {
    auto updated = database::ExecPrepared(
        tx, st.update_sql, pqxx::prepare::make_dynamic_params(Pick(st.update_params, values, restored_at)));
    if (updated.affected_rows() > 0) return;
  }
  database::ExecPrepared(tx, st.sql, pqxx::prepare::make_dynamic_params(Pick(st.params, values, restored_at)));
}

bool WritesTogether(const TableSpec& table) { return RuleOf(table).match != Match::kPairUpdate; }

// Field indices of the conflict columns for this table and id mode, taken from the cached
// statement.
std::vector<int> ConflictKey(const TableSpec& table, bool with_id) { return StatementFor(table, with_id).conflict_key; }

namespace {

// Writes v in big-endian order, the byte order of the binary array format.
void AppendInt32(std::string& out, std::uint32_t v) {
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
  out.append(bytes, 4);
}

// The values at position i of the records as one text[] in PostgreSQL's
// binary form: one dimension from 1, each element its length (-1: null) and
// its bytes. A value ends at a NUL, as a text parameter does.
void AppendTextArray(std::string& out, const std::vector<std::vector<std::optional<std::string>>>& records, int i) {
  constexpr std::uint32_t kTextType = 25;
  // 20 header bytes (five 32-bit words), plus a 4-byte length and the bytes of each element:
  // values "ab" and null reserve 20 + 6 + 4 = 30.
  std::size_t size = 20;
  bool has_null = false;
  for (const auto& r : records) {
    size += 4 + (r[i] ? r[i]->size() : 0);
    has_null = has_null || !r[i];
  }
  out.reserve(size);
  // The header words: dimension count 1, the null flag, the element type, the element count and
  // the lower bound 1.
  AppendInt32(out, 1);
  AppendInt32(out, has_null ? 1 : 0);
  AppendInt32(out, kTextType);
  AppendInt32(out, static_cast<std::uint32_t>(records.size()));
  AppendInt32(out, 1);
  for (const auto& r : records) {
    if (!r[i]) {
      // A length of -1 marks a null element, with no bytes after it.
      AppendInt32(out, 0xFFFFFFFFu);
      continue;
    }
    // Only the bytes before the first NUL are sent, so "a\0b" goes as "a".
    const std::size_t length = std::find(r[i]->begin(), r[i]->end(), '\0') - r[i]->begin();
    AppendInt32(out, static_cast<std::uint32_t>(length));
    out.append(r[i]->data(), length);
  }
}

}  // namespace

void WriteRecords(pqxx::transaction_base& tx, const TableSpec& table,
                  const std::vector<std::vector<std::optional<std::string>>>& records, bool with_id,
                  const std::string& restored_at) {
  if (records.empty()) return;
  // Pair-update tables need an UPDATE per record, so they fall back to WriteRecord.
  if (!WritesTogether(table)) {
    for (const auto& r : records) WriteRecord(tx, table, r, with_id, restored_at);
    return;
  }
  const WriteStatement& st = StatementFor(table, with_id);
  // Every parameter travels in binary form: pqxx hands those on without
  // copying them again, and the arrays need no escaping.
  std::vector<pqxx::binarystring> params;
  params.reserve(st.params.size());
  std::string buffer;
  for (int i : st.params) {
    buffer.clear();
    if (i < 0) {
      // The restore time goes as its raw text bytes; the batch statement casts it through text to
      // timestamptz.
      buffer = restored_at;
    } else {
      AppendTextArray(buffer, records, i);
    }
    // binarystring holds its own copy of the bytes, so the buffer can be cleared for the next
    // parameter.
    params.emplace_back(buffer.data(), buffer.size());
  }
  database::ExecPrepared(tx, st.batch_sql, pqxx::prepare::make_dynamic_params(params));
}

std::vector<std::uint64_t> AllIds(pqxx::transaction_base& tx, const char* table) {
  std::vector<std::uint64_t> out;
  // Every id of the table, in no set order.
  for (const auto& row : tx.exec("SELECT id FROM " + QuoteIdent(table))) out.push_back(row[0].as<std::uint64_t>());
  return out;
}

std::optional<std::string> StoredPasswordHash(pqxx::transaction_base& tx, std::uint64_t id, const std::string& email) {
  // Matches by id or by email; when both find rows, the lowest id wins. A null hash reads as "",
  // and no matching row gives nullopt.
  auto rows = tx.exec_params(
      "SELECT COALESCE(password_hash, '') FROM users WHERE id = $1 OR email = $2 ORDER BY id LIMIT 1", id, email);
  if (rows.empty()) return std::nullopt;
  return rows[0][0].as<std::string>();
}

std::optional<std::string> StoredPasswordPlain(pqxx::transaction_base& tx, std::uint64_t id,
                                               const std::string& student_code) {
  // Works like StoredPasswordHash, but for students, matched by id or login code, and returns the
  // stored plain password.
  auto rows = tx.exec_params(
      "SELECT COALESCE(password_plain, '') FROM students WHERE id = $1 OR student_id = $2 ORDER BY id LIMIT 1", id,
      student_code);
  if (rows.empty()) return std::nullopt;
  return rows[0][0].as<std::string>();
}

void SetReplicaRole(pqxx::transaction_base& tx, bool replica) {
  // LOCAL: the setting ends with the transaction, committed or rolled back.
  tx.exec(replica ? "SET LOCAL session_replication_role = 'replica'" : "SET LOCAL session_replication_role = 'origin'");
}

std::string CurrentUser(pqxx::transaction_base& tx) { return tx.exec("SELECT current_user")[0][0].as<std::string>(); }

bool IsPrivilegeError(const std::exception& e) {
  const auto* sql = dynamic_cast<const pqxx::sql_error*>(&e);
  if (sql == nullptr) return false;
  // libpqxx does not always carry the state of a failed SET; its text then says it.
  return sql->sqlstate() == "42501" || std::string(sql->what()).find("permission denied") != std::string::npos;
}

void RepairScheduleBanks(pqxx::transaction_base& tx) {
  // For each schedule that has sessions but no bank links, links the banks of the questions in
  // those sessions' question_sequence, each with sequence 0. Only array sequences are read, and an
  // element must be up to 18 digits with an optional .0…: "42" and "42.00" give 42, while "4.5" or
  // "-3" match no question. Sessions of a missing schedule are skipped, and ON CONFLICT drops
  // repeats.
  tx.exec(
      "INSERT INTO \"schedule_banks\" (\"schedule_id\", \"bank_id\", \"sequence\") "
      "SELECT DISTINCT es.\"schedule_id\", q.\"bank_id\", 0 "
      "FROM \"exam_sessions\" es "
      "CROSS JOIN LATERAL jsonb_array_elements_text(CASE WHEN jsonb_typeof(es.\"question_sequence\") = "
      "'array' THEN es.\"question_sequence\" ELSE '[]'::jsonb END) AS e(qid) "
      "JOIN \"questions\" q ON q.\"id\" = (CASE WHEN e.qid ~ '^[0-9]{1,18}(\\.0+)?$' "
      "THEN trunc(e.qid::numeric)::bigint END) "
      "WHERE NOT EXISTS (SELECT 1 FROM \"schedule_banks\" sb WHERE sb.\"schedule_id\" = es.\"schedule_id\") "
      "AND EXISTS (SELECT 1 FROM \"schedules\" s WHERE s.\"id\" = es.\"schedule_id\") "
      "ON CONFLICT (\"schedule_id\", \"bank_id\") DO NOTHING");
}

void NormalizeReligions(pqxx::transaction_base& tx) { religion::NormalizeStoredReligions(tx); }

bool RestorePendingScoring(pqxx::transaction_base& tx, std::uint64_t session_id) {
  // Queues only a finished session; returns false when the session is missing, unfinished or
  // already queued.
  auto r = tx.exec_params(
      "INSERT INTO \"pending_scorings\" (\"session_id\") SELECT id FROM \"exam_sessions\" "
      "WHERE id = $1 AND status = 'finished' ON CONFLICT (\"session_id\") DO NOTHING",
      session_id);
  return r.affected_rows() > 0;
}

std::vector<NewerSession> SessionsNewerThan(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids,
                                            const std::vector<std::string>& updated_at) {
  std::vector<NewerSession> out;
  if (ids.empty()) return out;
  // The two arrays are paired by position. A session whose stored updated_at is null counts as
  // newer (infinity), and ids with no session drop out of the join.
  auto rows = tx.exec_params(
      "SELECT es.id, es.status::text, COALESCE(es.answers::text, '') "
      "FROM unnest($1::bigint[], $2::text[]::timestamptz[]) AS f(id, updated_at) "
      "JOIN exam_sessions es ON es.id = f.id WHERE COALESCE(es.updated_at, 'infinity') > f.updated_at ORDER BY es.id",
      text::IdArray(ids), text::TextArray(updated_at));
  for (const auto& r : rows) out.push_back({r[0].as<std::uint64_t>(), r[1].as<std::string>(), r[2].as<std::string>()});
  return out;
}

std::vector<std::pair<std::string, std::string>> SettingValues(pqxx::transaction_base& tx,
                                                               const std::vector<std::string>& keys) {
  std::vector<std::pair<std::string, std::string>> out;
  if (keys.empty()) return out;
  // There is no ORDER BY, so pairs come in no set order; keys without a row are absent, and a null
  // value reads as "".
  auto rows = tx.exec_params("SELECT key, COALESCE(value, '') FROM app_settings WHERE key = ANY($1::text[])",
                             text::TextArray(keys));
  for (const auto& r : rows) out.emplace_back(r[0].as<std::string>(), r[1].as<std::string>());
  return out;
}

void TruncateExamTransactions(pqxx::transaction_base& tx) {
  // RESTART IDENTITY resets these tables' sequences, and CASCADE also empties any table with a
  // foreign key to one of them.
  tx.exec(
      "TRUNCATE TABLE exam_violations, exam_sessions, exam_participants, exam_allocations, assessment_ranges, "
      "schedule_groups, schedule_banks, schedules, event_sessions, exam_events RESTART IDENTITY CASCADE;");
}

void TruncateQuestionBanks(pqxx::transaction_base& tx) {
  tx.exec(
      "TRUNCATE TABLE question_options, questions, question_passages, cbt_bank_accesses, question_banks RESTART "
      "IDENTITY CASCADE;");
}

void TruncateMasterData(pqxx::transaction_base& tx) {
  tx.exec(
      "TRUNCATE TABLE students, groups, subjects, rooms, programs, levels, institutions, user_api_keys, "
      "user_ai_settings, ai_knowledge_bases, ai_models, md_role_permissions, app_settings, audit_logs, users RESTART "
      "IDENTITY CASCADE;");
}

std::optional<model::Time> DataBeganAt(pqxx::transaction_base& tx) {
  // The creation time of the user with id 1; nullopt when that row or its time is missing.
  auto rows = tx.exec("SELECT created_at FROM users WHERE id = 1");
  if (rows.empty() || rows[0][0].is_null()) return std::nullopt;
  return model::ParseDBTime(rows[0][0].c_str());
}

}  // namespace repository::backup
