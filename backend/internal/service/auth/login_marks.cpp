/*
 * Writes students' online marks in batches. Each Mark adds to the open batch under mu_. Whichever
 * waiting caller finds no write under way takes the open batch and writes it outside the lock,
 * then wakes all waiters. A caller thus loops until its own batch is done, and it may end up
 * writing the batch that holds its own mark.
 */
#include "internal/service/auth/login_marks.h"

#include <pqxx/pqxx>
#include <vector>

#include "internal/database/database.h"
#include "internal/utils/text/text.h"

namespace auth {

LoginMarks::LoginMarks(std::shared_ptr<database::DB> db) : db_(std::move(db)) {}

bool LoginMarks::Mark(std::uint64_t student_id, const std::string& at) {
  std::unique_lock lock(mu_);
  // The batch is made on demand; callers arriving while another is written all join this one.
  if (!open_) open_ = std::make_shared<Batch>();
  auto mine = open_;
  mine->marks[student_id] = at;  // a second login of the student in the batch: the later one
  // Woken callers recheck: if their batch is still not done and nobody writes, theirs is the open
  // one, so they write it.
  while (!mine->done) {
    if (writing_) {
      cv_.wait(lock);
      continue;
    }
    // Nobody is writing: this caller writes the open batch, its own mark in it.
    writing_ = true;
    // Taking the batch out and resetting open_ makes logins during this write start a fresh batch.
    auto batch = std::move(open_);
    open_.reset();
    // The statement runs without the lock so further marks can gather meanwhile.
    lock.unlock();
    const bool ok = Write(*batch);
    lock.lock();
    batch->ok = ok;
    batch->done = true;
    writing_ = false;
    ++writes_;
    // This wakes both the waiters of the finished batch and those of the next, one of whom becomes
    // its writer.
    cv_.notify_all();
  }
  return mine->ok;
}

bool LoginMarks::Write(const Batch& b) {
  std::vector<std::uint64_t> ids;
  std::vector<std::string> times;
  ids.reserve(b.marks.size());
  times.reserve(b.marks.size());
  // The map gives ids in ascending order; the two arrays stay parallel, so unnest pairs ids[i]
  // with times[i].
  for (const auto& [id, at] : b.marks) {
    ids.push_back(id);
    times.push_back(at);
  }
  try {
    db_->Run([&](pqxx::nontransaction& n) {
      database::ExecPrepared(n,
                             "UPDATE \"students\" AS s SET \"last_activity\" = m.at, \"current_activity\" = 'online', "
                             "\"updated_at\" = m.at FROM unnest($1::bigint[], $2::timestamptz[]) AS m(id, at) "
                             "WHERE s.\"id\" = m.id",
                             text::IdArray(ids), text::TextArray(times));
    });
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::uint64_t LoginMarks::Writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

}  // namespace auth

namespace auth {

std::size_t LoginMarks::Gathered() const {
  std::lock_guard lock(mu_);
  return open_ ? open_->marks.size() : 0;
}

}  // namespace auth
