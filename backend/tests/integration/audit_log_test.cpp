// The audit log: records written through AuditLogService and listed page by
// page through the running server.

#include <gtest/gtest.h>

#include "internal/service/audit/audit_log_service.h"
#include "tests/integration/master_data_fixture.h"

namespace {

using nlohmann::json;

// Each test starts from an empty audit_logs table, so totals such as 25 and the zero count after a
// failed insert only count rows the test itself writes.
class AuditLogTest : public mdtest::EnvTest {
 protected:
  void SetUp() override {
    // The shared environment must already have signed in an admin.
    ASSERT_FALSE(env_->admin_token.empty());
    env_->db.Exec("DELETE FROM audit_logs");
  }

  // Picks the admin with the lowest id, so audit rows point at a real user and the foreign key
  // holds.
  static std::uint64_t AdminID() { return std::stoull(env_->Scalar("SELECT min(id) FROM users WHERE role = 'admin'")); }
};

TEST_F(AuditLogTest, LogActivityStoresTheDescriptionAsAJsonMessage) {
  audit::AuditLogService svc(env_->db.shared());
  // Quotes, backslashes, a non-ASCII letter and a newline check that escaping survives the round
  // trip into the JSON column and back.
  const std::string tricky = "Hapus \"bank\" C:\\soal\\lama \u00e9 \n baris";
  // LogActivity returns nullopt when the insert succeeds and an error text when it fails.
  ASSERT_EQ(
      svc.LogActivity(AdminID(), std::nullopt, "BULK_DELETE_BANK", "bank", 7, "Hapus massal bank soal", "10.0.0.5"),
      std::nullopt);
  // A missing user id and an empty IP address must still be accepted.
  ASSERT_EQ(svc.LogActivity(std::nullopt, std::nullopt, "DUPLICATE_BANK", "bank", 8, tricky, ""), std::nullopt);

  auto details = json::parse(env_->Scalar("SELECT details::text FROM audit_logs WHERE resource_id = 7"));
  EXPECT_EQ(details, (json{{"message", "Hapus massal bank soal"}}));
  details = json::parse(env_->Scalar("SELECT details::text FROM audit_logs WHERE resource_id = 8"));
  EXPECT_EQ(details, (json{{"message", tricky}}));
  // The ->> operator yields the unescaped text, which must equal the original string byte for
  // byte.
  EXPECT_EQ(env_->Scalar("SELECT details->>'message' FROM audit_logs WHERE resource_id = 8"), tricky);
  // created_at is not passed to LogActivity, so the check only confirms that the column gets a
  // value.
  EXPECT_EQ(env_->Scalar("SELECT action || '|' || resource_type || '|' || ip_address || '|' || "
                         "(created_at IS NOT NULL)::text FROM audit_logs WHERE resource_id = 7"),
            "BULK_DELETE_BANK|bank|10.0.0.5|true");
  // Callers may add counters beside the message.
  EXPECT_EQ(json::parse(audit::Details("Impor selesai", {{"questions", 12}})),
            (json{{"message", "Impor selesai"}, {"questions", 12}}));
}

TEST_F(AuditLogTest, AFailedInsertIsReturnedAndWritesNothing) {
  audit::AuditLogService svc(env_->db.shared());
  // User 987654 is assumed not to exist, so the insert hits PostgreSQL's foreign-key violation,
  // SQLSTATE 23503, and that code must appear in the returned text.
  auto err = svc.LogActivity(987654, std::nullopt, "DUPLICATE_BANK", "bank", 1, "x", "");
  ASSERT_TRUE(err.has_value());
  EXPECT_NE(err->find("23503"), std::string::npos) << *err;
  EXPECT_EQ(env_->Scalar("SELECT count(*) FROM audit_logs"), "0");
}

TEST_F(AuditLogTest, ListingPagesNewestFirstWithTheActor) {
  // 25 records of bank 5 a second apart, one of bank 6, one of "question" 5.
  const auto admin = AdminID();
  // Row i is stamped i seconds after the base time, so "ubah 25" is the newest row and is listed
  // first.
  for (int i = 1; i <= 25; ++i) {
    env_->db.Exec(
        "INSERT INTO audit_logs (user_id, action, resource_type, resource_id, details, ip_address, "
        "created_at) VALUES (" +
        std::to_string(admin) + ", 'EDIT_BANK', 'bank', 5, '{\"message\": \"ubah " + std::to_string(i) +
        "\"}', '10.0.0.1', TIMESTAMPTZ '2026-01-05 07:00:00+07' + interval '" + std::to_string(i) + " seconds')");
  }
  // These rows share either the id 5 or the type bank, so the listing must filter on both type and
  // id.
  env_->db.Exec(
      "INSERT INTO audit_logs (action, resource_type, resource_id, details) VALUES "
      "('EDIT_BANK', 'bank', 6, '{\"message\": \"lain\"}'), "
      "('EDIT_QUESTION', 'question', 5, '{\"message\": \"soal\"}')");

  // An operator reaches every bank (a teacher only his own: see the reach tests).
  auto client = env_->Client(env_->TokenFor("operator"));
  // The API sends details as a JSON-encoded string, so each record's details is parsed a second
  // time to reach its message.
  auto messages = [](const json& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(json::parse(r["details"].get<std::string>())["message"]);
    return out;
  };

  auto res = client.Get("/api/admin/audit-logs/bank/5");
  ASSERT_EQ(res.status, 200) << res.body;
  auto body = res.Json();
  EXPECT_EQ(body["status"], "success");
  EXPECT_EQ(body["message"], "Logs fetched");
  EXPECT_EQ(body["data"]["total"], 25);
  // The default page holds 20 rows, newest first: "ubah 25" down to "ubah 6".
  ASSERT_EQ(body["data"]["data"].size(), 20u);
  EXPECT_EQ(messages(body["data"]["data"]).front(), "ubah 25");
  EXPECT_EQ(messages(body["data"]["data"]).back(), "ubah 6");

  // The record in its JSON form, with the acting user and no password hash.
  const json& first = body["data"]["data"][0];
  // ordered_json keeps the response's key order; plain json would sort the keys alphabetically.
  const auto ordered = nlohmann::ordered_json::parse(res.body)["data"]["data"][0];
  std::vector<std::string> keys;
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "user_id", "action", "resource_type", "resource_id", "details",
                                            "ip_address", "created_at", "user"}));
  // The timestamp comes back in the +07:00 offset it was written with.
  EXPECT_EQ(first["created_at"], "2026-01-05T07:00:25+07:00");
  EXPECT_EQ(first["user"]["role"], "admin");
  EXPECT_FALSE(first["user"].contains("password_hash"));

  struct Page {
    const char* query;
    std::size_t count;
    const char* first;
  };
  // A page that is missing, zero, negative or not a number falls back to 1, and a bad per_page
  // falls back to 20. With page 3 and per_page 10 the listing skips 20 rows and returns the last
  // 5, starting at "ubah 5". The huge values must still give 200 with an empty page.
  const Page pages[] = {
      {"?page=2", 5, "ubah 5"},
      {"?page=0", 20, "ubah 25"},
      {"?page=abc", 20, "ubah 25"},
      {"?page=-3", 20, "ubah 25"},
      {"?per_page=0", 20, "ubah 25"},
      {"?per_page=x", 20, "ubah 25"},
      {"?per_page=500", 25, "ubah 25"},
      {"?page=3&per_page=10", 5, "ubah 5"},
      {"?page=4&per_page=10", 0, nullptr},
      {"?page=9223372036854775807&per_page=9223372036854775807", 0, nullptr},
  };
  for (const auto& p : pages) {
    auto r = client.Get(std::string("/api/admin/audit-logs/bank/5") + p.query);
    ASSERT_EQ(r.status, 200) << p.query << " " << r.body;
    auto list = r.Json()["data"]["data"];
    EXPECT_EQ(list.size(), p.count) << p.query;
    EXPECT_EQ(r.Json()["data"]["total"], 25) << p.query;
    // Entries whose expected first message is null expect an empty list, so there is no first item
    // to check.
    if (p.first != nullptr && !list.empty()) {
      EXPECT_EQ(messages(list).front(), p.first) << p.query;
    }
  }

  // Another type with the same id, and a resource without records.
  auto other = client.Get("/api/admin/audit-logs/question/5").Json();
  EXPECT_EQ(other["data"]["total"], 1);
  EXPECT_EQ(messages(other["data"]["data"]), (std::vector<std::string>{"soal"}));
  auto none = client.Get("/api/admin/audit-logs/bank/404").Json();
  // An unknown resource gives an empty array and a total of 0, not null.
  EXPECT_EQ(none["data"], (json{{"data", json::array()}, {"total", 0}}));
}

TEST_F(AuditLogTest, ListingRefusals) {
  auto client = env_->Admin();
  // A negative, fractional or partly numeric id is rejected just like a plainly non-numeric one.
  for (const char* id : {"abc", "-1", "1.5", "5x"}) {
    auto r = client.Get(std::string("/api/admin/audit-logs/bank/") + id);
    EXPECT_EQ(r.status, 400) << id;
    EXPECT_EQ(r.Json(), (json{{"status", "fail"}, {"message", "ID resource tidak valid"}})) << id;
  }
  // A request with an empty token is refused with 401.
  EXPECT_EQ(env_->Client("").Get("/api/admin/audit-logs/bank/5").status, 401);
}

}  // namespace
