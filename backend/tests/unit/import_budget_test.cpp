// The server-wide import budget: tickets taken and grown within it, one past
// it refused with 429's error and its wait, the budget whole again once the
// tickets are handed back.

#include "internal/service/importing/import_budget.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "internal/service/errors.h"

namespace {

using importing::ImportBudget;
constexpr std::uint64_t MiB = 1ull << 20;

// The wait of the refusal; nullopt when f went through.
template <class F>
std::optional<std::chrono::seconds> Refused(F&& f) {
  try {
    f();
  } catch (const service::TooMany& e) {
    EXPECT_EQ(std::string(e.what()),
              "Server sedang memproses impor lain dan batas memori impor (512 MB) sudah terpakai. Silakan coba lagi "
              "dalam 7 detik.");
    return e.retry_after;
  }
  return std::nullopt;
}

TEST(ImportBudget, CostGrowsWithTheMainPartUpToOneImportsBound) {
  EXPECT_EQ(importing::ImportCost(0), importing::kImportBaseCost);
  EXPECT_EQ(importing::ImportCost(100 * 1024), importing::kImportBaseCost + 128 * 100 * 1024);
  EXPECT_EQ(importing::ImportCost(2 * MiB), importing::kImportMaxCost);
  EXPECT_EQ(importing::ImportCost(~0ull), importing::kImportMaxCost);
}

TEST(ImportBudget, TicketsWithinTheBudgetAndOnePastIt) {
  ImportBudget budget(512 * MiB, std::chrono::seconds(7));
  std::vector<ImportBudget::Ticket> held;
  for (int i = 0; i < 8; ++i) held.push_back(budget.Take(64 * MiB));
  EXPECT_EQ(budget.taken(), 512 * MiB);
  EXPECT_EQ(Refused([&] { budget.Take(1); }), std::chrono::seconds(7));
  held.pop_back();
  // Growing past the budget is refused and leaves the ticket as it was.
  EXPECT_EQ(Refused([&] { held[0].Grow(256 * MiB); }), std::chrono::seconds(7));
  EXPECT_EQ(held[0].bytes(), 64 * MiB);
  held[0].Grow(128 * MiB);
  EXPECT_EQ(held[0].bytes(), 128 * MiB);
  held[0].Grow(32 * MiB);  // never lowered
  EXPECT_EQ(budget.taken(), 512 * MiB);
  held.clear();
  EXPECT_EQ(budget.taken(), 0u);
  // A ticket larger than the budget is the budget: one such import at a time.
  {
    auto whole = budget.Take(4096 * MiB);
    EXPECT_EQ(whole.bytes(), 512 * MiB);
    EXPECT_TRUE(Refused([&] { budget.Take(importing::kImportBaseCost); }));
  }
  EXPECT_FALSE(Refused([&] { budget.Take(importing::kImportMaxCost); }));
}

}  // namespace
