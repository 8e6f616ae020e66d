#pragma once
// What the monitoring screen tells of a student's device from the user agent
// his exam session was started with: a short device text (operating system
// and browser) and a classification that sets Safe Exam Browser and the
// school's own exam-browser apps ("secure" clients) apart from ordinary
// browsers. Pure functions: the caller reads the configured keywords once per
// request (ClientKeywords) and hands them to every row.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace analytics {

struct ClientAppInfo {
  std::string type;   // "unknown", "seb", "zv_android", "zv_windows", "zv_app", "zv_apple", "standard"
  std::string label;  // Indonesian text of the screen
  bool is_secure = false;

  bool operator==(const ClientAppInfo&) const = default;
};

// type, label, is_secure.
nlohmann::ordered_json ClientAppToJson(const ClientAppInfo& info);

// "Windows (Chrome)", "iPad (Safe Exam Browser)", "Linux", "Firefox",
// "Web Browser" (nothing known), "Unknown Device" (empty user agent).
std::string parseDeviceDetails(std::string_view user_agent);

// The classification of the user agent; `keywords` are the user-agent words
// of the school's own exam browser (ClientKeywords).
ClientAppInfo parseClientApp(std::string_view user_agent, const std::vector<std::string>& keywords);

// The keywords of the three settings rows (cbt_allowed_browser,
// cbt_zorva_user_agent, cbt_active_zorva_ua), in that order: each value split
// at ",", each piece trimmed and kept when not empty. Missing rows add nothing.
std::vector<std::string> ClientKeywords(const std::vector<std::optional<std::string>>& values);

// The settings keys the keywords come from, in the order ClientKeywords reads them.
const std::vector<std::string>& ClientKeywordSettings();

}  // namespace analytics
