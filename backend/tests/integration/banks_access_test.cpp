// Who may act on a bank: every route that names a bank, question or passage,
// called by the owner, a collaborator, another teacher, an operator and an
// administrator; and the write privilege.

#include <functional>

#include "tests/integration/bank_fixture.h"

namespace {

using namespace banktest;

// Runs every bank route as each kind of caller against one server and database shared by the whole
// suite, so each test builds its own bank under its own code ("acc-1", "acc-other", "acc-priv")
// rather than reusing another test's.
class BankAccessTest : public BankTest {
 protected:
  static void SetUpTestSuite() { StartBankServer(); }
  static void TearDownTestSuite() { StopServer(); }

  struct Fixture {
    std::uint64_t bank = 0, question = 0, passage = 0;
  };
  // Only the bank goes through the API, which lists the collaborator. The question and passage are
  // inserted by SQL with the content 'asli', so the later checks can tell whether a refused write
  // changed them.
  static Fixture Make(const std::string& code) {
    Fixture f;
    f.bank = CreateBank(code, {{"collaborators", {collaborator_}}});
    f.question = std::stoull(
        One("INSERT INTO questions (bank_id, type, content) VALUES (" + S(f.bank) + ", 'essay', 'asli') RETURNING id"));
    f.passage = std::stoull(One("INSERT INTO question_passages (bank_id, title, content) VALUES (" + S(f.bank) +
                                ", 'Wacana', 'asli') RETURNING id"));
    return f;
  }

