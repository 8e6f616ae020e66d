#pragma once
// Shared pieces of the question-bank tests: one server on a fresh database per
// suite (the people-and-classes fixture), a subject, staff accounts of each
// role, and helpers to make banks, questions and schedules.

#include "tests/integration/people_fixture.h"

namespace banktest {

using namespace peopletest;
using ojson = nlohmann::ordered_json;

class BankTest : public PeopleTest {
 protected:
  static void StartBankServer(std::map<std::string, std::string> extra_env = {}) {
    StartServer(std::move(extra_env));
    subject_ = std::stoull(One("INSERT INTO subjects (code, name) VALUES ('MTK', 'Matematika') RETURNING id"));
    owner_ = MakeUser("Bu Pemilik", "pemilik@sekolah.id", "guru");
    collaborator_ = MakeUser("Pak Rekan", "rekan@sekolah.id", "guru");
    stranger_ = MakeUser("Bu Lain", "lain@sekolah.id", "guru");
    operator_ = MakeUser("Pak Operator", "operator@sekolah.id", "operator");
  }

  static std::string S(std::uint64_t v) { return std::to_string(v); }
  static testsupport::HttpClient Owner() { return Client(Token(owner_, "guru")); }
  static testsupport::HttpClient Collaborator() { return Client(Token(collaborator_, "guru")); }
  static testsupport::HttpClient Stranger() { return Client(Token(stranger_, "guru")); }
  static testsupport::HttpClient Operator() { return Client(Token(operator_, "operator")); }

  // A bank made through the API by its owner; fields of extra override the defaults.
  static std::uint64_t CreateBank(const std::string& code, json extra = json::object(), std::uint64_t owner = 0) {
    json body = {{"code", code}, {"title", "Bank " + code}, {"subject_id", subject_}};
    for (auto& [k, v] : extra.items()) body[k] = v;
    auto res = Client(Token(owner ? owner : owner_, "guru")).Post("/api/admin/banks", body);
    EXPECT_EQ(res.status, 201) << res.body;
    return res.Json()["data"]["id"].get<std::uint64_t>();
  }

  // A question made through the API; returns the stored question.
  static json CreateQuestion(std::uint64_t bank, const json& body, testsupport::HttpClient client = Admin()) {
    auto res = client.Post("/api/admin/banks/" + S(bank) + "/questions", body);
    EXPECT_EQ(res.status, 201) << res.body;
    return res.Json()["data"];
  }

  // The options of a question as stored, by id.
  static pqxx::result Options(std::uint64_t question) {
    return Query("SELECT id, option_text, pair_text, is_correct, score FROM question_options WHERE question_id = " +
                 S(question) + " ORDER BY id");
  }

  static std::uint64_t MakeSchedule() {
    return std::stoull(
        One("INSERT INTO schedules (title, start_datetime, end_datetime, duration_minutes, created_by_id) "
            "VALUES ('Ujian', now(), now(), 60, " +
            S(owner_) + ") RETURNING id"));
  }
  static void LinkSchedule(std::uint64_t schedule, std::uint64_t bank) {
    Query("INSERT INTO schedule_banks (schedule_id, bank_id) VALUES (" + S(schedule) + ", " + S(bank) + ")");
  }

  static std::uint64_t subject_;
  static std::uint64_t owner_, collaborator_, stranger_, operator_;
};

inline std::uint64_t BankTest::subject_ = 0;
inline std::uint64_t BankTest::owner_ = 0;
inline std::uint64_t BankTest::collaborator_ = 0;
inline std::uint64_t BankTest::stranger_ = 0;
inline std::uint64_t BankTest::operator_ = 0;

}  // namespace banktest
