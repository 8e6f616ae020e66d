// What a create is sent is stored: a flag sent off (or a pass mark sent 0)
// stays so, one sent on stays on, and one left out takes the column default.
// A table over every create whose column default is on or non-zero and that
// takes the field from its caller.

#include <functional>

#include "tests/integration/schedules_fixture.h"

namespace {

using namespace schedtest;

class CreateFlagsTest : public ScheduleTest {
 protected:
  static void SetUpTestSuite() {
    ScheduleTest::SetUpTestSuite();
    subject_ = Id("INSERT INTO subjects (code, name) VALUES ('FLG', 'Matematika') RETURNING id");
    event_ =
        Id("INSERT INTO exam_events (name, code, start_date, end_date, is_active) VALUES ('PAS', 'PAS', '2030-01-01', "
           "'2030-01-05', true) RETURNING id");
    bank_ = Bank(admin_id_, "Sumber");
    Question(bank_, "Soal satu");
    class_ = Class("FLG-A");
  }

  static json Room(const std::string& code) {
    return {{"event_id", event_}, {"name", "Ruang " + code}, {"code", code}, {"capacity", 20}};
  }

  static inline std::uint64_t subject_ = 0, event_ = 0, bank_ = 0, class_ = 0;
};

// One field of a create: what is sent off and on, and what is stored when it
// is left out (the column default).
struct Field {
  const char* column;
  json off, on, left_out;
};

struct Create {
  const char* what;
  const char* path;
  const char* table;
  const char* key;  // SQL that finds the created row by its marker
  const char* at;   // where the fields go in the body (a JSON pointer)
  std::function<json(const std::string& marker)> body;
  std::vector<Field> fields;
};

TEST_F(CreateFlagsTest, EveryCreateStoresWhatWasSentAndDefaultsWhatWasLeftOut) {
  const Field active{"is_active", false, true, true};
  const std::vector<Create> creates = {
      {"schedule",
       "/api/admin/schedules",
       "schedules",
       "title",
       "",
       [](const std::string& m) { return Body({bank_}, {class_}, m); },
       {{"random_questions", false, true, true},
        {"random_options", false, true, true},
        {"prevent_cheating", false, true, true},
        {"must_answer_all", false, true, true}}},
      {"bank",
       "/api/admin/banks",
       "question_banks",
       "code",
       "",
       [](const std::string& m) {
         return json{{"code", m}, {"title", m}, {"subject_id", subject_}};
       },
       {active, {"passing_grade", 0, 60, 75}}},
      {"mixed bank",
       "/api/admin/mix-banks",
       "question_banks",
       "code",
       "",
       [](const std::string& m) {
         return json{{"code", m},
                     {"title", m},
                     {"subject_id", subject_},
                     {"parent_bank_ids", {bank_}},
                     {"bank_compositions", {{std::to_string(bank_), {{"mode", "random"}, {"total_random", 1}}}}}};
       },
       {active}},
      {"room", "/api/admin/master/rooms", "rooms", "code", "", Room, {active}},
      {"room of a bulk create",
       "/api/admin/master/rooms/bulk",
       "rooms",
       "code",
       "/rooms/0",
       [](const std::string& m) {
         return json{{"rooms", json::array({Room(m)})}};
       },
       {active}},
      {"exam event",
       "/api/admin/master/events",
       "exam_events",
       "code",
       "",
       [](const std::string& m) {
         return json{{"name", m},
                     {"code", m},
                     {"start_date", "2030-02-01T00:00:00+07:00"},
                     {"end_date", "2030-02-03T00:00:00+07:00"}};
       },
       {active}},
      {"time slot",
       "/api/admin/master/sessions",
       "event_sessions",
       "name",
       "",
       [](const std::string& m) {
         return json{{"event_id", event_}, {"name", m}, {"start_time", "07:30"}, {"end_time", "09:30"}};
       },
       {active}},
      {"staff account",
       "/api/admin/users",
       "users",
       "split_part(email, '@', 1)",
       "",
       [](const std::string& m) {
         return json{{"name", m}, {"email", m + "@sekolah.id"}, {"password", "rahasia-guru-1"}, {"role", "guru"}};
       },
       {active}},
  };

  int n = 0;
  for (const auto& c : creates) {
    for (const auto& f : c.fields) {
      for (const char* mode : {"off", "on", "left out"}) {
        const std::string marker = "flag" + std::to_string(++n);
        const std::string what = std::string(c.what) + ", " + f.column + " " + mode;
        json body = c.body(marker);
        json& holder = body[json::json_pointer(c.at)];
        const std::string m = mode;
        if (m == "left out") {
          holder.erase(f.column);
        } else {
          holder[f.column] = m == "off" ? f.off : f.on;
        }
        const json want = m == "off" ? f.off : m == "on" ? f.on : f.left_out;

        auto r = Admin().Post(c.path, body);
        ASSERT_EQ(r.status, 201) << what << ": " << r.body;
        const std::string stored = One(std::string("SELECT to_jsonb(") + f.column + ")::text FROM " + c.table +
                                       " WHERE " + c.key + " = '" + marker + "'");
        EXPECT_EQ(json::parse(stored), want) << what;
        const json answer = r.Json();
        if (answer.contains("data") && answer["data"].is_object()) {
          EXPECT_EQ(answer["data"][f.column], want) << what << " (the answer)";
        }
      }
    }
  }
}

// The rows of one bulk create each keep their own choice.
TEST_F(CreateFlagsTest, EachRoomOfABulkCreateKeepsItsOwnFlag) {
  json off = Room("bulk-off"), left_out = Room("bulk-left-out"), on = Room("bulk-on");
  off["is_active"] = false;
  on["is_active"] = true;
  auto r = Admin().Post("/api/admin/master/rooms/bulk", {{"rooms", {off, left_out, on}}});
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(One("SELECT string_agg(code || '=' || is_active, ',' ORDER BY id) FROM rooms WHERE code LIKE 'bulk-%'"),
            "bulk-off=false,bulk-left-out=true,bulk-on=true");
}

// A flag of another kind than true or false is refused with the binding's
// sentence, and nothing is created.
TEST_F(CreateFlagsTest, AFlagThatIsNoFlagIsRefused) {
  json body = Body({bank_}, {class_}, "bukan-flag");
  body["must_answer_all"] = "tidak";
  auto r = Admin().Post("/api/admin/schedules", body);
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(r.Json()["message"], "Format data untuk 'must_answer_all' tidak sesuai (diharapkan true/false)");
  EXPECT_EQ(Count("SELECT count(*) FROM schedules WHERE title = 'bukan-flag'"), 0);
}

}  // namespace
