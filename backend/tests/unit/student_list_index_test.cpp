// The kept order of the student list: when it is read again.

#include <gtest/gtest.h>

#include <stdexcept>

#include "internal/service/student/list_index.h"

namespace {

using student::ListIndex;

struct Fixture {
  model::Time now = model::Time() + std::chrono::hours(1000);
  ListIndex index{[this] { return now; }, std::chrono::seconds(5)};
  int loads = 0;
  std::vector<std::uint64_t> next = {1, 2, 3};
  std::vector<std::uint64_t> Get(const std::string& key) {
    return *index.Get(key, [&] {
      ++loads;
      return next;
    });
  }
};

TEST(StudentListIndex, KeepsAnOrderUntilAChangeOrItsRefresh) {
  Fixture f;
  EXPECT_EQ(f.Get("a"), (std::vector<std::uint64_t>{1, 2, 3}));
  f.next = {4};
  EXPECT_EQ(f.Get("a"), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(f.loads, 1);
  EXPECT_EQ(f.Get("b"), (std::vector<std::uint64_t>{4}));  // each filter its own
  EXPECT_EQ(f.loads, 2);

  // A change: the next request reads again, whatever the age.
  ListIndex::Changed();
  f.next = {5, 6};
  EXPECT_EQ(f.Get("a"), (std::vector<std::uint64_t>{5, 6}));
  EXPECT_EQ(f.loads, 3);

  // Due for a refresh: read again.
  f.now += std::chrono::seconds(5);
  f.next = {7};
  EXPECT_EQ(f.Get("a"), (std::vector<std::uint64_t>{7}));
  EXPECT_EQ(f.loads, 4);
}

TEST(StudentListIndex, OneRefreshAtATimeAndAChangeDuringARead) {
  Fixture f;
  f.Get("a");
  f.now += std::chrono::seconds(6);
  // While one request refreshes, the others use the entry they have.
  std::vector<std::uint64_t> seen_inside;
  auto got = f.index.Get("a", [&] {
    seen_inside = f.Get("a");
    return std::vector<std::uint64_t>{9};
  });
  EXPECT_EQ(seen_inside, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(*got, (std::vector<std::uint64_t>{9}));
  EXPECT_EQ(f.loads, 1);

  // A change committed while the order was being read: that order is not kept.
  auto during = f.index.Get("c", [&] {
    ListIndex::Changed();
    return std::vector<std::uint64_t>{1};
  });
  EXPECT_EQ(*during, (std::vector<std::uint64_t>{1}));
  f.next = {2};
  EXPECT_EQ(f.Get("c"), (std::vector<std::uint64_t>{2}));

  // A failed refresh leaves the entry to be refreshed by the next request.
  f.now += std::chrono::seconds(6);
  EXPECT_THROW(f.index.Get("c", []() -> std::vector<std::uint64_t> { throw std::runtime_error("x"); }),
               std::runtime_error);
  f.next = {3};
  EXPECT_EQ(f.Get("c"), (std::vector<std::uint64_t>{3}));
}

}  // namespace
