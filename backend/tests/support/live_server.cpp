#include "tests/support/live_server.h"

#include "internal/model/timeutil.h"
#include "internal/service/auth/auth_service.h"
#include "internal/service/auth/token.h"

namespace testsupport {

TestDatabase* LiveServerTest::db_ = nullptr;
ServerProcess* LiveServerTest::server_ = nullptr;

namespace {
// Every suite's database holds a guru and an operator account besides the
// seeded administrator (id 1); the server checks a token against the account
// behind it, so the default id 1 stands for the suite's account of the role.
constexpr std::uint64_t kGuruAccount = 900001;
constexpr std::uint64_t kOperatorAccount = 900002;
}  // namespace

std::string StaffToken(const std::string& role, std::uint64_t id) {
  if (id == 1 && role == "guru") id = kGuruAccount;
  if (id == 1 && role == "operator") id = kOperatorAccount;
  return auth::SignHS256(auth::LoginClaims(id, role, model::Now(), 1), "test-staff-secret");
}

std::string StudentToken(std::uint64_t id) {
  return auth::SignHS256(auth::LoginClaims(id, "student", model::Now(), 1), "test-student-secret");
}

void LiveServerTest::SetUpTestSuite() { StartSuite({}); }

void LiveServerTest::StartSuite(const std::map<std::string, std::string>& env, const std::string& workdir,
                                const std::string& binary) {
  db_ = new TestDatabase();
  auto all = ServerEnv(db_->Host(), db_->Port(), db_->User(), db_->name());
  for (const auto& [k, v] : env) all[k] = v;
  server_ = new ServerProcess(std::move(all), workdir);
  if (!binary.empty()) server_->SetBinary(binary);
  ASSERT_TRUE(server_->Start()) << server_->Stdout() << server_->Stderr();
  db_->Exec("INSERT INTO users (id, name, email, password_hash, role, is_active) VALUES (" +
            std::to_string(kGuruAccount) + ", 'Guru Uji', 'guru.uji@test.local', 'x', 'guru', true), (" +
            std::to_string(kOperatorAccount) + ", 'Operator Uji', 'operator.uji@test.local', 'x', 'operator', true)");
}

void LiveServerTest::TearDownTestSuite() {
  delete server_;
  server_ = nullptr;
  delete db_;
  db_ = nullptr;
}

HttpClient LiveServerTest::Client(const std::string& token) {
  HttpClient c(server_->base_url());
  if (!token.empty()) c.SetToken(token);
  return c;
}

}  // namespace testsupport
