#include "internal/middleware/auth.h"

#include <algorithm>
#include <cctype>

#include "internal/database/unavailable.h"
#include "internal/middleware/identity.h"
#include "internal/service/auth/token.h"
#include "internal/service/auth/token_epoch.h"
#include "internal/utils/response/response.h"

namespace middleware {

namespace {

// Splits at every single blank, as the header format demands: "Bearer  x"
// (two blanks) gives three parts.
std::vector<std::string> SplitBlanks(const std::string& s) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (true) {
    auto blank = s.find(' ', pos);
    parts.push_back(s.substr(pos, blank == std::string::npos ? std::string::npos : blank - pos));
    if (blank == std::string::npos) break;
    pos = blank + 1;
  }
  return parts;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return s;
}

void Refuse(httpx::Context& c, const char* message) {
  response::Fail(c, 401, message);
  c.Abort();
}

}  // namespace

BearerCheck CheckBearer(const std::string& header, const std::string& key, model::Time now) {
  if (header.empty()) return {std::nullopt, "Missing authorization header"};
  auto parts = SplitBlanks(header);
  if (parts.size() != 2 || Lower(parts[0]) != "bearer") return {std::nullopt, "Invalid authorization header format"};
  auto claims = auth::VerifyToken(parts[1], key, now);
  // Every token this server issues expires; one that never does is not ours.
  // One issued before a factory reset: its account is gone (the id may name
  // another now).
  if (!claims || !claims->contains("exp") || auth::IssuedTooEarly(*claims))
    return {std::nullopt, "Invalid or expired token"};
  return {std::move(claims), nullptr};
}

httpx::HandlerFunc JWTAuthMiddleware(std::string key, model::Clock clock) {
  return [key = std::move(key), clock = std::move(clock)](httpx::Context& c) {
    auto checked = CheckBearer(c.req.Header("Authorization"), key, clock());
    if (!checked.claims) return Refuse(c, checked.refusal);
    const auto& claims = checked.claims;
    c.Set(kIssuedAtKey, auth::IssuedAtMillis(*claims));

    // The id is kept as the JSON decoder gives a number: floating point.
    auto sub = claims->find("sub");
    if (sub == claims->end()) {
      c.Set(kUserIDKey, std::any());
    } else if (sub->is_number()) {
      c.Set(kUserIDKey, sub->get<double>());
    } else if (sub->is_string()) {
      c.Set(kUserIDKey, sub->get<std::string>());
    } else {
      c.Set(kUserIDKey, *sub);
    }
    if (auto role = claims->find("role"); role != claims->end()) {
      if (role->is_string())
        c.Set(kRoleKey, role->get<std::string>());
      else
        c.Set(kRoleKey, *role);
    }
    c.Next();
  };
}

httpx::HandlerFunc CurrentAccountMiddleware(AccountLookup lookup) {
  return [lookup = std::move(lookup)](httpx::Context& c) {
    const std::uint64_t id = getAuthUserID(c);
    std::optional<auth::AccountState> state;
    try {
      if (id != 0) state = lookup(id);
    } catch (const std::exception& e) {
      // An account not seen since the start while the database is away.
      if (!database::IsUnavailable(e)) throw;
      response::DatabaseUnavailable(c);
      c.Abort();
      return;
    }
    if (!state || !state->active) return Refuse(c, "Akun tidak aktif atau tidak ditemukan. Silakan login kembali.");
    // A token issued before its account was made belongs to an earlier account of that id.
    const auto* iat = c.Get(kIssuedAtKey);
    if (state->created_ms > 0 && iat != nullptr && iat->type() == typeid(std::int64_t) &&
        std::any_cast<std::int64_t>(*iat) >= 0 && std::any_cast<std::int64_t>(*iat) < state->created_ms) {
      return Refuse(c, "Akun tidak aktif atau tidak ditemukan. Silakan login kembali.");
    }
    c.Set(kRoleKey, state->role);
    c.Next();
  };
}

}  // namespace middleware
