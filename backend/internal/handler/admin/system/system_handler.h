#pragma once
// The server's own routes for staff and the network test:
//   GET    /api/public/ping                 {"status":"ok","timestamp":ns,"server_time":...}
//   GET    /api/public/speedtest/download   ?size_kb=1..4096 (else 1024) zero bytes
//   POST   /api/public/speedtest/upload     counts the body's bytes (capped by the
//                                           body limit of the route, 413 above)
//   GET    /api/admin/system/crash-logs     the tail of the crash log and its file name
//                                           (administrators)
//   DELETE /api/admin/system/crash-logs     empties it (administrators)
//   GET    /api/admin/system/check-update   one live update check (any staff role)
//   POST   /api/admin/system/auto-update    {"download_url": ...} (administrators)
//   POST   /api/admin/system/manual-update  multipart package_file (administrators)
// A second update run while one is under way is answered 409.
// Answers are bare JSON objects, not the response envelope.

#include <cstddef>
#include <memory>

#include "internal/httpx/http.h"

namespace sysadmin {
class UpdateChecker;
class UpdateRunner;
}  // namespace sysadmin

namespace handler::system_admin {

class SystemHandler {
 public:
  SystemHandler(std::shared_ptr<::sysadmin::UpdateChecker> checker, std::shared_ptr<::sysadmin::UpdateRunner> runner);

  static constexpr std::size_t kMaxDownloadKB = 4096;

  void Ping(httpx::Context& c);
  void SpeedtestDownload(httpx::Context& c);
  void SpeedtestUpload(httpx::Context& c);
  void GetCrashLogs(httpx::Context& c);
  void ClearCrashLogs(httpx::Context& c);
  void CheckUpdate(httpx::Context& c);
  void AutoUpdate(httpx::Context& c);
  void ManualUpdate(httpx::Context& c);

 private:
  std::shared_ptr<::sysadmin::UpdateChecker> checker_;
  std::shared_ptr<::sysadmin::UpdateRunner> runner_;
};

// The download size in kilobytes: 1..4096, else 1024.
std::size_t SpeedtestSizeKB(const std::string& query_value);

}  // namespace handler::system_admin
