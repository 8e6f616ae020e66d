/*
 * Converts database field text into record members, with nullptr standing for SQL null. Plain
 * members then take their zero value, and optional members become empty. Integer text is parsed as
 * a signed 64-bit value, and unsigned members take the cast result.
 */
#include "internal/model/record.h"

#include <charconv>
#include <cstring>

namespace model::detail {

namespace {

template <class T>
T ParseInt(const char* text) {
  T v = 0;
  // from_chars leaves v at 0 when the text is no number, and stops at the first non-digit, so
  // "12abc" gives 12.
  std::from_chars(text, text + std::strlen(text), v);
  return v;
}

}  // namespace

void SetFromText(std::uint64_t& out, const char* text) {
  out = text ? static_cast<std::uint64_t>(ParseInt<std::int64_t>(text)) : 0;
}

void SetFromText(std::optional<std::uint64_t>& out, const char* text) {
  if (text) {
    out = static_cast<std::uint64_t>(ParseInt<std::int64_t>(text));
  } else {
    out.reset();
  }
}

void SetFromText(std::int64_t& out, const char* text) { out = text ? ParseInt<std::int64_t>(text) : 0; }

void SetFromText(std::optional<std::int64_t>& out, const char* text) {
  if (text) {
    out = ParseInt<std::int64_t>(text);
  } else {
    out.reset();
  }
}

void SetFromText(double& out, const char* text) {
  out = 0;
  if (text) std::from_chars(text, text + std::strlen(text), out);
}

void SetFromText(bool& out, const char* text) {
  // Only the texts "t" and "true" read as true; "f", "1" and null all read as false.
  out = text && (std::strcmp(text, "t") == 0 || std::strcmp(text, "true") == 0);
}

void SetFromText(std::string& out, const char* text) { out = text ? text : ""; }

void SetFromText(Time& out, const char* text) {
  auto t = text ? ParseDBTime(text) : std::nullopt;
  // A null or unparsable time becomes the zero Time.
  out = t ? *t : Time{};
}

void SetFromText(std::optional<Time>& out, const char* text) { out = text ? ParseDBTime(text) : std::nullopt; }

bool IsEnumType(const std::string& type) {
  for (const auto& e : EnumTypes())
    if (e.name == type) return true;
  return false;
}

}  // namespace model::detail
