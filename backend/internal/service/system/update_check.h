#pragma once
// Asking the project's update endpoint whether a newer release exists, and
// keeping that answer for the dashboard.
//
// The endpoint is UPDATE_SERVER_URL from the process environment (a line in
// .env does not set it), else the built-in address. One check POSTs
// {"current_version": "<running>", "os": "linux"} and gives up after 10 s.
// Answers are read tolerantly (several key names, an optional "data" object)
// and versions are compared as versions: an endpoint that names an older or
// the same release means "latest", so a downgrade is never offered.
//
// The cached answer is fresh for 6 hours; the first check runs 3 s after
// start; a read that finds it stale starts one background check (never more
// than one at a time) and answers from what it has.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include "internal/model/timeutil.h"
#include "internal/service/system/dashboard_service.h"

namespace sysadmin {

inline constexpr const char* kUpdatePlatform = "linux";
inline constexpr const char* kDefaultUpdateEndpoint = "https://update.zv-quvela.id/api/v1/update/check";

struct CheckUpdateResponse {
  std::string status;  // "update_available" or "latest"
  std::string latest_version, changelog, download_url_linux, download_url_windows;
  // What the answer tells the screens: "available", "latest" (the endpoint
  // said so, or named the running release) or "unknown" (it said nothing).
  std::string state;
  // The update can be applied from here: a newer release, named, with an
  // address to download a package for this server's platform from (a
  // Windows-only download is no package this server can install).
  bool can_update = false;
  // Why a newer release is not offered, or why the status is unknown.
  std::string note;
};

struct SystemUpdateResult {
  bool is_error = false;
  std::string error_text;
  std::optional<CheckUpdateResponse> update_info;
  std::string os = kUpdatePlatform;
};

nlohmann::ordered_json ToJson(const SystemUpdateResult& r);

// Why an answered check still leaves the status unknown: the endpoint said
// neither whether there is an update nor which release is the latest.
inline constexpr const char* kUpdateWithoutVersion = "Server pembaruan tidak menyebutkan versi terbaru.";
// Why a newer release is not offered for updating from here.
inline constexpr const char* kUpdateUnnamed =
    "Tanpa nomor versi, pembaruan otomatis tidak ditawarkan: tidak dapat dipastikan versi itu lebih baru dari yang "
    "terpasang. Unggah paket pembaruan secara manual bila perlu.";
inline constexpr const char* kUpdateWithoutAddress =
    "Server pembaruan tidak memberi alamat unduhan untuk versi ini, jadi pembaruan otomatis tidak ditawarkan. Unggah "
    "paket pembaruan secara manual.";
inline constexpr const char* kUpdateOtherPlatform =
    "Server pembaruan hanya memberi paket unduhan untuk Windows, yang tidak dapat dipasang pada server Linux ini, jadi "
    "pembaruan otomatis tidak ditawarkan. Unggah paket pembaruan untuk Linux secara manual.";

// What the dashboard shows of a stored check (none yet: nothing known). The
// status counts as known when the answer says whether there is an update or
// names the latest release; a note on an update says why it is not offered.
CachedUpdateStatus UpdateStatusOf(const std::optional<SystemUpdateResult>& result);

// The endpoint's answer (a JSON object) read against the running release.
CheckUpdateResponse NormalizeUpdateAnswer(const nlohmann::json& answer, const std::string& running);

// Compares two release names ("v1.2.10", "1.3.0-rc1"): <0, 0 or >0, or
// nullopt when either is not a version (digits separated by dots).
std::optional<int> CompareVersions(const std::string& a, const std::string& b);

class UpdateChecker {
 public:
  struct Options {
    std::string endpoint = kDefaultUpdateEndpoint;
    std::string running_version;
    std::chrono::milliseconds timeout{10000};
    std::chrono::milliseconds first_check_delay{3000};
    std::chrono::nanoseconds fresh_for = std::chrono::hours(6);
    model::Clock clock = model::SystemClock();
  };

  explicit UpdateChecker(Options opts);
  ~UpdateChecker();
  UpdateChecker(const UpdateChecker&) = delete;
  UpdateChecker& operator=(const UpdateChecker&) = delete;

  // Starts the background task (the first check after the delay).
  void Start();
  void Stop();

  // One live check; never touches the cached answer.
  SystemUpdateResult CheckForUpdates();
  // The cached answer at once, never waiting for the network.
  CachedUpdateStatus GetCachedUpdateStatus();

 private:
  void Loop();

  Options opts_;
  mutable std::shared_mutex mu_;
  std::optional<SystemUpdateResult> cached_;
  model::Time cached_at_{};

  std::mutex task_mu_;
  std::condition_variable task_cv_;
  bool stop_ = false;
  bool wanted_ = false;  // a check was asked for (asking during a check adds none)
  std::thread task_;
};

// The endpoint this process uses: UPDATE_SERVER_URL from the environment, or
// the built-in address.
std::string UpdateEndpointFromEnvironment();

}  // namespace sysadmin
