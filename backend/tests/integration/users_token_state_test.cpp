// A staff token is only as good as the account behind it: a demoted,
// deactivated or deleted account's token loses its rights at once.

#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include "internal/service/auth/token.h"
#include "tests/support/live_server.h"
#include "tests/support/sql.h"

namespace {

using nlohmann::json;

// Inserts accounts straight into the database and signs staff tokens for them. A test can then
// demote, deactivate or delete the account behind a token that was already issued.
class TokenAccountTest : public testsupport::LiveServerTest {
 protected:
  // The email serves as both name and email, and the account starts active with the requested
  // role.
  static std::uint64_t Account(const std::string& email, const std::string& role) {
    auto r = db_->db().Run([&](pqxx::nontransaction& n) {
      return n.exec_params(
          "INSERT INTO users (name, email, password_hash, role, is_active) VALUES ($1, $1, 'x', $2, true) RETURNING id",
          email, role);
    });
    return r[0][0].as<std::uint64_t>();
  }
  static testsupport::HttpClient As(std::uint64_t id, const std::string& role) {
    return Client(testsupport::StaffToken(role, id));
  }
  // Signs an administrator token for account 1. The last-admin test relies on that id being an
  // active administrator.
  static testsupport::HttpClient Admin() { return Client(testsupport::StaffToken("admin", 1)); }
  static json NewAdmin(const std::string& email) {
    return {
        {"name", "Admin Baru"}, {"email", email}, {"password", "rahasia-baru"}, {"role", "admin"}, {"is_active", true}};
  }
};

// The token is issued while the account is an administrator. After demotion, the same token is
// refused creating an administrator, so rights follow the stored role, not the token's role claim.
TEST_F(TokenAccountTest, ADemotedAdministratorsTokenNoLongerCreatesAdministrators) {
  const auto id = Account("kepala@sekolah.id", "admin");
  auto old = As(id, "admin");
  ASSERT_EQ(old.Post("/api/admin/users", NewAdmin("a1@sekolah.id")).status, 201);

  ASSERT_EQ(Admin().Put("/api/admin/users/" + std::to_string(id), {{"role", "guru"}}).status, 200);
  auto res = old.Post("/api/admin/users", NewAdmin("a2@sekolah.id"));
  EXPECT_EQ(res.status, 403) << res.body;
  EXPECT_EQ(testsupport::One(*db_, "SELECT count(*) FROM users WHERE email = 'a2@sekolah.id'"), "0");
}

TEST_F(TokenAccountTest, DeactivatedDeletedAndUnknownAccountsAreRefused) {
  const auto off = Account("libur@sekolah.id", "guru");
  const auto gone = Account("pindah@sekolah.id", "guru");
  // Before any change both tokens reach a staff endpoint.
  EXPECT_EQ(As(off, "guru").Get("/api/admin/master/levels").status, 200);
  EXPECT_EQ(As(gone, "guru").Get("/api/admin/master/levels").status, 200);

  ASSERT_EQ(Admin().Put("/api/admin/users/" + std::to_string(off), {{"is_active", false}}).status, 200);
  ASSERT_EQ(Admin().Delete("/api/admin/users/" + std::to_string(gone)).status, 200);
  // A deactivated account, a deleted account and an id that never existed all get the same 401 and
  // message.
  for (auto res : {As(off, "guru").Get("/api/admin/master/levels"), As(gone, "guru").Get("/api/admin/master/levels"),
                   As(777777, "admin").Get("/api/admin/master/levels")}) {
    EXPECT_EQ(res.status, 401) << res.body;
    EXPECT_EQ(res.Json()["message"], "Akun tidak aktif atau tidak ditemukan. Silakan login kembali.");
  }

  // Active again: the same token works again.
  ASSERT_EQ(Admin().Put("/api/admin/users/" + std::to_string(off), {{"is_active", true}}).status, 200);
  // Reactivating restores the same token, so the refusal comes from the account's current state,
  // not from revoking the token.
  EXPECT_EQ(As(off, "guru").Get("/api/admin/master/levels").status, 200);
}

TEST_F(TokenAccountTest, ATokenThatNeverExpiresIsRefused) {
  // Signed with the same secret the server accepts, but with no expiry claim. It is refused as
  // invalid.
  const std::string forever = auth::SignHS256({{"sub", 1}, {"role", "admin"}}, "test-staff-secret");
  auto res = Client(forever).Get("/api/admin/master/levels");
  EXPECT_EQ(res.status, 401) << res.body;
  EXPECT_EQ(res.Json()["message"], "Invalid or expired token");
}

class LastAdminTest : public TokenAccountTest {};

TEST_F(LastAdminTest, TheLastActiveAdministratorStaysAndNobodyDeletesThemselves) {
  const std::string last = "Administrator aktif terakhir tidak dapat dihapus, dinonaktifkan, atau diturunkan perannya";
  auto expect400 = [](const testsupport::HttpResponse& res, const std::string& text) {
    EXPECT_EQ(res.status, 400) << res.body;
    EXPECT_EQ(res.Json()["message"], text);
  };
  // Self-deletion has its own message, checked before the last-administrator rule.
  expect400(Admin().Delete("/api/admin/users/1"), "Tidak dapat menghapus akun sendiri");
  expect400(Admin().Put("/api/admin/users/1", {{"is_active", false}}), last);
  expect400(Admin().Put("/api/admin/users/1", {{"role", "guru"}}), last);
  // Neither refused update changed account 1's role or activity.
  EXPECT_EQ(testsupport::One(*db_, "SELECT role || is_active::text FROM users WHERE id = 1"), "admintrue");

  // With a second administrator the first may step down; then the second is the last.
  const auto second = Account("wakil@sekolah.id", "admin");
  // Once a second active administrator exists, account 1 may be demoted.
  EXPECT_EQ(Admin().Put("/api/admin/users/1", {{"role", "guru"}}).status, 200);
  auto wakil = As(second, "admin");
  // The second administrator is now the last one, so deactivating itself is refused. Deleting
  // itself still gets the self-deletion message.
  expect400(wakil.Put("/api/admin/users/" + std::to_string(second), {{"is_active", false}}), last);
  expect400(wakil.Delete("/api/admin/users/" + std::to_string(second)), "Tidak dapat menghapus akun sendiri");
  // Other changes to the last administrator still pass.
  EXPECT_EQ(wakil.Put("/api/admin/users/" + std::to_string(second), {{"name", "Wakil Kepala"}}).status, 200);
}

}  // namespace
