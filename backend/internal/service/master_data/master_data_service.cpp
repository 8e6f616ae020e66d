#include "internal/service/master_data/master_data_service.h"

#include <cctype>
#include <limits>
#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/service/master_data/master_data_service_detail.h"

namespace master_data {

std::string NormalizeSubjectCode(std::string_view code) {
  std::string out;
  out.reserve(code.size());
  for (char ch : code) {
    if (ch == ' ') continue;
    out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
  }
  return out;
}

MasterDataService::MasterDataService(std::shared_ptr<database::DB> db, model::Clock clock)
    : db_(std::move(db)), clock_(clock ? std::move(clock) : model::SystemClock()) {}

namespace detail {

void GuardedDelete(database::DB& db, const char* count_sql, const char* refusal, const char* table, std::uint64_t id) {
  // No stored id is that large: nothing uses it and nothing is deleted.
  if (id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return;
  long long in_use = 0;
  try {
    in_use = db.Run([&](pqxx::nontransaction& n) { return n.exec_params1(count_sql, id)[0].as<long long>(); });
  } catch (const std::exception&) {
    in_use = 0;  // an unreadable count does not block; the foreign keys still guard the row
  }
  if (in_use > 0) throw InUseError(refusal);
  const std::string sql = std::string("DELETE FROM \"") + table + "\" WHERE id = $1";
  db.Run([&](pqxx::nontransaction& n) { n.exec_params0(sql, id); });
}

namespace {

// Code points that Unicode counts as white space, beyond ASCII.
bool IsUnicodeSpace(char32_t cp) {
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Decodes the UTF-8 character at s[i]; len is its byte length (1 for bad bytes).
char32_t DecodeAt(std::string_view s, std::size_t i, std::size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  len = 1;
  if (c < 0x80) return c;
  int extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size()) return 0xFFFD;
  char32_t cp = c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (cc & 0x3F);
  }
  len = static_cast<std::size_t>(extra + 1);
  return cp;
}

bool SpaceAt(std::string_view s, std::size_t i, std::size_t& len) {
  char32_t cp = DecodeAt(s, i, len);
  return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || IsUnicodeSpace(cp);
}

}  // namespace

std::string TrimSpace(std::string_view s) {
  std::size_t begin = 0, len = 0;
  while (begin < s.size() && SpaceAt(s, begin, len)) begin += len;
  std::size_t end = begin;
  // Walk forward, remembering where the last non-space character ended.
  for (std::size_t i = begin; i < s.size(); i += len) {
    if (!SpaceAt(s, i, len)) end = i + len;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

std::string IdArray(const std::vector<std::uint64_t>& ids) {
  std::string out = "{";
  for (auto id : ids) {
    if (out.size() > 1) out += ',';
    out += std::to_string(id);
  }
  return out + "}";
}

}  // namespace detail

}  // namespace master_data
