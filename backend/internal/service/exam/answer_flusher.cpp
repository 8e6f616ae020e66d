#include "internal/service/exam/answer_flusher.h"

#include "internal/database/unavailable.h"
#include "internal/logger/console.h"
#include "internal/service/exam/live_sessions.h"

namespace exam {

namespace {
// Idle sessions leave memory once written: running ones after two hours
// without a sync, finished ones after ten minutes.
constexpr std::chrono::seconds kIdleRunning{2 * 60 * 60};
constexpr std::chrono::seconds kIdleFinished{10 * 60};
// After a flush that failed the next one comes this soon: answers reach the
// database within a second or two of its return, whatever the interval.
constexpr std::chrono::milliseconds kRetryAfterFailure{1000};
}  // namespace

AnswerFlusher::AnswerFlusher(std::shared_ptr<LiveSessions> live, std::chrono::milliseconds interval)
    : live_(std::move(live)), interval_(interval.count() > 0 ? interval : std::chrono::milliseconds(5000)) {}

AnswerFlusher::~AnswerFlusher() { Stop(std::chrono::seconds(0)); }

void AnswerFlusher::Start() {
  std::lock_guard lk(mu_);
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { Loop(); });
}

void AnswerFlusher::Loop() {
  std::unique_lock lk(mu_);
  while (!stopping_) {
    cv_.wait_for(lk, warned_ ? std::min(interval_, kRetryAfterFailure) : interval_, [&] { return stopping_; });
    if (stopping_) break;
    lk.unlock();
    try {
      std::lock_guard f(flush_mu_);
      live_->FlushDirty();
      live_->Evict(kIdleRunning, kIdleFinished);
      if (warned_) logger::PrintInfo("Penyimpanan jawaban ujian ke database berjalan kembali");
      warned_ = false;
    } catch (const std::exception& e) {
      // The pool has told the console why the database is away.
      if (!warned_)
        logger::PrintWarning(database::IsUnavailable(e)
                                 ? std::string("Jawaban ujian belum tersimpan ke database, dicoba lagi tiap detik")
                                 : std::string("Jawaban ujian belum tersimpan ke database, dicoba lagi: ") + e.what());
      warned_ = true;
    }
    lk.lock();
  }
}

bool AnswerFlusher::FlushAll(std::chrono::seconds patience) {
  auto until = std::chrono::steady_clock::now() + patience;
  // What is owed: every change made before this call. Students go on syncing
  // while it runs; their later changes are the next flush's (waiting until
  // nothing at all is unwritten would wait for the exam's end). A session
  // dropped meanwhile (its row finished or gone) owes nothing more.
  std::vector<std::pair<std::shared_ptr<LiveSession>, std::uint64_t>> owed;
  for (auto& s : live_->DirtySessions()) owed.emplace_back(s, s->Version());
  const auto paid = [&] {
    std::erase_if(owed, [&](const auto& o) {
      return o.first->FlushedVersion() >= o.second || live_->Peek(o.first->id) != o.first;
    });
    return owed.empty();
  };
  while (true) {
    try {
      std::lock_guard f(flush_mu_);
      live_->FlushDirty();
      if (paid()) return true;
    } catch (const std::exception& e) {
      if (std::chrono::steady_clock::now() >= until) {
        logger::PrintError(std::string("Jawaban ujian gagal disimpan ke database: ") + e.what());
        return false;
      }
    }
    if (std::chrono::steady_clock::now() >= until) return paid();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

std::unique_lock<std::mutex> AnswerFlusher::FlushAndHold(std::chrono::seconds patience) {
  auto until = std::chrono::steady_clock::now() + patience;
  while (true) {
    std::unique_lock f(flush_mu_);
    try {
      live_->FlushDirty();
      if (live_->DirtySessions().empty()) return f;
    } catch (const std::exception& e) {
      if (std::chrono::steady_clock::now() >= until) {
        logger::PrintError(std::string("Jawaban ujian gagal disimpan ke database: ") + e.what());
        return {};
      }
    }
    if (std::chrono::steady_clock::now() >= until) return {};
    f.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

bool AnswerFlusher::Stop(std::chrono::seconds patience) {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  return FlushAll(patience);
}

}  // namespace exam
