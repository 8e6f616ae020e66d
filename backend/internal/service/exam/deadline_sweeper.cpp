/*
 * Runs the overdue-session sweep on its own thread. The database constructor wraps the read and
 * EndTimedOut as the two functions the other constructor takes. Loop sweeps first and waits after,
 * so the first sweep runs at once. Stop sets stopping_ under mu_. SweepOnce checks it between
 * sessions, so Stop waits for at most the session in hand.
 */
#include "internal/service/exam/deadline_sweeper.h"

#include <pqxx/pqxx>
#include <shared_mutex>
#include <string>

#include "internal/database/database.h"
#include "internal/database/unavailable.h"
#include "internal/logger/console.h"
#include "internal/repository/exam/deadline_repository.h"
#include "internal/service/exam/exam_runner_submission.h"
#include "internal/service/exam/write_gate.h"

namespace exam {

DeadlineSweeper::DeadlineSweeper(std::shared_ptr<database::DB> db, std::shared_ptr<ExamSubmissionService> submission,
                                 std::shared_ptr<WriteGate> gate, Options options)
    : DeadlineSweeper(
          [db](model::Time before) {
            // Each sweep reads in its own transaction.
            return db->Run(
                [&](pqxx::transaction_base& tx) { return repository::exam::SessionsPastDeadline(tx, before); });
          },
          [submission](std::uint64_t id) { return submission->EndTimedOut(id); }, std::move(gate), std::move(options)) {
}

DeadlineSweeper::DeadlineSweeper(Overdue overdue, End end, std::shared_ptr<WriteGate> gate, Options options)
    : overdue_(std::move(overdue)), end_(std::move(end)), gate_(std::move(gate)), opt_(std::move(options)) {
  // A non-positive interval falls back to 15 s so the loop still waits between sweeps.
  if (opt_.interval.count() <= 0) opt_.interval = std::chrono::seconds(15);
}

DeadlineSweeper::~DeadlineSweeper() { Stop(); }

void DeadlineSweeper::Start() {
  std::lock_guard lk(mu_);
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { Loop(); });
}

void DeadlineSweeper::Stop() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::size_t DeadlineSweeper::SweepOnce() {
  // A restore or reset is replacing the rows: the next sweep reads them.
  std::shared_lock<std::shared_mutex> pass;
  if (gate_) {
    pass = gate_->TryEnter();
    // A held gate is not an error: this returns 0, so Loop neither warns nor clears its warning.
    if (!pass.owns_lock()) return 0;
  }
  // Cutoff is now minus grace: at 10:00:00 with 60 s grace, the read is passed 09:59:00.
  const auto ids = overdue_(opt_.clock() - opt_.grace);
  std::size_t ended = 0, failed = 0;
  std::string reason;
  for (const auto id : ids) {
    {
      std::lock_guard lk(mu_);
      if (stopping_) break;
    }
    // One session that cannot be ended now keeps no other running.
    try {
      // A false result (the session was finished meanwhile) counts as neither ended nor failed.
      if (end_(id)) ++ended;
    } catch (const std::exception& e) {
      // Only the first failure's message is kept; the count tells how many failed.
      if (failed++ == 0) reason = e.what();
    }
  }
  // Every session is tried before throwing, so one failure never skips the rest.
  if (failed > 0) throw std::runtime_error(std::to_string(failed) + " sesi: " + reason);
  return ended;
}

void DeadlineSweeper::Loop() {
  std::unique_lock lk(mu_);
  while (!stopping_) {
    lk.unlock();
    try {
      SweepOnce();
      if (warned_) logger::PrintInfo("Sesi ujian yang waktunya habis kembali diakhiri oleh server");
      warned_ = false;
    } catch (const std::exception& e) {
      // Said once per outage; the next sweep tries again.
      if (!warned_)
        logger::PrintWarning(database::IsUnavailable(e)
                                 ? std::string("Sesi ujian yang waktunya habis belum dapat diakhiri, dicoba lagi")
                                 : std::string("Sesi ujian yang waktunya habis belum dapat diakhiri, dicoba lagi: ") +
                                       e.what());
      warned_ = true;
    }
    lk.lock();
    // The predicate catches a Stop that was notified before this wait began.
    cv_.wait_for(lk, opt_.interval, [&] { return stopping_; });
  }
}

}  // namespace exam
