/*
 * Builds exam-area test rows by putting INSERT statements together as SQL text and running them on
 * the test database; most builders return the new row's id through RETURNING and Id. Text values
 * go through Quote, while numbers, optional ids, jsonb casts and the schedule window expressions
 * are spliced in as they are. Several builders chain further writes: Question adds its options and
 * raises the bank's count, Schedule links banks and classes, and Setting and Token ask the
 * attached server, if any, to reload its settings afterwards.
 */
#include "tests/support/exam_fixture.h"

#include <pqxx/pqxx>
#include <stdexcept>

namespace testsupport {

// Doubles each single quote and wraps the text in quotes, so O'Neil becomes 'O''Neil'; every other
// character, backslash included, is copied unchanged.
std::string ExamFixture::Quote(const std::string& text) {
  std::string out = "'";
  for (char ch : text) {
    if (ch == '\'') out += '\'';
    out += ch;
  }
  return out + "'";
}

// Reads only the first column of the first row; an empty result or a NULL gives 0, the same value
// Question treats as "no passage".
std::uint64_t ExamFixture::Id(const std::string& sql) {
  auto r = db_.db().Run([&](pqxx::nontransaction& n) { return n.exec(sql); });
  if (r.empty() || r[0][0].is_null()) return 0;
  return r[0][0].as<std::uint64_t>();
}

void ExamFixture::Exec(const std::string& sql) { db_.Exec(sql); }

std::uint64_t ExamFixture::Group(const std::string& name) {
  // serial_ counts calls on this fixture (LV1_, Level 1, G1, then 2...); the md5(random()) suffix
  // keeps level codes apart between fixtures on one database, since each fixture's serial starts
  // at 0.
  const std::string n = std::to_string(++serial_);
  auto level = Id("INSERT INTO levels (code, name) VALUES ('LV" + n + "_' || md5(random()::text), 'Level " + n +
                  "') RETURNING id");
  return Id("INSERT INTO groups (level_id, code, name) VALUES (" + std::to_string(level) + ", 'G" + n + "', " +
            Quote(name) + ") RETURNING id");
}

std::uint64_t ExamFixture::Student(const std::string& code, std::optional<std::uint64_t> group,
                                   const std::string& religion, const std::string& name) {
  // An empty name becomes "Siswa <code>", a missing group is written as NULL, and the password is
  // stored only as plain text with an empty hash.
  return Id(
      "INSERT INTO students (student_id, name, password_hash, password_plain, group_id, religion, status, "
      "session_name, room_name, created_at, updated_at) VALUES (" +
      Quote(code) + ", " + Quote(name.empty() ? "Siswa " + code : name) + ", '', 'rahasia', " +
      (group ? std::to_string(*group) : std::string("NULL")) + ", " + Quote(religion) +
      ", 'active', 'Sesi 1', '', now(), now()) RETURNING id");
}

std::uint64_t ExamFixture::Subject(const std::string& code, const std::string& name) {
  return Id("INSERT INTO subjects (code, name) VALUES (" + Quote(code) + ", " + Quote(name) + ") RETURNING id");
}

std::uint64_t ExamFixture::Event(const std::string& name) {
  // Every event gets the code 'EV' and runs from the database's current date to seven days later.
  return Id("INSERT INTO exam_events (name, code, start_date, end_date, is_active, created_at, updated_at) VALUES (" +
            Quote(name) + ", 'EV', current_date, current_date + 7, true, now(), now()) RETURNING id");
}

// The user with the lowest id; 0 when the users table is empty.
std::uint64_t ExamFixture::Owner() { return Id("SELECT id FROM users ORDER BY id LIMIT 1"); }

std::uint64_t ExamFixture::Bank(const std::string& config, const std::string& bank_type,
                                std::optional<std::uint64_t> subject) {
  const std::string n = std::to_string(++serial_);
  // Code and slug carry the serial plus a random suffix; total_questions starts at 0 and only
  // Question raises it, and config is cast to jsonb, so text that is not JSON makes the insert
  // throw.
  return Id(
      "INSERT INTO question_banks (owner_id, subject_id, code, title, slug, total_questions, bank_type, "
      "question_config, is_active, created_at, updated_at) VALUES (" +
      std::to_string(Owner()) + ", " + (subject ? std::to_string(*subject) : std::string("NULL")) + ", 'BNK" + n +
      "_' || md5(random()::text), 'Bank " + n + "', 'bank-" + n + "-' || md5(random()::text), 0, " + Quote(bank_type) +
      ", " + Quote(config) + "::jsonb, true, now(), now()) RETURNING id");
}

std::uint64_t ExamFixture::Passage(std::uint64_t bank, const std::string& title, const std::string& content) {
  return Id("INSERT INTO question_passages (bank_id, title, content, created_at, updated_at) VALUES (" +
            std::to_string(bank) + ", " + Quote(title) + ", " + Quote(content) + ", now(), now()) RETURNING id");
}

std::uint64_t ExamFixture::Question(std::uint64_t bank, const std::string& type, const std::string& content,
                                    const std::vector<OptionSpec>& options, std::uint64_t passage,
                                    const std::string& explanation, const std::string& answer_key) {
  // Weight is always 1, a passage of 0 is stored as NULL, and answer_key must be valid JSON for
  // the jsonb cast.
  auto id =
      Id("INSERT INTO questions (bank_id, passage_id, type, content, weight, explanation, answer_key, created_at, "
         "updated_at) VALUES (" +
         std::to_string(bank) + ", " + (passage ? std::to_string(passage) : std::string("NULL")) + ", " + Quote(type) +
         ", " + Quote(content) + ", 1, " + Quote(explanation) + ", " + Quote(answer_key) +
         "::jsonb, now(), now()) RETURNING id");
  // Options go in one statement each, in vector order, after the question so its id is known.
  for (const auto& o : options) {
    Exec(
        "INSERT INTO question_options (question_id, option_text, pair_text, is_correct, score, created_at, "
        "updated_at) VALUES (" +
        std::to_string(id) + ", " + Quote(o.text) + ", " + Quote(o.pair_text) + ", " +
        (o.is_correct ? "true" : "false") + ", " + std::to_string(o.score) + ", now(), now())");
  }
  // Keeps total_questions equal to the number of Question calls made for this bank.
  Exec("UPDATE question_banks SET total_questions = total_questions + 1 WHERE id = " + std::to_string(bank));
  return id;
}

std::vector<std::uint64_t> ExamFixture::Questions(std::uint64_t bank, const std::string& type, int n,
                                                  std::uint64_t passage) {
  std::vector<std::uint64_t> out;
  for (int i = 0; i < n; ++i) {
    // For n=2 and type "essay": contents "essay soal 1" and "essay soal 2", each with a correct
    // "Benar i" scored 1 and a "Salah i" with default fields.
    out.push_back(Question(bank, type, type + " soal " + std::to_string(i + 1),
                           {{"Benar " + std::to_string(i), "", true, 1}, {"Salah " + std::to_string(i)}}, passage));
  }
  return out;
}

std::uint64_t ExamFixture::Schedule(const ScheduleSpec& s) {
  auto b = [](bool v) { return v ? std::string("true") : std::string("false"); };
  // start and end are spliced as raw SQL expressions; prevent_cheating and must_answer_all are
  // always written true whatever the spec holds.
  auto id =
      Id("INSERT INTO schedules (event_id, title, start_datetime, end_datetime, duration_minutes, random_questions, "
         "random_options, show_result, show_explanation, type_order, use_token, prevent_cheating, require_logout_code, "
         "target_type, strict_end_time, must_answer_all, max_attempts, passing_grade, target_religion, is_active, "
         "is_archived, created_at, updated_at) VALUES (" +
         (s.event_id ? std::to_string(*s.event_id) : std::string("NULL")) + ", " + Quote(s.title) + ", " + s.start +
         ", " + s.end + ", " + std::to_string(s.duration_minutes) + ", " + b(s.random_questions) + ", " +
         b(s.random_options) + ", " + b(s.show_result) + ", " + b(s.show_explanation) + ", " + Quote(s.type_order) +
         "::jsonb, " + b(s.use_token) + ", true, " + b(s.require_logout_code) + ", " + Quote(s.target_type) + ", " +
         b(s.strict_end_time) + ", true, " + std::to_string(s.max_attempts) + ", " + std::to_string(s.passing_grade) +
         ", " + Quote(s.target_religion) + ", " + b(s.is_active) + ", " + b(s.is_archived) +
         ", now(), now()) RETURNING id");
  // Sequence numbers start at 1, so banks {7, 9} give (7, 1) and (9, 2).
  int seq = 0;
  for (auto bank : s.banks) {
    Exec("INSERT INTO schedule_banks (schedule_id, bank_id, sequence) VALUES (" + std::to_string(id) + ", " +
         std::to_string(bank) + ", " + std::to_string(++seq) + ")");
  }
  for (auto g : s.groups) {
    Exec("INSERT INTO schedule_groups (schedule_id, group_id) VALUES (" + std::to_string(id) + ", " +
         std::to_string(g) + ")");
  }
  return id;
}

void ExamFixture::Participant(std::uint64_t schedule, std::uint64_t student) {
  // Any conflict is ignored, so calling again for an existing pair does not throw.
  Exec("INSERT INTO exam_participants (schedule_id, student_id, status, violation_count, created_at) VALUES (" +
       std::to_string(schedule) + ", " + std::to_string(student) + ", 'not_started', 0, now()) ON CONFLICT DO NOTHING");
}

std::uint64_t ExamFixture::Session(std::uint64_t schedule, std::uint64_t student, const std::string& status,
                                   const std::string& columns, const std::string& values) {
  // columns and values are appended raw and must match in count and order; columns "score", values
  // "80" yields "..., updated_at, score) VALUES (..., now(), now(), 80)".
  return Id("INSERT INTO exam_sessions (schedule_id, student_id, status, created_at, updated_at" +
            (columns.empty() ? std::string() : ", " + columns) + ") VALUES (" + std::to_string(schedule) + ", " +
            std::to_string(student) + ", " + Quote(status) + ", now(), now()" +
            (values.empty() ? std::string() : ", " + values) + ") RETURNING id");
}

void ExamFixture::Setting(const std::string& key, const std::string& value) {
  // On an existing key only the value changes; type, group and label keep what they had.
  Exec("INSERT INTO app_settings (key, value, type, \"group\", label) VALUES (" + Quote(key) + ", " + Quote(value) +
       ", 'string', 'cbt', '') ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value");
  ReloadSettings();
}

void ExamFixture::Token(const std::string& token, const std::string& expires_in) {
  Setting("cbt_active_token", token);
  // The expiry is computed by the database and stored as UTC text in the form
  // YYYY-MM-DDTHH:MI:SSZ; Setting already reloaded once, before this row existed, so a second
  // reload follows.
  Exec(
      "INSERT INTO app_settings (key, value, type, \"group\", label) VALUES ('cbt_active_token_expires_at', "
      "to_char((now() + interval " +
      Quote(expires_in) +
      ") AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), 'string', 'cbt', '') "
      "ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value");
  ReloadSettings();
}

void ExamFixture::ReloadSettings() {
  // Without a server this does nothing; a reload the server reports as failed throws.
  if (server_ && !server_->ReloadSettings()) throw std::runtime_error("the server did not read its settings again");
}

}  // namespace testsupport
