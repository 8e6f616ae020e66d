/*
 * Builds the downloadable exam-browser settings file. GenerateSeb checks the start address, reads
 * the allowed-browser keyword, and fills the embedded template with BuildPlistXml by replacing
 * values after known keys. It then gzips the result, or first wraps it with EncryptRNCryptor when
 * a settings password is given. The download name comes from the institution's name and the
 * injected clock. Database reads here never throw: a failed read gives an empty keyword or name.
 * Random bytes come from an injectable source, so salts and IV can be fixed when needed.
 */
#include "internal/service/admin/seb_service.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <limits>
#include <pqxx/pqxx>
#include <stdexcept>

#include "internal/database/database.h"
#include "internal/repository/master_data/institution_repository.h"
#include "internal/repository/setting/setting_repository.h"
#include "internal/service/admin/seb_template.h"
#include "internal/service/errors.h"
#include "internal/utils/gzip/gzip.h"
#include "internal/utils/text/text.h"

namespace admin {

namespace {

// SHA-1 iterations for both key derivations; with the 8-byte salts and 16-byte IV these are the
// field sizes of the version 2 message.
constexpr int kPbkdf2Iterations = 10000;
constexpr std::size_t kSaltBytes = 8;
constexpr std::size_t kIvBytes = 16;
// 32 bytes: the AES-256 key and the HMAC key.
constexpr std::size_t kKeyBytes = 32;

// Custom user agents are these strings followed by a space and the browser keyword.
constexpr std::string_view kWindowsAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/114.0.0.0 "
    "Safari/537.36";
constexpr std::string_view kMacAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.5 "
    "Safari/605.1.15";
constexpr std::string_view kIPadAgent =
    "Mozilla/5.0 (iPad; CPU OS 18_3 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.3 "
    "Mobile/15E148 Safari/605.1.15";

// Escapes the five XML special characters; every other byte, including UTF-8 bytes, is copied
// unchanged.
std::string XmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out.push_back(ch);
    }
  }
  return out;
}

bool IsXmlSpace(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

// Replaces the content of each `element` that follows <key>key</key>.
std::string ReplaceAfterKey(std::string doc, std::string_view key, std::string_view element,
                            std::string_view escaped_value) {
  // Example: key startURL followed by whitespace and "<string>old</string>" has "old" replaced by
  // the escaped value.
  const std::string key_tag = "<key>" + std::string(key) + "</key>";
  const std::string open = "<" + std::string(element) + ">";
  const std::string close = "</" + std::string(element) + ">";
  std::size_t pos = 0;
  // Searching resumes after each replaced value, so every matching key in the template is handled
  // and the inserted text is never searched again.
  while ((pos = doc.find(key_tag, pos)) != std::string::npos) {
    std::size_t at = pos + key_tag.size();
    while (at < doc.size() && IsXmlSpace(doc[at])) ++at;
    pos = at;
    // Another element after the key: pos is already past the key, so the search goes on to the
    // next occurrence.
    if (doc.compare(at, open.size(), open) != 0) continue;
    const std::size_t content = at + open.size();
    const std::size_t end = doc.find(close, content);
    // An unclosed element stops the scan; the document from there on stays as it is.
    if (end == std::string::npos) break;
    doc.replace(content, end - content, escaped_value);
    pos = content + escaped_value.size() + close.size();
  }
  return doc;
}

// salt must point to kSaltBytes bytes; the same password and salt always give the same 32-byte
// key.
std::string Pbkdf2(std::string_view password, const unsigned char* salt) {
  std::string key(kKeyBytes, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, static_cast<int>(kSaltBytes),
                        kPbkdf2Iterations, EVP_sha1(), static_cast<int>(kKeyBytes),
                        reinterpret_cast<unsigned char*>(key.data())) != 1) {
    throw std::runtime_error("PBKDF2 gagal");
  }
  return key;
}

// The input must already be a multiple of 16 bytes; padding is turned off so no extra block is
// added.
std::string AesCbcEncrypt(const std::string& key, const unsigned char* iv, const std::string& padded) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key.data()), iv) != 1) {
    throw std::runtime_error("AES gagal");
  }
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);  // padded already
  // Sixteen bytes of slack beyond the input; the final call adds nothing with padding off, and the
  // resize trims to n + tail.
  std::string out(padded.size() + 16, '\0');
  int n = 0, tail = 0;
  if (EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                        reinterpret_cast<const unsigned char*>(padded.data()), static_cast<int>(padded.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &tail) != 1) {
    throw std::runtime_error("AES gagal");
  }
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

