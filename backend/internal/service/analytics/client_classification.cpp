/*
 * Classifies an exam client from its user agent, matching substrings on the ASCII-lowercased text.
 * parseDeviceDetails builds an "OS (browser)" label. parseClientApp sorts the agent into Safe Exam
 * Browser, the own exam browser or a standard browser, and marks the first two as secure. The own
 * browser is recognised by "zv_" or by keywords that ClientKeywords splits out of setting values,
 * whose names ClientKeywordSettings lists. ClientAppToJson writes the result as type, label and
 * is_secure.
 */
#include "internal/service/analytics/client_classification.h"

#include <nlohmann/json.hpp>

#include "internal/utils/text/text.h"

namespace analytics {

namespace {

bool Has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Safe Exam Browser names itself "SEB/3.x" or "... SEB ..." in the user agent.
bool IsSafeExamBrowser(std::string_view ua) {
  // ua is already lowercase here, and " seb" needs a leading space so that words merely containing
  // "seb" do not match.
  return Has(ua, "safeexambrowser") || Has(ua, "seb/") || Has(ua, " seb") || ua.substr(0, 3) == "seb";
}

bool IsOwnExamBrowser(std::string_view ua, const std::vector<std::string>& keywords) {
  if (Has(ua, "zv_")) return true;  // zv_velmora, zv_windows, zv_exam, ...
  for (const auto& k : keywords) {
    // Keywords are lowered to match the lowercased agent, and empty ones are ignored.
    const std::string lower = text::AsciiLower(k);
    if (!lower.empty() && Has(ua, lower)) return true;
  }
  return false;
}

}  // namespace

nlohmann::ordered_json ClientAppToJson(const ClientAppInfo& info) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["type"] = info.type;
  j["label"] = info.label;
  j["is_secure"] = info.is_secure;
  return j;
}

std::string parseDeviceDetails(std::string_view user_agent) {
  if (user_agent.empty()) return "Unknown Device";
  const std::string ua = text::AsciiLower(user_agent);

  std::string os = "Unknown OS";
  // Order matters: Android agents also say Linux, and iPhone agents also say Mac OS X, so the
  // narrower names are tested first.
  if (Has(ua, "windows") || Has(ua, "win32")) {
    os = "Windows";
  } else if (Has(ua, "android")) {
    os = "Android";
  } else if (Has(ua, "iphone")) {
    os = "iPhone";
  } else if (Has(ua, "ipad")) {
    os = "iPad";
  } else if (Has(ua, "macintosh") || Has(ua, "mac os x")) {
    os = "macOS";
  } else if (Has(ua, "linux")) {
    os = "Linux";
  }

  std::string browser;
  // Here any "seb" substring counts, which is looser than IsSafeExamBrowser.
  if (Has(ua, "safeexambrowser") || Has(ua, "seb")) {
    browser = "Safe Exam Browser";
  } else if (Has(ua, "edg") || Has(ua, "edge")) {
    browser = "Edge";
  } else if (Has(ua, "opr") || Has(ua, "opera")) {
    browser = "Opera";
  } else if (Has(ua, "chrome") || Has(ua, "crios")) {
    browser = "Chrome";
  } else if (Has(ua, "firefox") || Has(ua, "fxios")) {
    browser = "Firefox";
  } else if (Has(ua, "safari") && !Has(ua, "chrome")) {
    browser = "Safari";
  }

  // For example: "Windows (Chrome)"; the browser alone when the OS is unknown; "Web Browser" when
  // both are unknown; the OS alone when no browser is recognised.
  if (os == "Unknown OS") return browser.empty() ? "Web Browser" : browser;
  return browser.empty() ? os : os + " (" + browser + ")";
}

ClientAppInfo parseClientApp(std::string_view user_agent, const std::vector<std::string>& keywords) {
  if (user_agent.empty()) return {"unknown", "Belum Login", false};
  const std::string ua = text::AsciiLower(user_agent);

  if (IsSafeExamBrowser(ua)) {
    if (Has(ua, "iphone") || Has(ua, "ipad") || Has(ua, "ipod")) return {"seb", "SEB (iOS)", true};
    if (Has(ua, "macintosh") || Has(ua, "mac os x")) return {"seb", "SEB (macOS)", true};
    if (Has(ua, "windows")) return {"seb", "SEB (Windows)", true};
    return {"seb", "Safe Exam Browser", true};
  }
  if (IsOwnExamBrowser(ua, keywords)) {
    if (Has(ua, "android")) return {"zv_android", "ZV-Browser (Android)", true};
    if (Has(ua, "windows") || Has(ua, "win32")) return {"zv_windows", "ZV-Browser (Win)", true};
    // An own-browser agent that names neither iPhone, iPad nor any "mac" text becomes the generic
    // app; the rest are labelled Apple.
    if (!Has(ua, "iphone") && !Has(ua, "ipad") && !Has(ua, "mac")) return {"zv_app", "ZV-ExamBrowser", true};
    return {"zv_apple", "ZV-Browser (Apple)", true};
  }
  if (Has(ua, "edg") || Has(ua, "edge")) return {"standard", "Edge Standar", false};
  if (Has(ua, "opr") || Has(ua, "opera")) return {"standard", "Opera Standar", false};
  if (Has(ua, "chrome") || Has(ua, "crios")) return {"standard", "Chrome Standar", false};
  if (Has(ua, "firefox") || Has(ua, "fxios")) return {"standard", "Firefox Standar", false};
  if (Has(ua, "safari") && !Has(ua, "chrome")) return {"standard", "Safari Standar", false};
  return {"standard", "Browser Standar", false};
}

// Splits each non-empty value on commas, trims each piece and drops empty pieces; "zv_exam,
// ,MyApp" gives "zv_exam" and "MyApp". Null values are skipped.
std::vector<std::string> ClientKeywords(const std::vector<std::optional<std::string>>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    if (!v || v->empty()) continue;
    std::size_t start = 0;
    for (;;) {
      const auto comma = v->find(',', start);
      const std::string piece = text::Trim(
          std::string_view(*v).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (!piece.empty()) out.push_back(piece);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return out;
}

const std::vector<std::string>& ClientKeywordSettings() {
  // Built once on first call and shared by every later call.
  static const std::vector<std::string> keys = {"cbt_allowed_browser", "cbt_zorva_user_agent", "cbt_active_zorva_ua"};
  return keys;
}

}  // namespace analytics
