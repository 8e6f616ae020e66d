/*
 * Keeps the server-wide memory budget for imports. Take reserves bytes under a mutex and returns a
 * Ticket, and Grow reserves the difference once the import's size is known. The Ticket's
 * destructor returns everything it holds and gives freed memory back to the system. A request that
 * would push taken_ past capacity_ throws service::TooMany and leaves the count unchanged.
 */
#include "internal/service/importing/import_budget.h"

#include <algorithm>

#include "internal/service/errors.h"
#include "internal/utils/memory/give_back.h"
#include "internal/utils/rate/sliding_windows.h"

namespace importing {

std::uint64_t ImportCost(std::uint64_t main_part_bytes) {
  // The cleaner takes up to ~100 bytes per byte of the text it cleans.
  const std::uint64_t per_byte = 128;
  // The bound is checked before multiplying, so the product cannot overflow. 1 MB costs 32 MB +
  // 128 MB = 160 MB, while 2 MB or more costs the 256 MB maximum.
  if (main_part_bytes >= (kImportMaxCost - kImportBaseCost) / per_byte) return kImportMaxCost;
  return kImportBaseCost + per_byte * main_part_bytes;
}

ImportBudget::ImportBudget(std::uint64_t bytes, std::chrono::seconds retry_after)
    : capacity_(bytes), retry_after_(retry_after) {}

ImportBudget& ImportBudget::Server() {
  static ImportBudget budget;
  return budget;
}

ImportBudget::Ticket ImportBudget::Take(std::uint64_t bytes) {
  // Clamped, so a single import larger than the budget can still run alone and hold the whole
  // budget.
  bytes = std::min(bytes, capacity_);
  std::lock_guard lock(mu_);
  // Refuse throws, so a refused ticket leaves taken_ and running_ unchanged.
  if (taken_ + bytes > capacity_) Refuse();
  taken_ += bytes;
  ++running_;
  return Ticket(this, bytes);
}

std::uint64_t ImportBudget::taken() const {
  std::lock_guard lock(mu_);
  return taken_;
}

void ImportBudget::Refuse() const {
  throw service::TooMany("Server sedang memproses impor lain dan batas memori impor (" +
                             std::to_string(capacity_ >> 20) + " MB) sudah terpakai. Silakan coba lagi dalam " +
                             rate::WaitText(retry_after_) + ".",
                         retry_after_);
}

void ImportBudget::Reserve(std::uint64_t more) {
  std::lock_guard lock(mu_);
  if (taken_ + more > capacity_) Refuse();
  taken_ += more;
}

void ImportBudget::Release(std::uint64_t bytes) {
  {
    std::lock_guard lock(mu_);
    // Subtracts exactly what the ticket held, growth included.
    taken_ -= bytes;
    --running_;
  }
  // What the import freed goes back to the system, on the worker that did it.
  memory::GiveBack();
}

ImportBudget::Ticket::Ticket(Ticket&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
  // The moved-from ticket's null budget makes its destructor release nothing.
  other.budget_ = nullptr;
}

ImportBudget::Ticket::~Ticket() {
  if (budget_ != nullptr) budget_->Release(bytes_);
}

void ImportBudget::Ticket::Grow(std::uint64_t bytes) {
  bytes = std::min(bytes, budget_->capacity_);
  // Grow never shrinks the ticket, and it reserves only the difference, so on refusal the ticket
  // keeps what it already had.
  if (bytes <= bytes_) return;
  budget_->Reserve(bytes - bytes_);
  bytes_ = bytes;
}

}  // namespace importing
