// JSON forms and insert values of the data-model records.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/model/models.h"

namespace {

using nlohmann::ordered_json;

// Collects an object's top-level keys in the order ordered_json keeps them, so tests check key
// order as well as presence.
std::vector<std::string> Keys(const ordered_json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

// Callers pass only well-formed RFC 3339 text, because the parsed optional is dereferenced without
// a check.
model::Time At(const char* rfc3339) { return *model::ParseRFC3339(rfc3339); }

// Record times are written in the process zone; these tests run in Asia/Jakarta (+07:00).
class ModelJson : public ::testing::Test {
 protected:
  // Saves any existing TZ before overriding it, so TearDownTestSuite can put back the exact prior
  // state. tzset makes the C library reread the zone; without it, local conversions could keep the
  // old offset.
  static void SetUpTestSuite() {
    const char* tz = std::getenv("TZ");
    if (tz) saved_tz_ = tz;
    // Tells an unset TZ apart from an empty one, because restoring an unset variable means
    // removing it rather than setting it to empty text.
    had_tz_ = tz != nullptr;
    setenv("TZ", "Asia/Jakarta", 1);
    tzset();
  }
  static void TearDownTestSuite() {
    // Restores the saved value, or removes TZ when none existed, so later suites see the
    // environment unchanged.
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // Static, because the suite hooks are static and run once around every test of the fixture.
  static inline std::string saved_tz_;
  static inline bool had_tz_ = false;
};

TEST_F(ModelJson, UserHidesPasswordAndOmitsEmptyOptionalKeys) {
  model::User u;
  u.id = 7;
  u.name = "Bu Sari";
  u.email = "sari@sekolah.id";
  // Set only so the test can prove that serialization leaves the hash out.
  u.password_hash = "$2a$10$secret";
  u.role = "guru";
  u.is_active = false;
  u.created_at = At("2026-01-05T00:30:00Z");
  u.updated_at = At("2026-01-05T00:30:00.250Z");

  ordered_json j = u;
  // With nip, avatar_url, last_login_at and both group lists empty, those keys are absent; the
  // rest keep their fixed order.
  EXPECT_EQ(Keys(j),
            (std::vector<std::string>{"id", "name", "email", "role", "is_active", "created_at", "updated_at"}));
  EXPECT_EQ(j["is_active"], false);  // not an omit-when-empty key
  // 00:30 UTC shown in the +07:00 zone set by the fixture is 07:30 the same day.
  EXPECT_EQ(j["created_at"], "2026-01-05T07:30:00+07:00");
  // A fraction of 0.250 is written with its trailing zeros trimmed, giving .25.
  EXPECT_EQ(j["updated_at"], "2026-01-05T07:30:00.25+07:00");
  // Searching the whole dump catches any key spelled with password, such as password_hash.
  EXPECT_EQ(j.dump().find("password"), std::string::npos);

  u.nip = "1987";
  u.avatar_url = "/uploads/avatars/7.png";
  u.last_login_at = At("2026-02-01T01:00:00Z");
  u.group_ids = {3, 4};
  model::Group g;
  g.id = 3;
  g.level_id = 1;
  g.code = "1";
  g.name = "XII IPA 1";
  u.assigned_groups = {g};
  j = u;
  // Once the optional fields are filled, they take their slots between the always-present keys,
  // and the two group lists come last.
  EXPECT_EQ(Keys(j),
            (std::vector<std::string>{"id", "name", "nip", "email", "role", "avatar_url", "is_active", "last_login_at",
                                      "created_at", "updated_at", "assigned_groups", "group_ids"}));
  EXPECT_EQ(j["group_ids"], ordered_json::parse("[3,4]"));
  EXPECT_EQ(j["assigned_groups"][0]["name"], "XII IPA 1");
}

TEST_F(ModelJson, StudentUsesStudentIdKeyAndOmitsEmptyReferencesAndPassword) {
  model::Student s;
  s.id = 12;
  s.student_code = "2024001";
  s.name = "Siswa Contoh";
  s.password_hash = "hash";
  s.status = "active";
  ordered_json j = s;
  // The student_code field goes out under the key student_id.
  EXPECT_EQ(j["student_id"], "2024001");
  EXPECT_FALSE(j.contains("password_plain"));
  EXPECT_FALSE(j.contains("password_hash"));
  EXPECT_FALSE(j.contains("group_id"));
  EXPECT_FALSE(j.contains("blocked_at"));
  EXPECT_TRUE(j.contains("religion"));  // always written, even empty
  // An unset created_at is written as the model's zero-time text rather than left out.
  EXPECT_EQ(j["created_at"], model::kZeroTimeText);

  s.password_plain = "bukapint357";
  s.group_id = 5;
  // password_plain and group_id appear only once they hold a non-empty or non-zero value.
  j = s;
  EXPECT_EQ(j["password_plain"], "bukapint357");
  EXPECT_EQ(j["group_id"], 5);
}

TEST_F(ModelJson, ClassWithoutProgramCarriesNullProgramId) {
  model::Group g;
  g.id = 1;
  g.level_id = 2;
  g.code = "A";
  g.name = "X A";
  ordered_json j = g;
  ASSERT_TRUE(j.contains("program_id"));
  // On a Group, program_id is always written and is null when unset, while on a Subject an unset
  // program_id is left out.
  EXPECT_TRUE(j["program_id"].is_null());
  EXPECT_EQ(Keys(j), (std::vector<std::string>{"id", "level_id", "program_id", "code", "name", "created_at"}));

  model::Subject s;
  s.id = 1;
  s.code = "MAT";
  s.name = "Matematika";
  EXPECT_FALSE(ordered_json(s).contains("program_id"));
}

TEST_F(ModelJson, JsonColumnsTravelAsStrings) {
  model::RolePermission p;
  p.id = 1;
  p.role = "guru";
  p.config = R"({"students": true})";
  ordered_json j = p;
  // JSON columns hold raw text and are written as a JSON string, not parsed into nested JSON.
  ASSERT_TRUE(j["config"].is_string());
  EXPECT_EQ(j["config"], R"({"students": true})");

  model::Schedule s;
  s.voided_questions = R"([{"question_id":3,"policy":"drop"}])";
  s.type_order = "[]";
  s.irt_report = "";  // empty: left out
  s.passing_grade = 75;
  j = s;
  EXPECT_TRUE(j["voided_questions"].is_string());
  EXPECT_EQ(j["type_order"], "[]");
  // An empty JSON-text column is left out; diagnostic_report was never set, so it is absent too.
  EXPECT_FALSE(j.contains("irt_report"));
  EXPECT_FALSE(j.contains("diagnostic_report"));

  model::ExamSession es;
  es.answers = R"({"12":{"selected_option_id":4}})";
  es.question_sequence = "[12]";
  j = es;
  EXPECT_TRUE(j["answers"].is_string());
  EXPECT_EQ(j["question_sequence"], "[12]");
  EXPECT_FALSE(j.contains("started_at"));
}

TEST_F(ModelJson, DecimalsUseTheirShortestForm) {
  model::QuestionBank b;
  b.passing_grade = 75;
  b.total_score = 12.5;
  model::ExamSession es;
  es.theta = -0.1234;
  es.total_score = 0;
  std::string bank = ordered_json(b).dump();
  std::string sess = ordered_json(es).dump();
  // Matching the trailing comma proves each number ends there, so 75 is not written as 75.0 and 0
  // is not written as 0.0.
  EXPECT_NE(bank.find("\"passing_grade\":75,"), std::string::npos) << bank;
  EXPECT_NE(bank.find("\"total_score\":12.5,"), std::string::npos) << bank;
  EXPECT_NE(sess.find("\"theta\":-0.1234,"), std::string::npos) << sess;
  EXPECT_NE(sess.find("\"total_score\":0,"), std::string::npos) << sess;
}

TEST_F(ModelJson, DatesAreMidnightUtcAndInstitutionKeysAlwaysPresent) {
  model::ExamEvent e;
  e.name = "PAS";
  // DateUTC gives midnight UTC, so date columns print with Z and a zero time whatever TZ the
  // fixture set.
  e.start_date = model::DateUTC(2026, 1, 5);
  e.end_date = model::DateUTC(2026, 1, 9);
  ordered_json j = e;
  EXPECT_EQ(j["start_date"], "2026-01-05T00:00:00Z");
  EXPECT_EQ(j["end_date"], "2026-01-09T00:00:00Z");
  // Insert values carry the date part only.
  EXPECT_EQ(e.ToValues().at("start_date").text(), "2026-01-05");

  // A default-built Institution still writes every one of these keys.
  ordered_json inst = model::Institution{};
  EXPECT_EQ(Keys(inst),
            (std::vector<std::string>{"id", "name", "npsn", "address", "city", "postal_code", "contact", "email",
                                      "website", "leader_title", "leader_name", "leader_nip", "signature_path",
                                      "logo_path", "left_logo_path", "header", "updated_at"}));
}

TEST_F(ModelJson, InsertValuesMarkZerosAndNullEmptyEnumOrJson) {
  model::Question q;
  q.bank_id = 3;
  q.type = "essay";
  q.content = "<p>Jelaskan</p>";
  model::Values v = q.ToValues();
  // is_zero flags an unset value, so the insert can leave that column to its default.
  EXPECT_TRUE(v.at("id").is_zero());
  EXPECT_TRUE(v.at("weight").is_zero());            // 0 -> the column default 1 on insert
  EXPECT_TRUE(v.at("difficulty_level").is_null());  // no enum value is the empty text
  EXPECT_TRUE(v.at("answer_key").is_null());        // nor is it JSON
  EXPECT_TRUE(v.at("passage_id").is_null());
  EXPECT_EQ(v.at("bank_id").text(), "3");
  EXPECT_EQ(v.at("type").text(), "essay");

  q.passage_id = 0;  // a reference of 0 is none
  // A zero reference becomes SQL null in the insert values.
  EXPECT_TRUE(q.ToValues().at("passage_id").is_null());

  model::Room r;
  r.is_active = false;
  r.capacity = 0;
  // A false boolean is sent as the text "false" and is still flagged as zero.
  EXPECT_EQ(r.ToValues().at("is_active").text(), "false");
  EXPECT_TRUE(r.ToValues().at("is_active").is_zero());
}

TEST(ModelTables, DeclarationsFollowTheNamingRules) {
  const auto& tables = model::RecordTables();
  // Expects exactly 30 record tables, declared from users through ai_knowledge_bases.
  ASSERT_EQ(tables.size(), 30u);
  EXPECT_EQ(tables.front()->name, "users");
  EXPECT_EQ(tables.back()->name, "ai_knowledge_bases");

  // Every table comes after the tables it refers to.
  auto ordered = model::DependencyOrder(tables);
  // Holds the tables already visited; each dependency must already be in it.
  std::vector<std::string> seen;
  for (const auto* t : ordered) {
    for (const auto& dep : t->Dependencies()) {
      EXPECT_NE(std::find(seen.begin(), seen.end(), dep), seen.end()) << t->name << " before " << dep;
    }
    seen.push_back(t->name);
  }

  // Reference columns are bigint; foreign keys are named, unique and never cascade.
  std::vector<std::string> fk_names;
  for (const auto* t : tables) {
    for (const auto& fk : t->foreign_keys) {
      // The referring column must be declared bigint.
      EXPECT_EQ(t->Column(fk.column)->type, "bigint") << t->name << "." << fk.column;
      // rfind at position 0 tests for the fk_ prefix.
      EXPECT_EQ(fk.name.rfind("fk_", 0), 0u);
      EXPECT_FALSE(fk.cascade_delete) << fk.name;
      fk_names.push_back(fk.name);
    }
  }
  // Sorting puts equal names next to each other, so adjacent_find reports any duplicate.
  std::sort(fk_names.begin(), fk_names.end());
  EXPECT_EQ(std::adjacent_find(fk_names.begin(), fk_names.end()), fk_names.end());
  EXPECT_NE(model::Student::Table().Index("idx_students_student_code"), nullptr);
  EXPECT_NE(model::Group::Table().Index("idx_groups_level_id"), nullptr);
  // The ongoing-sessions index is partial; its WHERE text must match exactly.
  EXPECT_EQ(model::ExamSession::Table().Index("idx_sessions_ongoing")->where, "status = 'ongoing'");
  // The foreign keys of the user-groups table are expected to cascade, unlike those of the record
  // tables checked above.
  for (const auto& fk : model::UserGroupsTable().foreign_keys) EXPECT_TRUE(fk.cascade_delete);
}

}  // namespace
