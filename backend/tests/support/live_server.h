#pragma once
// A test suite that talks to one real server running on one fresh database,
// and tokens signed with the secrets that ServerEnv gives that server.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "tests/support/pg.h"
#include "tests/support/server.h"

namespace testsupport {

// A staff token for the role, signed with the test server's staff secret.
std::string StaffToken(const std::string& role, std::uint64_t id = 1);
// A student token, signed with the test server's student secret.
std::string StudentToken(std::uint64_t id = 1);

// Base fixture: the database and the running server live for the whole suite.
// A suite that seeds more calls LiveServerTest::SetUpTestSuite() first.
class LiveServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  // SetUpTestSuite with more variables for the server (they win over the
  // usual ones), a working folder of the suite's own, and another executable.
  static void StartSuite(const std::map<std::string, std::string>& env, const std::string& workdir = "",
                         const std::string& binary = "");

  // A client of the running server; with a token when one is given.
  static HttpClient Client(const std::string& token = "");

  static TestDatabase* db_;
  static ServerProcess* server_;
};

}  // namespace testsupport
