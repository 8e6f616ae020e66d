#pragma once
// Replacing the running server by a new release: downloaded from an address
// (automatic) or uploaded by an administrator (manual).
//
// One run at a time. A run spools the package to a fresh work folder, checks
// its signature against the trusted release key before anything of it is
// unpacked, unpacks it safely, finds the new executable and the migration
// tool, writes an emergency snapshot and runs the tool (when the package has
// one), then swaps the executable (the old one kept as "<exe>.old" and put
// back when the copy fails). After the route has answered, the server stops
// gracefully (requests finished, live answers written, the pool closed) and
// the process image is replaced by the new executable under the same process
// id.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace sysadmin {

struct UpdateOutcome {
  // Refused: the uploaded package is not one this server takes (its format,
  // signature, entries or content); the sender's to mend.
  enum class Kind { Ok, Busy, Failed, Refused };
  Kind kind = Kind::Ok;
  std::string error;  // the Indonesian text when not Ok
};

class UpdateRunner {
 public:
  struct Options {
    std::string app_env;                    // "development" and "local" block updates
    std::filesystem::path public_key_file;  // UPDATE_PUBLIC_KEY_FILE; empty: updates refused
    std::filesystem::path executable;       // the running executable; empty: /proc/self/exe
    std::filesystem::path temp_dir;         // empty: the system's temporary folder
    std::uint64_t max_package_bytes = 1ULL << 30;
    std::chrono::seconds download_stall{60};
    // Writes the emergency snapshot before the migration tool runs: "" or
    // the reason it failed. Not set: a package with a migration tool is refused.
    std::function<std::string()> snapshot;
    // Called once a run succeeded: restarts the server into the new executable.
    std::function<void()> restart;
    std::chrono::milliseconds restart_delay{1500};
  };

  explicit UpdateRunner(Options opts);
  ~UpdateRunner();

  UpdateOutcome AutoUpdate(const std::string& download_url);
  UpdateOutcome ManualUpdate(const std::string& file_name, std::string_view bytes);
  // The same for a package already on disk (an upload written there as it
  // arrived); the file is read where it lies and left in place.
  UpdateOutcome ManualUpdateFile(const std::string& file_name, const std::filesystem::path& package);

 private:
  UpdateOutcome Manual(const std::string& file_name,
                       const std::function<std::string(const std::filesystem::path& work, bool zip,
                                                       std::filesystem::path* package)>& package_in);
  // Busy (another run, or an applied update awaiting its restart) or the
  // development environment's refusal `blocked`; nullopt when the run may go on.
  std::optional<UpdateOutcome> Gate(std::unique_lock<std::mutex>& run, const char* blocked) const;
  // refused (when given) is set when the failure is the package's own.
  std::string Apply(bool automatic, const std::filesystem::path& work, const std::filesystem::path& package, bool zip,
                    bool* refused = nullptr);

  Options opts_;
  std::mutex run_mu_;
  bool applied_ = false;  // a run swapped the executable: the restart is coming
};

// The restart after an update: set by the runner's restart hook, read by the
// entry point once the server has stopped.
void RequestRestartInto(const std::filesystem::path& executable);
bool RestartRequested(std::filesystem::path* executable);
// Replaces the process image by the executable (same process id). When that
// fails, the old executable ("<exe>.old") is put back and started instead.
// Returns only when neither could be started, errno telling why the new one
// would not.
void ExecInto(const std::filesystem::path& executable);

}  // namespace sysadmin
