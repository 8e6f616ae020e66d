#pragma once
// A running server on a fresh database for the master-data and audit tests,
// with tokens for the seeded administrator and for staff of any role, and a
// helper that makes workbooks with Debian's python3 and openpyxl.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>
#include <string>

#include "internal/utils/crypto/password.h"
#include "tests/support/pg.h"
#include "tests/support/server.h"

namespace mdtest {

using nlohmann::json;

struct Env {
  testsupport::TestDatabase db;
  std::unique_ptr<testsupport::ServerProcess> server;
  std::string admin_token;
  std::map<std::string, std::string> role_tokens;  // role -> token of a staff user with that role

  Env() {
    auto env = testsupport::ServerEnv(db.Host(), db.Port(), db.User(), db.name());
    server = std::make_unique<testsupport::ServerProcess>(env);
    if (!server->Start()) {
      ADD_FAILURE() << "server did not start\n" << server->Stdout() << server->Stderr();
      return;
    }
    admin_token = Login(env.at("DEFAULT_ADMIN_EMAIL"), env.at("DEFAULT_ADMIN_PASSWORD"));
  }

  testsupport::HttpClient Client(const std::string& token) const {
    testsupport::HttpClient c(server->base_url());
    if (!token.empty()) c.SetToken(token);
    return c;
  }
  testsupport::HttpClient Admin() const { return Client(admin_token); }

  std::string Login(const std::string& email, const std::string& password) const {
    auto res = testsupport::HttpClient(server->base_url())
                   .Post("/api/auth/admin/login", {{"email", email}, {"password", password}});
    EXPECT_EQ(res.status, 200) << res.body;
    if (res.status != 200) return "";
    return res.Json()["data"]["token"].get<std::string>();
  }

  // A token of a staff account with the role ("guru", "operator"), created on first use.
  const std::string& TokenFor(const std::string& role) {
    auto it = role_tokens.find(role);
    if (it != role_tokens.end()) return it->second;
    const std::string email = role + "-md@sekolah.id";
    db.Exec("INSERT INTO users (name, email, password_hash, role, is_active) VALUES ('Staf " + role + "', '" + email +
            "', '" + crypto::HashPassword("rahasia-" + role) + "', '" + role + "', true)");
    return role_tokens[role] = Login(email, "rahasia-" + role);
  }

  // One value of a query on the test database ("" for NULL).
  std::string Scalar(const std::string& sql) {
    return db.db().Run([&](pqxx::nontransaction& n) {
      auto r = n.exec(sql);
      return r.empty() || r[0][0].is_null() ? std::string() : std::string(r[0][0].c_str());
    });
  }
};

// Base fixture: one Env (database and running server) for the whole suite.
class EnvTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { env_ = new Env(); }
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
  }

  static inline Env* env_ = nullptr;
};

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a python3 script (openpyxl at hand) that reads its input file from
// sys.argv[2] (when given) and writes its result to sys.argv[1]; returns the
// bytes written.
inline std::string Python(const std::string& script, const std::string& input = "") {
  namespace fs = std::filesystem;
  const auto dir = fs::temp_directory_path() /
                   ("zv-md-py-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  std::ofstream(dir / "make.py", std::ios::binary) << script;
  std::vector<std::string> args = {(dir / "make.py").string(), (dir / "out.bin").string()};
  if (!input.empty()) {
    std::ofstream(dir / "in.bin", std::ios::binary) << input;
    args.push_back((dir / "in.bin").string());
  }
  auto r = testsupport::RunProgram("/usr/bin/python3", args, {{"PYTHONDONTWRITEBYTECODE", "1"}}, dir.string());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string out = ReadFile(dir / "out.bin");
  fs::remove_all(dir);
  return out;
}

}  // namespace mdtest
