/*
 * Implements the binding helpers. A form body is told from JSON by its Content-Type prefix. Chosen
 * form fields are turned into a JSON object so the same schema can check them. Bulk ids are bound
 * through one of two schemas built once.
 */
#include "internal/handler/common/bind.h"

#include <charconv>

#include "internal/utils/text/text.h"

namespace handler {

namespace {

// Guards against from_chars accepting a prefix: without it "12ab" would parse as 12.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

struct IdsRequest {
  std::vector<std::uint64_t> ids;
};

// Function-local statics build each schema once, on first use, and C++11 makes that initialization
// thread-safe.
const binding::Schema<IdsRequest>& IdsSchema(IdsRule rule) {
  static const auto required = binding::Schema<IdsRequest>().Field(&IdsRequest::ids, "ids", "IDs", "required");
  static const auto at_least_one =
      binding::Schema<IdsRequest>().Field(&IdsRequest::ids, "ids", "IDs", "required,min=1");
  return rule == IdsRule::AtLeastOne ? at_least_one : required;
}

}  // namespace

bool IsForm(const httpx::Request& req) {
  // Lowercased and matched by prefix, so an upper-case media type or a trailing "; boundary=..."
  // still counts as a form.
  const std::string ctype = text::AsciiLower(req.Header("Content-Type"));
  return ctype.rfind("multipart/form-data", 0) == 0 || ctype.rfind("application/x-www-form-urlencoded", 0) == 0;
}

nlohmann::json FormAsJSON(const httpx::Request& req, std::initializer_list<const char*> text_fields,
                          std::initializer_list<const char*> id_fields) {
  nlohmann::json out = nlohmann::json::object();
  for (const char* f : text_fields) {
    if (auto v = req.FormValue(f)) out[f] = *v;
  }
  for (const char* f : id_fields) {
    auto v = req.FormValue(f);
    if (!v || v->empty()) continue;
    std::uint64_t n = 0;
    // A digit string too large for 64 bits fails from_chars and so stays text, as "12ab" does.
    if (AllDigits(*v) && std::from_chars(v->data(), v->data() + v->size(), n).ec == std::errc()) {
      out[f] = n;
    } else {
      out[f] = *v;  // the schema reports the wrong kind
    }
  }
  return out;
}

const httpx::MultipartPart* FormFileOf(const httpx::Request& req, const char* field) {
  if (!IsForm(req)) return nullptr;
  return req.FormFile(field);
}

bool BindIds(httpx::Context& c, std::vector<std::uint64_t>& ids, IdsRule rule) {
  IdsRequest req;
  if (!binding::BindJSON(c, IdsSchema(rule), req)) return false;
  // The caller's vector is replaced only on success; on failure it is left as it was.
  ids = std::move(req.ids);
  return true;
}

}  // namespace handler