// Returns the raw MAC, 32 bytes for SHA-256, not hex.
std::string HmacSha256(const std::string& key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), mac, &len) == nullptr) {
    throw std::runtime_error("HMAC gagal");
  }
  return std::string(reinterpret_cast<const char*>(mac), len);
}

}  // namespace

// RAND_bytes takes an int count, so requests above INT_MAX are refused rather than truncated.
void SecureRandomBytes(unsigned char* out, std::size_t n) {
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max()) || RAND_bytes(out, static_cast<int>(n)) != 1) {
    throw std::runtime_error("sumber acak gagal");
  }
}

std::string ReplacePlistKey(std::string doc, std::string_view key, std::string_view value) {
  return ReplaceAfterKey(std::move(doc), key, "string", XmlEscape(value));
}

std::string ReplacePlistIntKey(std::string doc, std::string_view key, std::int64_t value) {
  return ReplaceAfterKey(std::move(doc), key, "integer", std::to_string(value));
}

// An empty password gives "", so the template's hashed password key is emptied; otherwise 64
// lower-case hex characters.
std::string SebPasswordHash(std::string_view password) {
  if (password.empty()) return "";
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(password.data()), password.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * SHA256_DIGEST_LENGTH);
  for (unsigned char b : digest) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// Each step replaces values after one template key; keys absent from the template are left out
// silently.
std::string BuildPlistXml(std::string_view start_url, std::string_view quit_url, std::string_view admin_password,
                          std::string_view quit_password, std::string_view browser_keyword) {
  std::string doc(SebTemplate());
  doc = ReplacePlistKey(std::move(doc), "startURL", start_url);
  doc = ReplacePlistKey(std::move(doc), "quitURL", quit_url);
  doc = ReplacePlistKey(std::move(doc), "hashedAdminPassword", SebPasswordHash(admin_password));
  doc = ReplacePlistKey(std::move(doc), "hashedQuitPassword", SebPasswordHash(quit_password));
  // With no keyword the template's user-agent settings stay untouched. Otherwise the four mode
  // keys are set to 1 and each custom agent gets " <keyword>" appended. The browser user agent and
  // window title suffix take the keyword alone.
  if (!browser_keyword.empty()) {
    const std::string k = " " + std::string(browser_keyword);
    for (const char* mode : {"browserUserAgentWinDesktopMode", "browserUserAgentWinTouchMode", "browserUserAgentMac",
                             "browserUserAgentiOS"}) {
      doc = ReplacePlistIntKey(std::move(doc), mode, 1);
    }
    doc = ReplacePlistKey(std::move(doc), "browserUserAgentWinDesktopModeCustom", std::string(kWindowsAgent) + k);
    doc = ReplacePlistKey(std::move(doc), "browserUserAgentWinTouchModeCustom", std::string(kWindowsAgent) + k);
    doc = ReplacePlistKey(std::move(doc), "browserUserAgentMacCustom", std::string(kMacAgent) + k);
    doc = ReplacePlistKey(std::move(doc), "browserUserAgentiOSCustom", std::string(kIPadAgent) + k);
    doc = ReplacePlistKey(std::move(doc), "browserUserAgent", browser_keyword);
    doc = ReplacePlistKey(std::move(doc), "browserWindowTitleSuffix", browser_keyword);
  }
  return doc;
}

// block must be 1 to 255 for the count to fit one byte. With block 16, 20 bytes gain 12 bytes of
// value 12; 32 bytes gain a whole block of 16 bytes of value 16.
std::string Pkcs7Pad(std::string data, std::size_t block) {
  const std::size_t n = block - data.size() % block;
  data.append(n, static_cast<char>(n));
  return data;
}

// The message is 2 header bytes, two 8-byte salts, a 16-byte IV, the ciphertext and a 32-byte HMAC
// of all of those. The "pswd" prefix stays outside the HMAC.
std::string EncryptRNCryptor(std::string_view plist, std::string_view password, const RandomBytes& random) {
  std::array<unsigned char, kSaltBytes> enc_salt{};
  std::array<unsigned char, kSaltBytes> hmac_salt{};
  std::array<unsigned char, kIvBytes> iv{};
  random(enc_salt.data(), enc_salt.size());
  random(hmac_salt.data(), hmac_salt.size());
  random(iv.data(), iv.size());

  const std::string enc_key = Pbkdf2(password, enc_salt.data());
  const std::string hmac_key = Pbkdf2(password, hmac_salt.data());
  // The property list is gzipped at level 9 before padding and encryption; GenerateSeb gzips the
  // whole result once more.
  const std::string ciphertext = AesCbcEncrypt(enc_key, iv.data(), Pkcs7Pad(gzip::Compress(plist, 9), 16));

  std::string message;
  message.reserve(2 + 2 * kSaltBytes + kIvBytes + ciphertext.size() + 32);
  message.push_back(2);  // format version
  message.push_back(1);  // options: keys derived from a password
  message.append(reinterpret_cast<const char*>(enc_salt.data()), enc_salt.size());
  message.append(reinterpret_cast<const char*>(hmac_salt.data()), hmac_salt.size());
  message.append(reinterpret_cast<const char*>(iv.data()), iv.size());
  message += ciphertext;
  message += HmacSha256(hmac_key, message);
  return "pswd" + message;
}

