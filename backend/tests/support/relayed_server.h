#pragma once
// A suite's one real server whose database goes through a relay the tests can
// cut (see db_proxy.h), with an exam fixture on it. Suite is the test suite's
// own class, so that every suite keeps a server of its own.
//
//   class ExamOutage : public testsupport::RelayedServerTest<ExamOutage> { ... };

#include <gtest/gtest.h>

#include <string>

#include "tests/support/db_proxy.h"
#include "tests/support/exam_fixture.h"
#include "tests/support/pg.h"
#include "tests/support/server.h"

namespace testsupport {

template <class Suite>
class RelayedServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = new TestDatabase();
    proxy_ = new DatabaseProxy(db_->Host(), db_->Port());
    auto env = ServerEnv("127.0.0.1", std::to_string(proxy_->port()), db_->User(), db_->name());
    server_ = new ServerProcess(env);
    ASSERT_TRUE(server_->Start()) << server_->Stdout() << server_->Stderr();
    fx_ = new ExamFixture(*db_, server_);
  }
  static void TearDownTestSuite() {
    delete fx_;
    delete server_;
    delete proxy_;
    delete db_;
    fx_ = nullptr;
    server_ = nullptr;
    proxy_ = nullptr;
    db_ = nullptr;
  }

  static inline TestDatabase* db_ = nullptr;
  static inline DatabaseProxy* proxy_ = nullptr;
  static inline ServerProcess* server_ = nullptr;
  static inline ExamFixture* fx_ = nullptr;
};

}  // namespace testsupport
