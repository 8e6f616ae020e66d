/*
 * Shared fixture for the backup, restore and reset tests. A test runs SchoolSQL and WriteMedia
 * against a running server's database and working folder, then makes or restores a backup. It then
 * compares TableRows for each pair from ComparedTables before and after. Archives are read back
 * through Entries, DataJson picks out the data document, and Members gives that document's keys in
 * written order. All helpers are inline free functions that share no state apart from the one
 * static table list.
 */
#pragma once
// Shared pieces of the backup, restore and reset tests: a school with a row
// in every table of the backup (values chosen to trip the rules: zeros and
// false where the column default is not, texts with <, > and &, JSON
// columns, empty texts with defaults, a class without a program), its media,
// the tables read back for comparison, and archives read with the server's
// own ZIP reader.

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "internal/utils/zip/reader.h"
#include "tests/integration/people_fixture.h"

namespace backuptest {

using nlohmann::json;
namespace fs = std::filesystem;

// Every table of the backup with the key its rows are compared by.
inline const std::vector<std::pair<std::string, std::string>>& ComparedTables() {
  // Built once on first call and handed out by reference. Each key is pasted into a SQL column
  // list, so a composite key such as "bank_id, user_id" must be valid SQL as written; TableRows
  // then joins its values as "100|101".
  static const std::vector<std::pair<std::string, std::string>> tables = {
      {"institutions", "id"},
      {"levels", "id"},
      {"programs", "id"},
      {"rooms", "id"},
      {"subjects", "id"},
      {"groups", "id"},
      {"users", "id"},
      {"students", "id"},
      {"app_settings", "key"},
      {"md_role_permissions", "role"},
      {"user_api_keys", "id"},
      {"user_ai_settings", "user_id"},
      {"ai_models", "id"},
      {"ai_knowledge_bases", "title"},
      {"question_banks", "id"},
      {"cbt_bank_accesses", "bank_id, user_id"},
      {"question_passages", "id"},
      {"questions", "id"},
      {"question_options", "id"},
      {"exam_events", "id"},
      {"event_sessions", "id"},
      {"schedules", "id"},
      {"schedule_banks", "schedule_id, bank_id"},
      {"schedule_groups", "schedule_id, group_id"},
      {"assessment_ranges", "id"},
      {"exam_allocations", "id"},
      {"exam_participants", "id"},
      {"exam_sessions", "id"},
      {"exam_violations", "id"},
      {"pending_scorings", "session_id"},
  };
  // Callers iterate this list as given, so adding a table to the backup means adding its pair here
  // with a key that is unique per row.
  return tables;
}

// The rows of the school (ids from 100, beside what the seeding made).
inline const char* SchoolSQL() {
  // The raw-string delimiter lets quotes, parentheses and HTML pass unescaped. Rows that others
  // point at come first in the text, e.g. level 100 and program 100 before group 101. The
  // institutions row is updated rather than inserted because the seeding already made one, and ON
  // CONFLICT lets the 'guru' permissions row overwrite an existing one instead of failing.
  return R"SQL(
UPDATE institutions SET name = 'SMA <Harapan> & "Bangsa"', npsn = '20100001', city = 'Bandung',
  header = '{"lines":[{"text":"<b>Kop</b>"}]}', logo_path = '/uploads/images/institutions/a.png', leader_title = ''
  WHERE id = (SELECT min(id) FROM institutions);
INSERT INTO levels (id, code, name, created_at) VALUES (100, 'L100', 'Kelas <100>', '2025-03-14 07:30:05.25+07');
INSERT INTO programs (id, code, name) VALUES (100, 'P100', 'Program & Seni');
INSERT INTO exam_events (id, name, code, start_date, end_date, is_active) VALUES (100, 'PAS Ganjil', 'PAS', '2025-12-01', '2025-12-10', false);
INSERT INTO rooms (id, event_id, name, code, capacity, display_columns, is_active) VALUES (100, 100, 'Lab 1', 'L1', 0, 0, false);
INSERT INTO subjects (id, code, name, category, program_id) VALUES (100, 'S100', 'Biologi', 'Peminatan', 100), (101, 'S101', 'Seni', 'Wajib', NULL);
INSERT INTO groups (id, level_id, program_id, code, name) VALUES (100, 100, NULL, 'A', 'X A'), (101, 100, 100, 'B', 'X B');
INSERT INTO users (id, name, nip, email, password_hash, role, is_active) VALUES
  (100, 'Guru Satu', '198701', 'guru1@sekolah.id', '$2a$10$abcdefghijklmnopqrstuuABCDEFGHIJKLMNOPQRSTUVWXYZ01234', 'guru', false),
  (101, 'Operator', '', 'op@sekolah.id', '$2a$10$abcdefghijklmnopqrstuuABCDEFGHIJKLMNOPQRSTUVWXYZ56789', 'operator', true);
INSERT INTO students (id, student_id, name, password_hash, password_plain, level_id, group_id, program_id, religion,
  status, blocked_reason, photo_path, session_name, room_name, current_activity, browser_info) VALUES
  (100, 'N100', 'Ani', '', 'rahasia', 100, 100, 100, 'Islam', 'active', '', '', 'Sesi 2', 'R1', 'offline', ''),
  (101, 'N101', 'Budi <b>', '$2a$10$abcdefghijklmnopqrstuuABCDEFGHIJKLMNOPQRSTUVWXYZ00000', 'sandi-budi', 100, 101, NULL, 'Kristen', 'blocked', 'curang', '/uploads/photos/students/b.jpg', 'Sesi 1', '', 'ujian', 'Chrome');
INSERT INTO app_settings (key, value, type, "group", label) VALUES ('zz_backup_test', 'a<b>&c', 'string', 'general', 'Uji');
INSERT INTO md_role_permissions (role, config) VALUES ('guru', '{"banks": true, "settings": false}')
  ON CONFLICT (role) DO UPDATE SET config = EXCLUDED.config;
INSERT INTO user_api_keys (id, user_id, provider, api_key) VALUES (100, 100, 'gemini', 'c2VjcmV0LWtleQ==');
INSERT INTO user_ai_settings (user_id, active_model_ids) VALUES (100, '1,2');
INSERT INTO ai_models (id, provider, code, name, is_active) VALUES (100, 'openai', 'gpt-uji', 'GPT Uji', false);
INSERT INTO ai_knowledge_bases (category, title, content, keywords, page_tags, is_active) VALUES ('umum', 'Cara backup <uji>', 'Isi <p>', 'backup', 'settings', true);
INSERT INTO question_banks (id, owner_id, subject_id, code, title, slug, total_questions, total_score, passing_grade,
  complex_scoring_mode, bank_type, question_config, is_active) VALUES
  (100, 100, 100, 'B100', 'Bank <1>', 'bank-1', 2, 10.5, 0, 'partial', 'standard', '{"multiple_choice": {"count": 1}}', false);
INSERT INTO cbt_bank_accesses (bank_id, user_id, access_level) VALUES (100, 101, 'viewer');
INSERT INTO question_passages (id, bank_id, title, content) VALUES (100, 100, 'Bacaan', '<p>Teks & "kutip"</p>');
INSERT INTO questions (id, bank_id, passage_id, type, content, weight, answer_key, difficulty_level, image_path) VALUES
  (100, 100, 100, 'multiple_choice', '<p>2+2?<img src="/uploads/banks/100/media/a.png"></p>', 0, '[]', 'mudah', '/uploads/banks/100/media/a.png'),
  (101, 100, NULL, 'short_answer', E'Ibu kota?\u2028', 1.5, '["Jakarta", "<DKI>"]', NULL, '');
INSERT INTO question_options (id, question_id, option_text, is_correct, score) VALUES (100, 100, '4', true, 1), (101, 100, '5', false, 0);
INSERT INTO event_sessions (id, event_id, name, start_time, end_time, is_active) VALUES (100, 100, 'Sesi 1', '07:30', '09:00', false);
INSERT INTO schedules (id, event_id, title, start_datetime, end_datetime, duration_minutes, random_questions, random_options,
  max_attempts, passing_grade, session_name, voided_questions, created_by_id, is_active, prevent_cheating, must_answer_all) VALUES
  (100, 100, 'UTS Bio', '2025-12-01 07:30+07', '2025-12-01 09:30+07', 90, false, false, 0, 0, 'Sesi 2', '[101]', 100, false, false, false);
INSERT INTO schedule_banks (schedule_id, bank_id, sequence) VALUES (100, 100, 3);
INSERT INTO schedule_groups (schedule_id, group_id) VALUES (100, 100);
INSERT INTO assessment_ranges (id, bank_id, min_score, max_score, result_label) VALUES (100, 100, 0, 50.5, 'Kurang');
INSERT INTO exam_allocations (id, event_id, student_id, room_id, session_id, seat_number, exam_number) VALUES (100, 100, 100, 100, 100, 1, 'PAS-001');
INSERT INTO exam_participants (id, schedule_id, student_id, room_id, seat_number, status, violation_count) VALUES (100, 100, 100, 100, 1, 'finished', 2);
INSERT INTO exam_sessions (id, schedule_id, student_id, started_at, finished_at, ip_address, status, total_score, theta,
  raw_score, answers, question_sequence) VALUES
  (100, 100, 100, '2025-12-01 07:31:00.5+07', '2025-12-01 08:31+07', '10.0.0.5', 'finished', 87.5, 0.1234, 7,
   '{"100": {"selected_option_id": 100, "is_doubtful": false, "score_obtained": 1}}', '[100, 101]'),
  (101, 100, 101, '2025-12-01 07:32+07', '2025-12-01 08:32+07', NULL, 'finished', 0, 0, 0,
   '{"101": {"essay_answer": "<jakarta>", "is_doubtful": true, "score_obtained": 0}}', '[101, 100]');
INSERT INTO pending_scorings (session_id) VALUES (101);
INSERT INTO exam_violations (id, session_id, type, "timestamp") VALUES (100, 100, 'blur', '2025-12-01 08:00:00+07');
)SQL";
}