// "SMA Negeri 1" gives "SMA-Negeri-1". Each run of other bytes, spaces or multi-byte letters
// alike, becomes a single "-".
std::string SebDownloadName(std::string_view school_name, model::Time now) {
  std::string name;
  bool in_run = false;
  for (char ch : school_name) {
    const bool keep =
        (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
    if (keep) {
      name.push_back(ch);
      in_run = false;
    } else if (!in_run) {
      name.push_back('-');
      in_run = true;
    }
  }
  // Only an empty name gets the default; a name made only of other characters gives "-", as in
  // "SEB---20240101.seb" for the date shown.
  if (school_name.empty()) name = "ZV-Quvela";
  return "SEB-" + name + "-" + model::FormatLocal(now, "%Y%m%d") + ".seb";
}

SebService::SebService(std::shared_ptr<database::DB> db, model::Clock clock, RandomBytes random)
    : db_(std::move(db)),
      clock_(clock ? std::move(clock) : model::SystemClock()),
      random_(random ? std::move(random) : RandomBytes(SecureRandomBytes)) {}

// Read again for every call; a missing setting or failed read gives "", which leaves the
// template's user agents unchanged.
std::string SebService::AllowedBrowserKeyword() {
  try {
    auto value =
        db_->Run([](pqxx::nontransaction& n) { return repository::setting::FindValue(n, "cbt_allowed_browser"); });
    return value ? text::Trim(*value) : std::string();
  } catch (const std::exception&) {
    return "";
  }
}

std::string SebService::InstitutionName() {
  try {
    auto row = db_->Run([](pqxx::nontransaction& n) { return repository::institution::FindFirst(n); });
    return row ? row->name : std::string();
  } catch (const std::exception&) {
    return "";
  }
}

// Any byte at or below space, or DEL, refuses the whole address, so blanks and control characters
// never reach the template.
bool IsSebStartAddress(std::string_view address) {
  for (unsigned char ch : address) {
    if (ch <= 0x20 || ch == 0x7f) return false;
  }
  const auto sep = address.find("://");
  if (sep == std::string_view::npos) return false;
  const std::string scheme = text::AsciiLower(std::string(address.substr(0, sep)));
  if (scheme != "http" && scheme != "https") return false;
  const std::string_view rest = address.substr(sep + 3);
  // The authority ends at the first "/", "?" or "#", or at the end of the address.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // A host, not only user information or a port.
  const auto at = authority.rfind('@');
  const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  return !host.empty() && host.front() != ':';
}

nlohmann::ordered_json SebService::GetDefaults() {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["default_start_url"] = "";
  out["quit_url"] = kSebQuitURL;
  out["allowed_browser_keyword"] = AllowedBrowserKeyword();
  return out;
}

// The start address is checked before any database read. Encryption and compression failures are
// rewrapped with their step's text, so a caller can tell them apart.
SebFile SebService::GenerateSeb(const std::string& start_url, const std::string& admin_password,
                                const std::string& quit_password, const std::string& settings_password) {
  if (!IsSebStartAddress(start_url)) throw service::BadRequest(kSebStartAddressRefused);
  const std::string plist =
      BuildPlistXml(start_url, kSebQuitURL, admin_password, quit_password, AllowedBrowserKeyword());
  SebFile file;
  if (!settings_password.empty()) {
    try {
      file.bytes = gzip::Compress(EncryptRNCryptor(plist, settings_password, random_), 9);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("gagal mengenkripsi SEB: ") + e.what());
    }
  } else {
    try {
      file.bytes = gzip::Compress(plist, 9);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("gagal mengompresi SEB: ") + e.what());
    }
  }
  // The name is read after the bytes are built; a failed read gives the default name.
  file.name = SebDownloadName(InstitutionName(), clock_());
  return file;
}

}  // namespace admin
