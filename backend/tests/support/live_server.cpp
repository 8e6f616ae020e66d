#include "tests/support/live_server.h"

#include "internal/model/timeutil.h"
#include "internal/service/auth/auth_service.h"
#include "internal/service/auth/token.h"

namespace testsupport {

TestDatabase* LiveServerTest::db_ = nullptr;
ServerProcess* LiveServerTest::server_ = nullptr;

std::string StaffToken(const std::string& role, std::uint64_t id) {
  return auth::SignHS256(auth::LoginClaims(id, role, model::Now(), 1), "test-staff-secret");
}

std::string StudentToken(std::uint64_t id) {
  return auth::SignHS256(auth::LoginClaims(id, "student", model::Now(), 1), "test-student-secret");
}

void LiveServerTest::SetUpTestSuite() {
  db_ = new TestDatabase();
  server_ = new ServerProcess(ServerEnv(db_->Host(), db_->Port(), db_->User(), db_->name()));
  ASSERT_TRUE(server_->Start()) << server_->Stdout() << server_->Stderr();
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
