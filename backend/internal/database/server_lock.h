#pragma once
// One server per database. Live exam state is held in the memory of one
// process, so a second server on the same database would split it. The server
// takes a PostgreSQL advisory lock on a connection of its own before the
// migration and holds it for its whole life; a second server finds it taken
// and stops.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "internal/config/config.h"

namespace database {

// The key of the advisory lock ("ZVQUVELA" as a number).
inline constexpr long long kServerLockKey = 0x5A5651555645'4C41LL;

class ServerLock {
 public:
  // Takes the lock. Returns nullptr when another session holds it; throws when
  // the database cannot be reached.
  static std::unique_ptr<ServerLock> TryAcquire(const std::string& conninfo);
  static std::unique_ptr<ServerLock> TryAcquire(const config::DBConfig& cfg);
  ~ServerLock();
  ServerLock(const ServerLock&) = delete;
  ServerLock& operator=(const ServerLock&) = delete;

  // Watches the lock's connection; when it broke (the database restarted),
  // connects again and takes the lock again.
  void StartKeeper();

 private:
  explicit ServerLock(std::string conninfo);
  bool Take();  // (re)connects and tries the lock
  void Keep();

  struct Conn;  // the lock's own connection
  std::string conninfo_;
  std::unique_ptr<Conn> conn_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread keeper_;
};

}  // namespace database
