// The connection pool on a real PostgreSQL: connections are reused under
// concurrent use, surplus idle ones are trimmed later (on an injected clock),
// one checkout can serve several statement groups, hot statements are
// prepared once per connection.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "internal/database/database.h"
#include "tests/support/pg.h"

namespace {

using namespace std::chrono_literals;

class PoolTest : public ::testing::Test {
 protected:
  std::unique_ptr<database::DB> MakePool(int max_open, int max_idle, std::chrono::nanoseconds lifetime = 0ns) {
    database::PoolOptions o;
    o.conninfo = database::ConnInfo(db_.Config());
    o.max_open = max_open;
    o.max_idle = max_idle;
    o.max_lifetime = lifetime;
    o.idle_timeout = 60s;
    o.trim_interval = 0ms;  // trimmed by hand below
    o.clock = [this] { return now_.load(); };
    return std::make_unique<database::DB>(o);
  }
  static int BackendPid(database::DB& pool) {
    return pool.Run([](pqxx::nontransaction& n) { return n.exec("SELECT pg_backend_pid()")[0][0].as<int>(); });
  }
  void Advance(std::chrono::nanoseconds d) {
    now_.store(now_.load() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
  }

  testsupport::TestDatabase db_;
  std::atomic<std::chrono::steady_clock::time_point> now_{std::chrono::steady_clock::time_point{} + 1000h};
};

TEST_F(PoolTest, ConcurrentUseReusesConnectionsAndTrimsTheSurplusLater) {
  auto pool = MakePool(6, 2);
  std::mutex mu;
  std::set<int> pids;
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 60; ++i) {
        int pid = BackendPid(*pool);
        std::lock_guard lock(mu);
        pids.insert(pid);
      }
    });
  }
  for (auto& t : threads) t.join();

  // 960 checkouts by 16 threads on at most 6 sessions, none closed on return.
  auto s = pool->Stats();
  EXPECT_LE(pids.size(), 6u);
  EXPECT_EQ(s.opened, pids.size());
  EXPECT_EQ(s.closed, 0u);
  EXPECT_EQ(s.checkouts, 960u);
  EXPECT_EQ(s.idle, s.open);
  const int open = s.open;

  // The surplus over max_idle stays until it has been unused for the idle timeout.
  EXPECT_EQ(pool->TrimIdle(), 0);
  Advance(59s);
  EXPECT_EQ(pool->TrimIdle(), 0);
  Advance(2s);
  EXPECT_EQ(pool->TrimIdle(), std::max(0, open - 2));
  s = pool->Stats();
  EXPECT_EQ(s.idle, std::min(open, 2));
  EXPECT_EQ(s.open, s.idle);

  // The connection kept is the one used last, and it still works.
  std::set<int> after;
  for (int i = 0; i < 5; ++i) after.insert(BackendPid(*pool));
  EXPECT_EQ(after.size(), 1u);
  EXPECT_TRUE(pids.count(*after.begin()));
  EXPECT_EQ(pool->Stats().opened, pids.size());
}

TEST_F(PoolTest, RecentlyUsedConnectionsStayAndAgedOnesAreReplaced) {
  auto pool = MakePool(4, 0, 5min);
  {
    auto a = pool->Acquire();
    auto b = pool->Acquire();
  }
  EXPECT_EQ(pool->Stats().idle, 2);
  // max_idle 0 keeps nothing at rest, but only after the idle timeout.
  Advance(30s);
  BackendPid(*pool);  // touches one of the two
  Advance(40s);
  EXPECT_EQ(pool->TrimIdle(), 1);
  EXPECT_EQ(pool->Stats().idle, 1);
  Advance(61s);
  EXPECT_EQ(pool->TrimIdle(), 1);
  EXPECT_EQ(pool->Stats().open, 0);

  // A connection past its lifetime is closed instead of handed out.
  const int first = BackendPid(*pool);
  Advance(6min);
  const int second = BackendPid(*pool);
  EXPECT_NE(first, second);
  auto s = pool->Stats();
  EXPECT_EQ(s.open, 1);
  EXPECT_EQ(s.opened, 4u);
}

TEST_F(PoolTest, HoldServesSeveralGroupsWithOneCheckout) {
  auto pool = MakePool(2, 2);
  const auto before = pool->Stats().checkouts;
  int pid_a = 0, pid_b = 0;
  {
    database::DB::Hold hold(*pool);
    pid_a = BackendPid(*pool);
    pool->Tx([&](pqxx::work& w) { pid_b = w.exec("SELECT pg_backend_pid()")[0][0].as<int>(); });
    // Another thread is not held: it takes a connection of its own.
    int other = 0;
    std::thread([&] { other = BackendPid(*pool); }).join();
    EXPECT_NE(other, pid_a);
  }
  EXPECT_EQ(pid_a, pid_b);
  EXPECT_EQ(pool->Stats().checkouts - before, 2u);  // the hold and the other thread
  EXPECT_EQ(pool->Stats().idle, 2);
}

TEST_F(PoolTest, HotStatementsArePreparedOncePerConnection) {
  auto pool = MakePool(1, 1);
  const std::string sql = "SELECT $1::int + 1";
  for (int i = 0; i < 3; ++i) {
    auto r = pool->Run([&](pqxx::nontransaction& n) { return database::ExecPrepared(n, sql, i); });
    EXPECT_EQ(r[0][0].as<int>(), i + 1);
  }
  auto prepared = pool->Run([&](pqxx::nontransaction& n) {
    return n.exec_params("SELECT count(*) FROM pg_prepared_statements WHERE name = $1 AND statement = $2",
                         database::StatementName(sql), sql);
  });
  EXPECT_EQ(prepared[0][0].as<int>(), 1);
  // Lists bound as dynamic parameters work the same way.
  std::vector<std::optional<std::string>> params = {std::string("{1,2,3}")};
  auto sum = pool->Run([&](pqxx::nontransaction& n) {
    return database::ExecPrepared(n, "SELECT sum(x) FROM unnest($1::int[]) x",
                                  pqxx::prepare::make_dynamic_params(params));
  });
  EXPECT_EQ(sum[0][0].as<int>(), 6);
  EXPECT_NE(database::StatementName("SELECT 1"), database::StatementName("SELECT 2"));
}

}  // namespace
