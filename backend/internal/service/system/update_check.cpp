/*
 * Asks an update endpoint by POSTing JSON with the running version and platform, then folds
 * answers whose field names vary into one CheckUpdateResponse, comparing versions numerically.
 * UpdateChecker runs one thread. It checks first after first_check_delay, then again each time a
 * reader finds the cached answer stale and sets wanted_. GetCachedUpdateStatus never waits on the
 * network; it returns whatever is cached. task_mu_ guards stop_ and wanted_, while mu_ guards
 * cached_ and cached_at_.
 */
#include "internal/service/system/update_check.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "internal/utils/httpclient/httpclient.h"
#include "internal/utils/text/text.h"

namespace sysadmin {

namespace {

using json = nlohmann::json;

template <std::size_t N>
std::string FirstText(const json& obj, const std::array<const char*, N>& keys) {
  if (!obj.is_object()) return "";
  // The first key holding a non-empty string wins, and its trimmed value is returned.
  for (const char* k : keys) {
    auto it = obj.find(k);
    if (it != obj.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return text::TrimAscii(it->get<std::string>());
    }
  }
  return "";
}

// The lookup object first, then the top-level one.
template <std::size_t N>
std::string Field(const json& lookup, const json& top, const std::array<const char*, N>& keys) {
  // An empty result from the lookup object falls back to the same keys at the top level.
  std::string v = FirstText(lookup, keys);
  return v.empty() ? FirstText(top, keys) : v;
}

std::optional<bool> FlagIn(const json& obj) {
  if (!obj.is_object()) return std::nullopt;
  // The first of these keys that is present decides when it is a boolean or a string; a string
  // counts as true only when it is "true" or "1". A key of any other type, such as a number, is
  // skipped.
  for (const char* k : {"has_update", "update_available", "is_update_available"}) {
    auto it = obj.find(k);
    if (it == obj.end()) continue;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_string()) {
      const auto& s = it->get_ref<const std::string&>();
      return s == "true" || s == "1";
    }
  }
  return std::nullopt;
}

// "v1.2.2" -> "1.2.2"; ".5" after the v loses its dot too.
std::string Bare(const std::string& v) {
  std::string s = text::TrimAscii(v);
  // Only a lowercase v is removed here; ParseVersion also strips 'V'.
  if (!s.empty() && s[0] == 'v') s.erase(0, 1);
  if (!s.empty() && s[0] == '.') s.erase(0, 1);
  return s;
}

struct Version {
  std::vector<unsigned long long> parts;
  bool prerelease = false;
};

std::optional<Version> ParseVersion(const std::string& text) {
  std::string s = Bare(text);
  if (!s.empty() && s[0] == 'V') s.erase(0, 1);
  Version v;
  // A '-' marks a prerelease, while '+' build data is only cut off: "1.2.3-beta" parses to 1,2,3
  // as a prerelease.
  const auto cut = s.find_first_of("-+");
  if (cut != std::string::npos) {
    v.prerelease = s[cut] == '-';
    s.resize(cut);
  }
  if (s.empty()) return std::nullopt;
  std::size_t i = 0;
  // A part may not be empty, so "1..2" and "1.2." are rejected. The 18-digit limit keeps stoull
  // within range.
  while (i <= s.size()) {
    const auto dot = s.find('.', i);
    const std::string part = s.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
    if (part.empty() || part.size() > 18) return std::nullopt;
    for (char ch : part) {
      if (!std::isdigit(static_cast<unsigned char>(ch))) return std::nullopt;
    }
    v.parts.push_back(std::stoull(part));
    if (dot == std::string::npos) break;
    i = dot + 1;
  }
  return v;
}

}  // namespace