// The files the school uploaded, by path under the working folder: the bank
// media, the logo and the student photo SchoolSQL names.
inline std::map<std::string, std::string> SchoolMedia() {
  // The bytes start with the ID3 tag marker, so the file carries an MP3-like prefix rather than
  // arbitrary bytes.
  std::string mp3 = "ID3\x03";
  // Pads the 4-byte prefix with 296 'm' bytes, giving exactly 300 bytes.
  mp3.resize(300, 'm');
  // The paths match those SchoolSQL stores, minus the leading slash. z.jpg sits under bank 7,
  // which SchoolSQL never creates, so it is a file with no row behind it.
  return {{"uploads/banks/100/media/a.png", peopletest::Png(200)},
          {"uploads/banks/100/media/sound.mp3", mp3},
          {"uploads/banks/7/media/z.jpg", peopletest::Jpeg(90)},
          {"uploads/images/institutions/a.png", peopletest::Png(120)},
          {"uploads/photos/students/b.jpg", peopletest::Jpeg(60)}};
}

inline void WriteMedia(const fs::path& work) {
  // Paths are relative, so the same media set lands under whichever working folder is passed.
  for (const auto& [path, bytes] : SchoolMedia()) peopletest::WriteAll(work / path, bytes);
}

// A table's rows as JSON texts by their compared key, without the columns
// that a restore sets itself (updated_at, an exam session's epochs) or that
// the seeding owns.
inline std::map<std::string, json> TableRows(testsupport::TestDatabase& db, const std::string& table,
                                             const std::string& key, const std::set<std::string>& drop = {}) {
  std::map<std::string, json> out;
  // Reads in a nontransaction, so each query sees committed data without opening a transaction.
  auto rows = db.db().Run([&](pqxx::nontransaction& n) {
    // concat_ws joins the key columns with '|' and skips NULLs, and row_to_json(t) yields every
    // column of the row as one JSON text keyed by column name.
    return n.exec("SELECT concat_ws('|', " + key + ")::text, row_to_json(t)::text FROM " + table + " t");
  });
  for (const auto& r : rows) {
    // Column values come back as libpqxx text fields, so the JSON text is parsed into a document
    // here.
    json row = json::parse(r[1].c_str());
    // Erasing an absent member is a no-op in nlohmann::json, so these three lines are harmless for
    // tables without these columns.
    row.erase("updated_at");
    row.erase("runner_epoch");
    row.erase("restored_epoch");
    // Lets a caller drop further columns per table, e.g. ones the seeding fills.
    for (const auto& d : drop) row.erase(d);
    // A later row with the same key replaces an earlier one, so a key that is not unique silently
    // hides rows from the comparison.
    out[r[0].c_str()] = row;
  }
  return out;
}

