#pragma once
// Bearer tokens in the JSON web token form, signed with HMAC.
//
// Staff and students each have their own key. The logins issue HS256 tokens with
// the claims sub (the account id), role and exp; verification accepts the whole
// HMAC family (HS256, HS384, HS512) under the given key and nothing else, and
// checks exp and nbf when present, without leeway.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "internal/model/timeutil.h"

namespace auth {

// header.payload.signature with the header {"alg":"HS256","typ":"JWT"}.
// The claims are written with sorted keys.
std::string SignHS256(const nlohmann::json& claims, const std::string& key);

// The claims object of a token that verifies under key at time now, or nullopt
// for anything else: malformed text, an algorithm outside HS256/HS384/HS512,
// a bad signature, claims that are not an object, exp or nbf that are not
// numbers, now after exp, now before nbf.
std::optional<nlohmann::json> VerifyToken(std::string_view token, const std::string& key, model::Time now);

// Building blocks, exposed for tests that craft tokens.
std::string Base64URLEncode(std::string_view data);
std::optional<std::string> Base64URLDecode(std::string_view text);
// HMAC of data under key with "HS256", "HS384" or "HS512"; nullopt for another name.
std::optional<std::string> HMACSign(std::string_view alg, std::string_view key, std::string_view data);

}  // namespace auth
