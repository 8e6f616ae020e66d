#pragma once
// Shared pieces of the people-and-classes tests: one running server on a fresh
// database per test suite, tokens for any staff account, and small file helpers
// (workbooks and archives are made with Debian's python3 and openpyxl).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>
#include <string>

#include "internal/service/auth/token.h"
#include "internal/utils/crypto/password.h"
#include "tests/support/pg.h"
#include "tests/support/server.h"

// Form fields are written {"name", "value"} and files {"name", bytes, "file.png",
// "image/png"}; the members left out keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace peopletest {

using nlohmann::json;

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// A small picture of each kind (only the first bytes matter to the server).
inline std::string Png(std::size_t size = 64) {
  std::string s("\x89PNG\r\n\x1a\n", 8);
  s.resize(size, 'p');
  return s;
}
inline std::string Jpeg(std::size_t size = 64) {
  std::string s("\xFF\xD8\xFF\xE0", 4);
  s.resize(size, 'j');
  return s;
}

// Runs a python3 script (with openpyxl at hand) that writes its result to the
// path in sys.argv[1]; returns the bytes written.
inline std::string Python(const std::string& script) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("zv-py-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  WriteAll(dir / "make.py", script);
  auto r = testsupport::RunProgram("/usr/bin/python3", {(dir / "make.py").string(), (dir / "out.bin").string()},
                                   {{"PYTHONDONTWRITEBYTECODE", "1"}}, dir.string());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string out = ReadAll(dir / "out.bin");
  std::filesystem::remove_all(dir);
  return out;
}

// A workbook whose first sheet holds the given rows (lists of cell texts; None
// for an empty cell), written by openpyxl.
inline std::string Workbook(const json& rows, const std::string& sheet = "Sheet1") {
  return Python(
      "import sys, json, openpyxl\nwb = openpyxl.Workbook()\nws = wb.active\nws.title = " + json(sheet).dump() +
      "\nfor r in json.loads(" + json(rows.dump()).dump() + "):\n    ws.append(r)\nwb.save(sys.argv[1])\n");
}

// A ZIP archive of (name, bytes-as-latin1-text) entries; a name ending in "/" is a folder.
inline std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  json list = json::array();
  for (const auto& [name, data] : entries) {
    std::string hex;
    static const char* digits = "0123456789abcdef";
    for (unsigned char ch : data) {
      hex.push_back(digits[ch >> 4]);
      hex.push_back(digits[ch & 15]);
    }
    list.push_back({name, hex});
  }
  return Python(
      "import sys, json, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
      "for name, hexdata in json.loads(" +
      json(list.dump()).dump() +
      "):\n    if name.endswith('/'):\n        z.writestr(zipfile.ZipInfo(name), b'')\n"
      "    else:\n        z.writestr(name, bytes.fromhex(hexdata))\nz.close()\n");
}

// One server on a fresh database for a whole test suite.
class PeopleTest : public ::testing::Test {
 protected:
  static void StartServer(std::map<std::string, std::string> extra_env = {}) {
    db_ = new testsupport::TestDatabase();
    auto env = testsupport::ServerEnv(db_->Host(), db_->Port(), db_->User(), db_->name());
    for (auto& [k, v] : extra_env) env[k] = v;
    server_ = new testsupport::ServerProcess(env);
    ASSERT_TRUE(server_->Start()) << server_->Stdout() << server_->Stderr();
    auto res =
        testsupport::HttpClient(server_->base_url())
            .Post("/api/auth/admin/login", {{"email", "admin@sekolah.local"}, {"password", "admin-test-password"}});
    ASSERT_EQ(res.status, 200) << res.body;
    admin_token_ = res.Json()["data"]["token"];
    admin_id_ = res.Json()["data"]["user"]["id"];
  }
  static void StopServer() {
    delete server_;
    delete db_;
    server_ = nullptr;
    db_ = nullptr;
  }

  // A token for a staff account (the token is all the server checks).
  static std::string Token(std::uint64_t id, const std::string& role) {
    const auto exp =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
        3600;
    return auth::SignHS256({{"sub", id}, {"role", role}, {"exp", exp}}, "test-staff-secret");
  }

  static testsupport::HttpClient Client(const std::string& token) {
    testsupport::HttpClient c(server_->base_url());
    c.SetToken(token);
    return c;
  }
  static testsupport::HttpClient Admin() { return Client(admin_token_); }

  // Creates a staff account directly; returns its id.
  static std::uint64_t MakeUser(
      const std::string& name, const std::string& email, const std::string& role,
      const std::string& password_hash = "$2a$10$invalidinvalidinvalidinvalidinvalidinvalidinvalidinv") {
    return db_->db().Run([&](pqxx::nontransaction& n) {
      return n
          .exec_params("INSERT INTO users (name, email, password_hash, role) VALUES ($1, $2, $3, $4) RETURNING id",
                       name, email, password_hash, role)[0][0]
          .as<std::uint64_t>();
    });
  }

  static pqxx::result Query(const std::string& sql) {
    return db_->db().Run([&](pqxx::nontransaction& n) { return n.exec(sql); });
  }
  static std::string One(const std::string& sql) {
    auto r = Query(sql);
    if (r.empty() || r[0][0].is_null()) return "<null>";
    return r[0][0].c_str();
  }

  static std::filesystem::path Work() { return server_->workdir(); }

  static testsupport::TestDatabase* db_;
  static testsupport::ServerProcess* server_;
  static std::string admin_token_;
  static std::uint64_t admin_id_;
};

inline testsupport::TestDatabase* PeopleTest::db_ = nullptr;
inline testsupport::ServerProcess* PeopleTest::server_ = nullptr;
inline std::string PeopleTest::admin_token_;
inline std::uint64_t PeopleTest::admin_id_ = 0;

}  // namespace peopletest