std::optional<int> CompareVersions(const std::string& a, const std::string& b) {
  auto va = ParseVersion(a), vb = ParseVersion(b);
  if (!va || !vb) return std::nullopt;
  // Missing parts count as 0, so "1.2" equals "1.2.0"; at equal numbers a prerelease sorts lower,
  // so "1.2.0-rc" is less than "1.2.0". An unparsable version gives nullopt.
  const std::size_t n = std::max(va->parts.size(), vb->parts.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = i < va->parts.size() ? va->parts[i] : 0;
    const auto y = i < vb->parts.size() ? vb->parts[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  if (va->prerelease != vb->prerelease) return va->prerelease ? -1 : 1;
  return 0;
}

CheckUpdateResponse NormalizeUpdateAnswer(const json& top, const std::string& running) {
  // Fields are taken from a "data" object when one exists, otherwise from the top level.
  const json& lookup = top.contains("data") && top["data"].is_object() ? top["data"] : top;
  CheckUpdateResponse r;
  r.latest_version = Field(lookup, top, std::array{"latest_version", "version", "version_name", "app_version"});
  r.changelog = Field(lookup, top, std::array{"changelog", "change_log", "notes", "description"});
  r.download_url_linux = Field(lookup, top, std::array{"download_url_linux", "download_url_tar", "linux_url"});
  r.download_url_windows =
      Field(lookup, top, std::array{"download_url_windows", "download_url_exe", "windows_url", "download_url"});
  const std::string word = text::AsciiLower(Field(lookup, top, std::array{"status"}));

  // An explicit flag outranks the status word. Only when neither is present is the version
  // compared with the running one.
  std::optional<bool> flag = FlagIn(lookup);
  if (!flag) flag = FlagIn(top);
  bool said = true;  // the answer itself says whether there is an update
  if (flag) {
    r.status = *flag ? "update_available" : "latest";
  } else if (word == "update_available" || word == "available") {
    r.status = "update_available";
  } else if (word == "latest" || word == "up_to_date" || word == "current") {
    r.status = "latest";
  } else if (r.latest_version.empty()) {
    r.status = "latest";
    // Nothing in the answer says anything, which later makes the state "unknown" when no version
    // is given.
    said = false;
  } else {
    const std::string latest = Bare(r.latest_version);
    // This is a plain text comparison of the bare versions.
    r.status = !latest.empty() && latest != Bare(running) ? "update_available" : "latest";
  }
  // Never offer a release that is not newer than the running one.
  if (r.status == "update_available" && !r.latest_version.empty()) {
    // For example, latest "1.2.0" against running "1.3.0" gives -1, so the status becomes
    // "latest"; when either version is unparsable, the status is left as it was.
    if (auto cmp = CompareVersions(r.latest_version, running); cmp && *cmp <= 0) r.status = "latest";
  }
  if (r.status == "update_available") {
    r.state = "available";
    if (r.latest_version.empty()) {
      r.note = kUpdateUnnamed;
    } else if (r.download_url_linux.empty() && r.download_url_windows.empty()) {
      r.note = kUpdateWithoutAddress;
    } else if (r.download_url_linux.empty()) {
      r.note = kUpdateOtherPlatform;  // only a Windows package: nothing this server can install
    } else {
      // Installing needs both a named version and a Linux package address.
      r.can_update = true;
    }
  } else if (said || !r.latest_version.empty()) {
    r.state = "latest";
  } else {
    r.state = "unknown";
    r.note = kUpdateWithoutVersion;
  }
  return r;
}

nlohmann::ordered_json ToJson(const SystemUpdateResult& r) {
  nlohmann::ordered_json out;
  out["is_error"] = r.is_error;
  out["error_text"] = r.error_text;
  if (r.update_info) {
    out["update_info"] = {{"status", r.update_info->status},
                          {"latest_version", r.update_info->latest_version},
                          {"changelog", r.update_info->changelog},
                          {"download_url_linux", r.update_info->download_url_linux},
                          {"download_url_windows", r.update_info->download_url_windows},
                          {"state", r.update_info->state},
                          {"can_update", r.update_info->can_update},
                          {"note", r.update_info->note}};
  } else {
    // A failed check carries no update_info, only the error text.
    out["update_info"] = nullptr;
  }
  out["os"] = r.os;
  return out;
}

std::string UpdateEndpointFromEnvironment() {
  const char* v = std::getenv("UPDATE_SERVER_URL");
  // An unset or empty variable selects the built-in endpoint.
  return v && *v ? std::string(v) : std::string(kDefaultUpdateEndpoint);
}

UpdateChecker::UpdateChecker(Options opts) : opts_(std::move(opts)) {}

UpdateChecker::~UpdateChecker() { Stop(); }

void UpdateChecker::Start() {
  std::lock_guard lk(task_mu_);
  // The thread starts at most once, and never after Stop().
  if (task_.joinable() || stop_) return;
  task_ = std::thread([this] { Loop(); });
}

void UpdateChecker::Stop() {
  {
    std::lock_guard lk(task_mu_);
    stop_ = true;
  }
  task_cv_.notify_all();
  if (task_.joinable()) task_.join();
}

void UpdateChecker::Loop() {
  std::unique_lock lk(task_mu_);
  // The first check, a few seconds after start.
  if (task_cv_.wait_for(lk, opts_.first_check_delay, [this] { return stop_; })) return;
  wanted_ = true;
  while (true) {
    task_cv_.wait(lk, [this] { return stop_ || wanted_; });
    if (stop_) return;
    // The lock is released during the network call, so readers and Stop() can take it; Stop()
    // still waits in join until the call returns.
    lk.unlock();
    SystemUpdateResult result = CheckForUpdates();
    {
      std::unique_lock w(mu_);
      cached_ = std::move(result);
      cached_at_ = opts_.clock();
    }
    lk.lock();
    // Readers that found the answer stale while this check ran have it now.
    wanted_ = false;
  }
}

SystemUpdateResult UpdateChecker::CheckForUpdates() {
  SystemUpdateResult r;
  // The result stays an error unless the answer parses as a JSON object.
  r.is_error = true;
  nlohmann::ordered_json body;
  body["current_version"] = opts_.running_version;
  body["os"] = kUpdatePlatform;
  if (opts_.endpoint.empty()) {
    r.error_text = "Gagal membuat request ke server pusat";
    return r;
  }
  const auto answer = httpclient::PostJSON(opts_.endpoint, body.dump(), opts_.timeout);
  if (!answer.ok) {
    r.error_text = "Gagal menghubungi server pusat. Pastikan koneksi internet aktif.";
    return r;
  }
  if (answer.status != 200) {
    r.error_text = "Server mengembalikan status: " + std::to_string(answer.status);
    return r;
  }
  // Parsing is done without exceptions: malformed text yields a discarded value.
  const json parsed = json::parse(answer.body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    r.error_text = "Format response dari server tidak valid";
    return r;
  }
  r.is_error = false;
  r.update_info = NormalizeUpdateAnswer(parsed, opts_.running_version);
  return r;
}

CachedUpdateStatus UpdateStatusOf(const std::optional<SystemUpdateResult>& r) {
  CachedUpdateStatus s;
  if (r && r->update_info) {
    // checked is false only for the "unknown" state; the note travels in error_text even when
    // checked is true.
    s.has_update = r->update_info->state == "available";
    s.latest_version = r->update_info->latest_version;
    s.checked = r->update_info->state != "unknown";
    s.error_text = r->update_info->note;
  } else if (r) {
    s.error_text = r->error_text;
  }
  return s;
}

CachedUpdateStatus UpdateChecker::GetCachedUpdateStatus() {
  const auto from = UpdateStatusOf;
  {
    std::shared_lock lk(mu_);
    // A fresh answer is returned at once.
    if (cached_ && opts_.clock() - cached_at_ < opts_.fresh_for) return from(cached_);
  }
  {
    std::lock_guard lk(task_mu_);
    // A stale or missing answer asks the thread for one check and still returns the old value.
    // With nothing cached yet, that is an unchecked status with empty error_text.
    if (!wanted_ && !stop_ && task_.joinable()) {
      wanted_ = true;
      task_cv_.notify_all();
    }
  }
  std::shared_lock lk(mu_);
  return from(cached_);
}

}  // namespace sysadmin
