/*
 * Serves the server's own maintenance and network-test routes: a ping with the server time,
 * zero-filled download and counted upload speed tests, reading and emptying the crash log, and
 * checking for and applying updates. Update checks go to the injected checker, and update runs go
 * to the runner. AnswerRun turns a run's outcome kind into an HTTP status. The ping and both
 * speed-test answers are marked no-store so that cached answers never distort timings.
 */
#include "internal/handler/admin/system/system_handler.h"

#include <charconv>
#include <filesystem>
#include <optional>
#include <string>

#include "internal/handler/common/part_file.h"
#include "internal/httpx/spool.h"
#include "internal/logger/crash.h"
#include "internal/model/timeutil.h"
#include "internal/service/system/update_check.h"
#include "internal/service/system/update_service.h"

namespace handler::system_admin {

namespace {

// Used when size_kb is absent or invalid: 1024 KB, which is 1,048,576 bytes of zeros.
constexpr std::size_t kDefaultDownloadKB = 1024;
// At most this many bytes (100 KiB) of the crash log's tail are read and returned.
constexpr std::uint64_t kCrashLogTail = 102400;

// Ok answers 200 with `success` as the message. Busy (a run already under way) answers 409,
// Refused answers 400 and any other kind answers 500, each with the outcome's error text.
void AnswerRun(httpx::Context& c, const ::sysadmin::UpdateOutcome& out, const char* success) {
  using Kind = ::sysadmin::UpdateOutcome::Kind;
  if (out.kind == Kind::Ok) {
    c.res.Json(200, httpx::ojson{{"message", success}});
  } else {
    const int status = out.kind == Kind::Busy ? 409 : out.kind == Kind::Refused ? 400 : 500;
    c.res.Json(status, httpx::ojson{{"error", out.error}});
  }
}

void NoStore(httpx::Context& c) {
  c.res.headers.Set("Cache-Control", "no-store, no-cache, must-revalidate, max-age=0");
  c.res.headers.Set("Pragma", "no-cache");
}

// The raw tick count of model::Time since its epoch, sent as the timestamp of ping and upload.
std::int64_t NanosSinceEpoch(model::Time t) { return t.time_since_epoch().count(); }

// One buffer of zeros for every download test: nothing is built per request.
std::string_view Zeros(std::size_t bytes) {
  // Built once on first use, at the largest allowed size (4096 × 1024 = 4,194,304 bytes). Every
  // request takes a prefix view of it, so `bytes` must never exceed that size; SpeedtestSizeKB
  // guarantees this.
  static const std::string zeros(SystemHandler::kMaxDownloadKB * 1024, '\0');
  return std::string_view(zeros).substr(0, bytes);
}

}  // namespace

// The whole string must be an unsigned decimal, and any failure falls back to the default instead
// of erroring.
std::size_t SpeedtestSizeKB(const std::string& v) {
  std::size_t kb = 0;
  const char* end = v.data() + v.size();
  auto [ptr, ec] = std::from_chars(v.data(), end, kb);
  // Examples: "2048" gives 2048. "2048kb" (ptr stops before end), "0", "5000", "-1" (from_chars
  // refuses the sign) and "" all give 1024.
  if (v.empty() || ec != std::errc() || ptr != end || kb < 1 || kb > SystemHandler::kMaxDownloadKB) {
    return kDefaultDownloadKB;
  }
  return kb;
}

SystemHandler::SystemHandler(std::shared_ptr<::sysadmin::UpdateChecker> checker,
                             std::shared_ptr<::sysadmin::UpdateRunner> runner)
    : checker_(std::move(checker)), runner_(std::move(runner)) {}

void SystemHandler::Ping(httpx::Context& c) {
  const model::Time now = model::Now();
  httpx::ojson body;
  body["status"] = "ok";
  body["timestamp"] = NanosSinceEpoch(now);
  body["server_time"] = model::FormatRFC3339(now);
  c.res.Json(200, body);
  NoStore(c);
}

void SystemHandler::SpeedtestDownload(httpx::Context& c) {
  // At most 4096 × 1024 bytes, because the KB value is capped before the multiplication.
  const std::size_t bytes = SpeedtestSizeKB(c.req.Query("size_kb")) * 1024;
  // The body is set empty and then replaced by a view into the static zeros, so nothing is copied
  // per request and the view stays valid after the handler returns.
  c.res.Bytes(200, "application/octet-stream", {});
  c.res.static_body = Zeros(bytes);
  NoStore(c);
}

void SystemHandler::SpeedtestUpload(httpx::Context& c) {
  httpx::ojson body;
  body["status"] = "ok";
  // The server counts the body as it arrives and keeps none of it.
  const httpx::SpooledBody* counted = c.req.Spooled();
  // A spooled body reports its counted size; otherwise the length of the in-memory body is used.
  body["bytes_received"] = counted ? counted->size : c.req.body.size();
  body["timestamp"] = NanosSinceEpoch(model::Now());
  c.res.Json(200, body);
  NoStore(c);
}

void SystemHandler::GetCrashLogs(httpx::Context& c) {
  // A non-empty error means the read failed, and then no log text is sent.
  auto read = logger::GetRecentCrashLogs(kCrashLogTail);
  if (!read.error.empty()) {
    c.res.Json(500, httpx::ojson{{"error", "Gagal membaca file crash log: " + read.error}});
    return;
  }
  // The path inside the server's working folder, where the administrator
  // finds the file; where that folder lies is not told to the browser.
  c.res.Json(200, httpx::ojson{{"success", true}, {"logs", read.text}, {"file_path", logger::kCrashLogPath}});
}

void SystemHandler::ClearCrashLogs(httpx::Context& c) {
  const std::string err = logger::ClearCrashLogs();
  if (!err.empty()) {
    c.res.Json(500, httpx::ojson{{"error", "Gagal membersihkan crash log: " + err}});
    return;
  }
  c.res.Json(200, httpx::ojson{{"success", true}, {"message", "Berkas crash.log berhasil dibersihkan."}});
}

void SystemHandler::CheckUpdate(httpx::Context& c) {
  const ::sysadmin::SystemUpdateResult result = checker_->CheckForUpdates();
  // The update server did not answer, or not as it should: a failure of the
  // server behind this one (502), not of this server.
  if (result.is_error) {
    // The OS name is still sent alongside the error text.
    c.res.Json(502, httpx::ojson{{"error", result.error_text}, {"os", result.os}});
    return;
  }
  c.res.Json(200, ::sysadmin::ToJson(result));
}

void SystemHandler::AutoUpdate(httpx::Context& c) {
  // Parsed without exceptions. Invalid JSON yields a discarded value, which is not an object, so
  // it gets the same 400 as a missing URL.
  const auto body = httpx::json::parse(c.req.body, nullptr, false);
  // find is only called on an object; for anything else end() is used, and the check below treats
  // the URL as absent.
  const auto url = body.is_object() ? body.find("download_url") : body.end();
  // The URL must be a non-empty string; a number, null or "" is refused with 400.
  if (!body.is_object() || url == body.end() || !url->is_string() || url->get_ref<const std::string&>().empty()) {
    c.res.Json(400, httpx::ojson{{"error", "URL unduhan diperlukan"}});
    return;
  }
  AnswerRun(c, runner_->AutoUpdate(url->get<std::string>()), "Update berhasil. Sistem akan direstart secara otomatis.");
}

void SystemHandler::ManualUpdate(httpx::Context& c) {
  // FormFile is only consulted when the multipart body parsed. A non-multipart request and a
  // missing package_file part both get 400.
  const httpx::MultipartPart* file = c.req.ParseMultipart() ? c.req.FormFile("package_file") : nullptr;
  if (!file) {
    c.res.Json(400, httpx::ojson{{"error", "File paket update (.tar.gz / .zip) diperlukan"}});
    return;
  }
  // Read from disk: a package was written there as it arrived.
  std::optional<handler::PartFile> package;
  // Opening the stored part may throw. That is answered 500 with the exception text, and no update
  // run starts.
  try {
    package.emplace(handler::PartFile::Of(*file, "update-package"));
  } catch (const std::exception& e) {
    c.res.Json(500, httpx::ojson{{"error", std::string("gagal membuka file upload: ") + e.what()}});
    return;
  }
  // The runner gets the client's file name and the on-disk path. `package` keeps the PartFile
  // alive until the run returns.
  AnswerRun(c, runner_->ManualUpdateFile(file->filename, package->path()),
            "Pembaruan manual berhasil diterapkan! Server sedang melakukan restart otomatis.");
}

}  // namespace handler::system_admin
