#pragma once
// One server-wide budget for import work, whatever the import's kind (bank
// archive, ZirEZE dump, Word document, restore, workbook) or size. Each
// import takes a ticket for the memory it may grow the server by, before it
// reads its upload, and holds it to the end; a ticket that would pass the
// budget is refused with service::TooMany (HTTP 429 with Retry-After), so
// imports at once never together pass the budget. An import whose size is
// known only once its main part is unpacked grows its ticket then (Grow),
// which may be refused the same way, before anything is written. Handing a
// ticket back gives the freed memory back to the system (memory::GiveBack).
//
//   auto ticket = importing::ImportBudget::Server().Take(importing::ImportCost(upload.size()));
//   ...
//   ticket.Grow(importing::ImportCost(document_bytes));

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace importing {

// What an import is counted for: a base for any import (its rows, buffers,
// one text being cleaned) and more per byte of its main part, up to the
// bound of one import.
inline constexpr std::uint64_t kImportBaseCost = 32ull << 20;
inline constexpr std::uint64_t kImportMaxCost = 256ull << 20;
std::uint64_t ImportCost(std::uint64_t main_part_bytes);

class ImportBudget {
 public:
  // The server's: two imports of the largest kind at once, and room for
  // small ones beside them.
  explicit ImportBudget(std::uint64_t bytes = 640ull << 20,
                        std::chrono::seconds retry_after = std::chrono::seconds(30));

  // The server's own budget, shared by every import service.
  static ImportBudget& Server();

  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&&) = delete;
    Ticket(const Ticket&) = delete;
    ~Ticket();
    // Raises the ticket to bytes (never lowers it). service::TooMany past the budget.
    void Grow(std::uint64_t bytes);
    std::uint64_t bytes() const { return bytes_; }

   private:
    friend class ImportBudget;
    Ticket(ImportBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    ImportBudget* budget_;
    std::uint64_t bytes_;
  };

  // A ticket of bytes (at most the whole budget). service::TooMany past the budget.
  Ticket Take(std::uint64_t bytes);

  std::uint64_t taken() const;
  std::uint64_t capacity() const { return capacity_; }

 private:
  void Reserve(std::uint64_t more);  // under no lock; throws past the budget
  void Release(std::uint64_t bytes);
  [[noreturn]] void Refuse() const;

  const std::uint64_t capacity_;
  const std::chrono::seconds retry_after_;
  mutable std::mutex mu_;
  std::uint64_t taken_ = 0;
  int running_ = 0;
};

}  // namespace importing