// An archive's entries: name -> bytes.
inline std::vector<std::pair<std::string, std::string>> Entries(const std::string& archive) {
  zipfile::Limits limits;
  // Raises both the per-entry and the total cap to 1 GiB (1 << 30 = 1,073,741,824 bytes) before
  // the archive is opened.
  limits.max_entry_bytes = limits.max_total_bytes = 1ull << 30;
  auto zr = zipfile::Reader::OpenMemory(archive, limits);
  std::vector<std::pair<std::string, std::string>> out;
  // Keeps the reader's entry order, which the tests compare against an exact name list, and reads
  // every entry fully into memory.
  for (const auto& e : zr.Entries()) out.emplace_back(e.name, zr.Read(e));
  return out;
}

// Returns the bytes of the first entry named data.json.
inline std::string DataJson(const std::string& archive) {
  for (const auto& [name, bytes] : Entries(archive))
    if (name == "data.json") return bytes;
  // An empty string means no data.json entry; a caller that parses it as JSON will get a parse
  // error.
  return "";
}

// The member keys of a document, in order.
inline std::vector<std::string> Members(const std::string& document) {
  std::vector<std::string> keys;
  // ordered_json keeps members in document order, whereas plain json would sort them. The document
  // must be a JSON object, because key() on an array's iterator throws.
  const auto doc = nlohmann::ordered_json::parse(document);
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  return keys;
}

}  // namespace backuptest
