#include "internal/router/body_limits.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace router {

namespace {

bool StartsWithCaseless(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

constexpr std::string_view kSpeedtestUpload = "/api/public/speedtest/upload";

// Routes that take whole backups, bank archives or update packages.
bool IsPackageRoute(std::string_view path) {
  static constexpr std::array<std::string_view, 4> kParts = {"/backup", "/restore", "/archive/import",
                                                             "/system/manual-update"};
  if (!StartsWithCaseless(path, "/api/")) return false;
  return std::any_of(kParts.begin(), kParts.end(), [&](std::string_view p) { return Contains(path, p); }) &&
         !Contains(path, "/schedules/");
}

// POST /api/admin/banks/<id>/import: a Word question document, pictures and all.
bool IsBankWordImport(std::string_view path) {
  constexpr std::string_view kPrefix = "/api/admin/banks/";
  if (path.size() <= kPrefix.size() + 7 || !StartsWithCaseless(path, kPrefix) || !EndsWith(path, "/import")) {
    return false;
  }
  const std::string_view id = path.substr(kPrefix.size(), path.size() - kPrefix.size() - 7);
  return !id.empty() && id.find('/') == std::string_view::npos;
}

}  // namespace

std::uint64_t BodyLimitFor(const BodyLimits& limits, const httpx::ServerOptions::BodyHead& head) {
  std::string_view path = head.path;
  if (auto q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The network test measures uploads of anyone, up to its own cap.
  if (path == kSpeedtestUpload) return limits.speedtest;
  // Nobody signed in: login forms and nothing more. Plain bodies stay plain
  // on every route; files come as forms.
  if (!head.has_credentials) return limits.json;
  if (!StartsWithCaseless(head.content_type, "multipart/form-data")) return limits.json;
  if (IsPackageRoute(path)) return limits.package;
  // Workbook imports end in "/import"; a bank's Word document takes the upload limit.
  if (EndsWith(path, "/import") && !IsBankWordImport(path)) return limits.workbook;
  return limits.upload;
}

bool IsSpoolRoute(std::string_view method, std::string_view path) {
  static constexpr std::array<std::string_view, 4> kRoutes = {
      "/api/admin/backup/import", "/api/admin/backup/import/preview", "/api/admin/banks/import-archive",
      "/api/admin/system/manual-update"};
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return method == "POST" && std::find(kRoutes.begin(), kRoutes.end(), path) != kRoutes.end();
}

bool IsCountedOnlyRoute(std::string_view method, std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return method == "POST" && path == kSpeedtestUpload;
}

}  // namespace router
