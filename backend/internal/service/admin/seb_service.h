#pragma once
// Safe Exam Browser configuration files (.seb).
//
// A proctor downloads a settings file that opens this server's student login
// in Safe Exam Browser. The file is the embedded settings template
// (seb_template.plist) with the start and quit addresses, the hashed
// administrator and quit passwords and, when the school restricts exams to a
// browser keyword (setting cbt_allowed_browser), user agents that carry it.
// The property list is gzip-compressed (level 9); with a settings password it
// is first compressed, then encrypted as an RNCryptor version-2 message behind
// the prefix "pswd", and the whole is compressed again:
//
//   no settings password   gzip(plist)
//   settings password      gzip("pswd" + RNCryptor(password, gzip(plist)))
//
// RNCryptor v2: version 2, options 1, 8-byte encryption salt, 8-byte HMAC
// salt, 16-byte IV, AES-256-CBC ciphertext of the PKCS #7-padded data,
// HMAC-SHA-256 of everything before it. Both keys come from PBKDF2-HMAC-SHA1
// (10,000 iterations, 32 bytes) over the password's UTF-8 bytes; salts and IV
// are fresh from the secure random source for every file.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "internal/model/timeutil.h"

namespace database {
class DB;
}

namespace admin {

// Fills a buffer with secure random bytes; throws std::runtime_error when the
// source fails.
using RandomBytes = std::function<void(unsigned char* out, std::size_t n)>;

// RAND_bytes of OpenSSL.
void SecureRandomBytes(unsigned char* out, std::size_t n);

inline constexpr const char* kSebQuitURL = "seb://quit";
inline constexpr const char* kSebStartAddressRefused =
    "Alamat awal ujian harus berupa alamat web yang diawali http:// atau https://";

// Whether a start address may go into a settings file: http or https (in any
// letter case) with a host, and no blanks or control characters. Safe Exam
// Browser opens it as the exam's first page, so javascript:, file: and other
// schemes are refused. (The quit address is always kSebQuitURL.)
bool IsSebStartAddress(std::string_view address);

struct SebFile {
  std::string bytes;
  std::string name;  // "SEB-<school>-<yyyymmdd>.seb"
};

class SebService {
 public:
  SebService(std::shared_ptr<database::DB> db, model::Clock clock = model::SystemClock(),
             RandomBytes random = SecureRandomBytes);

  // {"default_start_url": "", "quit_url": "seb://quit",
  //  "allowed_browser_keyword": cbt_allowed_browser trimmed ("" when missing)}.
  // Never fails.
  nlohmann::ordered_json GetDefaults();

  // The file for the request; an empty settings password means no encryption.
  // Throws service::BadRequest kSebStartAddressRefused when the start address
  // is not a web address (IsSebStartAddress), and std::runtime_error
  // "gagal mengenkripsi SEB: ..." or "gagal mengompresi SEB: ..." when the
  // random source or compression fails.
  SebFile GenerateSeb(const std::string& start_url, const std::string& admin_password, const std::string& quit_password,
                      const std::string& settings_password);

 private:
  std::string AllowedBrowserKeyword();
  std::string InstitutionName();

  std::shared_ptr<database::DB> db_;
  model::Clock clock_;
  RandomBytes random_;
};

// The template filled for one file (step by step below).
std::string BuildPlistXml(std::string_view start_url, std::string_view quit_url, std::string_view admin_password,
                          std::string_view quit_password, std::string_view browser_keyword);

// Replaces the content of every <string> element (or, for the integer form,
// <integer> element) that directly follows <key>key</key>, whitespace between
// them allowed; the value is escaped (& < > ' " as &amp; &lt; &gt; &#39; &#34;).
// A key that is absent or followed by another kind of element stays as it is.
std::string ReplacePlistKey(std::string doc, std::string_view key, std::string_view value);
std::string ReplacePlistIntKey(std::string doc, std::string_view key, std::int64_t value);

// Lower-case hexadecimal SHA-256 of the password's bytes; "" for "".
std::string SebPasswordHash(std::string_view password);

// Appends N bytes of value N, N = block - size % block (a whole block when the
// size is a multiple already).
std::string Pkcs7Pad(std::string data, std::size_t block);

// "pswd" + the RNCryptor v2 message of gzip(plist) under the password (not yet
// compressed as a whole). Throws std::runtime_error when random or crypto fails.
std::string EncryptRNCryptor(std::string_view plist, std::string_view password, const RandomBytes& random);

// "SEB-<name>-<yyyymmdd>.seb": every run of characters outside A-Z a-z 0-9 _ -
// in the school's name becomes one "-"; an empty name gives "ZV-Quvela".
std::string SebDownloadName(std::string_view school_name, model::Time now);

}  // namespace admin
