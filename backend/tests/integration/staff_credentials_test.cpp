// A staff account's e-mail and password follow one rule wherever they are set
// or tried: the staff form, the workbook import, the profile (and an
// administrator's edit) and the login. Each refusal names its limit in the
// unit it counts, and what one place takes the login takes too.

#include "internal/utils/crypto/password.h"
#include "tests/integration/people_fixture.h"

namespace {

using namespace peopletest;

class StaffCredentialsTest : public PeopleTest {
 protected:
  static void SetUpTestSuite() { StartServer(); }
  static void TearDownTestSuite() { StopServer(); }
  static testsupport::HttpResponse Login(const std::string& email, const std::string& password) {
    return testsupport::HttpClient(server_->base_url())
        .Post("/api/auth/admin/login", {{"email", email}, {"password", password}});
  }
};

std::string Letters(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "é";
  return s;
}

TEST_F(StaffCredentialsTest, OneRuleAtTheFormTheWorkbookTheProfileAndTheLogin) {
  const std::string too_long = "Password terlalu panjang (maksimal 72 byte)";
  struct Case {
    const char* what;
    std::size_t email_chars;  // 0: a text that is no e-mail address
    std::string password;
    std::string refusal;  // "" when every place takes it
  };
  const Case cases[] = {
      {"a 254-character e-mail", 254, "rahasia-guru", ""},
      {"a 255-character e-mail", 255, "rahasia-guru", "Email maksimal 254 karakter (terisi 255)"},
      {"no e-mail address", 0, "rahasia-guru", "Format email pada Email tidak valid"},
      {"a 72-byte password", 30, std::string(72, 'p'), ""},
      {"a 73-byte password", 30, std::string(73, 'p'), too_long},
      {"36 accented letters in 72 bytes", 30, Letters(36), ""},
      {"37 accented letters in 74 bytes", 30, Letters(37), too_long},
  };
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An e-mail of the case's length, of its own for each place.
    auto email = [&](const std::string& place) {
      const std::string tag = place + std::to_string(++serial), domain = "@sekolah.id";
      if (c.email_chars == 0) return "bukan-email-" + tag;
      return tag + std::string(c.email_chars - tag.size() - domain.size(), 'a') + domain;
    };
    auto stored = [&](const std::string& e) {
      return db_->db().Run([&](pqxx::nontransaction& n) {
        return n.exec_params1("SELECT count(*) FROM users WHERE email = $1", e)[0].as<int>() == 1;
      });
    };
    auto refused = [&](const testsupport::HttpResponse& r) {
      EXPECT_EQ(r.status, 400) << r.body;
      EXPECT_EQ(r.Json()["message"], c.refusal) << r.body;
    };

    // The staff form.
    const std::string form = email("form");
    auto res = Admin().Post("/api/admin/users",
                            {{"name", "Guru Form"}, {"email", form}, {"password", c.password}, {"role", "guru"}});
    if (c.refusal.empty()) {
      EXPECT_EQ(res.status, 201) << res.body;
      EXPECT_EQ(Login(form, c.password).status, 200);
    } else {
      refused(res);
      EXPECT_FALSE(stored(form));
    }

    // The workbook.
    const std::string row = email("book");
    res = Client(admin_token_)
              .PostMultipart("/api/admin/users/import", {{"file",
                                                          Workbook({{"Nama", "NIP", "Email", "Peran", "Password"},
                                                                    {"Guru Buku", nullptr, row, "guru", c.password}}),
                                                          "pengguna.xlsx", "application/octet-stream"}});
    ASSERT_EQ(res.status, 200) << res.body;
    if (c.refusal.empty()) {
      EXPECT_EQ(res.Json()["data"]["success"], 1) << res.body;
      EXPECT_EQ(Login(row, c.password).status, 200);
    } else {
      EXPECT_EQ(res.Json()["data"]["failed"], 1) << res.body;
      EXPECT_EQ(res.Json()["data"]["errors"][0]["reason"], c.refusal);
      EXPECT_FALSE(stored(row));
    }

    // An administrator's edit of an account, and the account's own password
    // change from its profile.
    const std::string before = "profil" + std::to_string(++serial) + "@sekolah.id";
    const std::uint64_t id = MakeUser("Guru Profil", before, "guru", crypto::HashPassword("lama-rahasia"));
    const std::string path = "/api/admin/users/" + std::to_string(id);
    const std::string edited = email("edit");
    res = Admin().Put(path, {{"email", edited}, {"password", c.password}});
    if (c.refusal.empty()) {
      EXPECT_EQ(res.status, 200) << res.body;
      EXPECT_EQ(Login(edited, c.password).status, 200);
    } else {
      refused(res);
      EXPECT_TRUE(stored(before));
    }
    const std::string now_email = c.refusal.empty() ? edited : before;
    const std::string now_password = c.refusal.empty() ? c.password : "lama-rahasia";
    res = Client(Token(id, "guru")).Put(path, {{"current_password", now_password}, {"password", c.password + "2"}});
    const bool password_fits = c.password.size() + 1 <= crypto::kMaxPasswordBytes;
    if (password_fits) {
      EXPECT_EQ(res.status, 200) << res.body;
      EXPECT_EQ(Login(now_email, c.password + "2").status, 200);
    } else {
      EXPECT_EQ(res.status, 400) << res.body;
      EXPECT_EQ(res.Json()["message"], too_long) << res.body;
      EXPECT_EQ(Login(now_email, now_password).status, 200) << "the password stays";
    }

    // The login refuses what no place stores, before anything is counted.
    if (!c.refusal.empty()) {
      for (int i = 0; i < 6; ++i) refused(Login(email("login"), c.password));
    }
  }
}

}  // namespace
