#pragma once
// Marks students online at login, many logins in one statement. A login
// returns only once its own mark is written, as before; while one batch is
// being written the marks of the logins that arrive meanwhile gather, and the
// first of them writes them all together when the statement ends. Under a
// burst of logins the activity update costs one statement per batch instead of
// one per login; a lone login writes its mark at once.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace database {
class DB;
}

namespace auth {

class LoginMarks {
 public:
  explicit LoginMarks(std::shared_ptr<database::DB> db);

  // Sets last_activity and updated_at to at (RFC 3339 text) and
  // current_activity to online for the student. False when the statement that
  // carried the mark failed (the login stands regardless).
  bool Mark(std::uint64_t student_id, const std::string& at);

  // Statements written so far, and marks gathered for the next one (for tests).
  std::uint64_t Writes() const;
  std::size_t Gathered() const;

 private:
  struct Batch {
    std::map<std::uint64_t, std::string> marks;  // the latest time per student, ids in order
    bool done = false;
    bool ok = false;
  };
  bool Write(const Batch& b);

  std::shared_ptr<database::DB> db_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<Batch> open_;  // gathering while another batch is written
  bool writing_ = false;
  std::uint64_t writes_ = 0;
};

}  // namespace auth