  // One row of the route table: path builds the URL from a fixture, and ok is the status an
  // allowed caller must get.
  struct Route {
    const char* name;
    const char* method;
    std::function<std::string(const Fixture&)> path;
    json body;
    long ok;
    std::function<json(const Fixture&)> body_of = nullptr;  // a body naming the fixture, in place of body
  };
  // The order is part of the test. The bulk switch turns the bank off and the single switch turns
  // it back on. Delete passage and delete bank come last, because every earlier route needs the
  // bank, passage and question to exist.
  static std::vector<Route> Routes() {
    const json question = {{"type", "essay"}, {"content", "diubah"}};
    const json passage = {{"title", "Baru"}, {"content", "diubah"}};
    // Returns a path maker that keeps tail; for bank 5, bank("/questions") gives
    // "/api/admin/banks/5/questions".
    auto bank = [](const std::string& tail) {
      return [tail](const Fixture& f) { return "/api/admin/banks/" + S(f.bank) + tail; };
    };
    return {
        {"read bank", "GET", bank(""), nullptr, 200},
        {"update bank", "PUT", bank(""), {{"title", "diubah"}}, 200},
        {"bulk switch banks", "POST", [](const Fixture&) { return std::string("/api/admin/banks/bulk-toggle-status"); },
         nullptr, 200,
         [](const Fixture& f) {
           // The bank id exists only once the fixture is made, so this body is built at call time
           // instead of sitting in body.
           return json{{"bank_ids", {f.bank}}, {"is_active", false}};
         }},
        {"switch bank", "POST", bank("/toggle-active"), {{"is_active", true}}, 200},
        {"list questions", "GET", bank("/questions"), nullptr, 200},
        {"create question", "POST", bank("/questions"), question, 201},
        {"update question", "PUT", [](const Fixture& f) { return "/api/admin/banks/questions/" + S(f.question); },
         question, 200},
        {"list passages", "GET", bank("/passages"), nullptr, 200},
        {"create passage", "POST", bank("/passages"), passage, 201},
        {"update passage", "PUT", [](const Fixture& f) { return "/api/admin/banks/passages/" + S(f.passage); }, passage,
         200},
        {"delete passage", "DELETE", [](const Fixture& f) { return "/api/admin/banks/passages/" + S(f.passage); },
         nullptr, 200},
        {"delete bank", "DELETE", bank(""), nullptr, 200},
    };
  }
  // body_of wins over body. A null body is sent as an empty string, still marked as JSON.
  static testsupport::HttpResponse Call(testsupport::HttpClient& c, const Route& r, const Fixture& f) {
    const json body = r.body_of ? r.body_of(f) : r.body;
    return c.Request(r.method, r.path(f), body.is_null() ? "" : body.dump(), {{"Content-Type", "application/json"}});
  }
};

TEST_F(BankAccessTest, EveryRouteByCaller) {
  // The callers that must get each route's ok status: owner, listed collaborator, operator and
  // administrator.
  const std::vector<std::pair<const char*, std::string>> allowed = {
      {"owner", Token(owner_, "guru")},
      {"collaborator", Token(collaborator_, "guru")},
      {"operator", Token(operator_, "operator")},
      {"admin", admin_token_},
  };
  int n = 0;
  for (const auto& [who, token] : allowed) {
    // A new bank for each caller, because the route table ends by deleting the passage and the
    // bank; the first caller gets "acc-1".
    const Fixture f = Make("acc-" + std::to_string(++n));
    auto c = Client(token);
    for (const auto& r : Routes()) {
      auto res = Call(c, r, f);
      EXPECT_EQ(res.status, r.ok) << who << ": " << r.name << " " << res.body;
    }
  }

  const Fixture f = Make("acc-other");
  auto c = Client(Token(stranger_, "guru"));
  const json refused = {{"status", "fail"}, {"message", "Anda tidak memiliki akses ke bank soal ini"}};
  for (const auto& r : Routes()) {
    auto res = Call(c, r, f);
    // This route refuses a stranger with its own 400 and message, not the shared 403 answer.
    if (std::string(r.name) == "update bank") {
      EXPECT_EQ(res.status, 400) << r.name;
      EXPECT_EQ(res.Json(), (json{{"status", "fail"}, {"message", "unauthorized to update this bank"}}));
    } else {
      EXPECT_EQ(res.status, 403) << r.name << " " << res.body;
      EXPECT_EQ(res.Json(), refused) << r.name;
    }
  }
  // Title and flag joined into one value. "Bank acc-other" followed by "true" shows that the
  // update, the switch to inactive and the delete all left the bank as made.
  EXPECT_EQ(One("SELECT title || is_active::text FROM question_banks WHERE id = " + S(f.bank)), "Bank acc-othertrue");
  // string_agg over every question of the bank. A lone "asli" means the create added nothing and
  // the update changed nothing.
  EXPECT_EQ(One("SELECT string_agg(content, ',') FROM questions WHERE bank_id = " + S(f.bank)), "asli");
  EXPECT_EQ(One("SELECT content FROM question_passages WHERE id = " + S(f.passage)), "asli");

  // The other teacher's lists leave the bank out.
  const json theirs = c.Get("/api/admin/banks").Json()["data"];
  for (const auto& b : theirs) EXPECT_NE(b["id"], f.bank);
  // This teacher has no bank of their own and no access to this one, so the paginated total is
  // zero.
  EXPECT_EQ(c.Get("/api/admin/banks/paginated").Json()["data"]["total"], 0);
}

// Ids that match no row (999999) and ids that do not parse ("x1"). Lists and deletes answer 200
// for a missing bank, creates and updates answer 500, and unparsable ids answer 400 with a message
// per resource.
TEST_F(BankAccessTest, MissingRecordsAnswerAsMissing) {
  struct Case {
    const char* method;
    std::string path;
    json body;
    long status;
    std::string message;
  };
  const json question = {{"type", "essay"}};
  const std::vector<Case> cases = {
      {"GET", "/api/admin/banks/999999", nullptr, 404, "record not found"},
      {"GET", "/api/admin/banks/999999/questions", nullptr, 200, "Questions fetched"},
      {"GET", "/api/admin/banks/999999/passages", nullptr, 200, "Passages fetched"},
      {"POST", "/api/admin/banks/999999/questions", question, 500,
       "Data referensi yang dipilih tidak valid atau tidak ditemukan di sistem."},
      {"PUT", "/api/admin/banks/questions/999999", question, 500, "record not found"},
      {"PUT", "/api/admin/banks/passages/999999", {{"title", "a"}, {"content", "b"}}, 500, "record not found"},
      {"DELETE", "/api/admin/banks/passages/999999", nullptr, 200, "Passage deleted"},
      {"DELETE", "/api/admin/banks/999999", nullptr, 200, "Bank deleted"},
      {"GET", "/api/admin/banks/x1", nullptr, 400, "ID Bank Soal tidak valid"},
      {"PUT", "/api/admin/banks/questions/x1", question, 400, "ID tidak valid"},
      {"DELETE", "/api/admin/banks/passages/x1", nullptr, 400, "ID Bacaan tidak valid"},
  };
  auto c = Owner();
  // Only the status and the message field are compared, not the whole body.
  for (const auto& k : cases) {
    auto res =
        c.Request(k.method, k.path, k.body.is_null() ? "" : k.body.dump(), {{"Content-Type", "application/json"}});
    EXPECT_EQ(res.status, k.status) << k.method << " " << k.path << " " << res.body;
    EXPECT_EQ(res.Json()["message"], k.message) << k.method << " " << k.path;
  }
}

TEST_F(BankAccessTest, WritesNeedTheEditPrivilege) {
  const Fixture f = Make("acc-priv");
  // Turns off banks.create_edit for every guru. The ON CONFLICT upsert makes this work whether or
  // not the role already has a row.
  Query(
      "INSERT INTO md_role_permissions (role, config) VALUES ('guru', '{\"banks.create_edit\": false}') "
      "ON CONFLICT (role) DO UPDATE SET config = EXCLUDED.config");
  auto c = Owner();
  // Reads still pass and every other route answers 403 "Access denied", deletes included, so the
  // bank survives the whole table.
  for (const auto& r : Routes()) {
    auto res = Call(c, r, f);
    if (std::string(r.method) == "GET") {
      EXPECT_EQ(res.status, 200) << r.name;
    } else {
      EXPECT_EQ(res.status, 403) << r.name << " " << res.body;
      EXPECT_EQ(res.Json(), (json{{"status", "fail"}, {"message", "Access denied"}})) << r.name;
    }
  }
  // Routes that are not tied to the fixture's paths: creating a bank and the two bulk actions.
  for (const auto& [method, path, body] : std::vector<std::tuple<std::string, std::string, json>>{
           {"POST", "/api/admin/banks", {{"code", "x"}, {"title", "x"}, {"subject_id", subject_}}},
           {"POST", "/api/admin/banks/bulk-delete", {{"bank_ids", {f.bank}}}},
           {"POST", "/api/admin/banks/bulk-toggle-status", {{"bank_ids", {f.bank}}}}}) {
    EXPECT_EQ(c.Request(method, path, body.dump(), {{"Content-Type", "application/json"}}).status, 403) << path;
  }
  EXPECT_EQ(One("SELECT title || is_active::text FROM question_banks WHERE id = " + S(f.bank)), "Bank acc-privtrue");
  // Removes the guru row so the rest of the suite runs without this restriction.
  Query("DELETE FROM md_role_permissions WHERE role = 'guru'");
}

}  // namespace
