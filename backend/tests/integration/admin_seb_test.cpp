// Safe Exam Browser files through HTTP, read back the way Safe Exam Browser
// reads them: gzip, the property list, and for an encrypted file the
// RNCryptor frame, its HMAC and AES-256-CBC (Python's plistlib, hashlib and
// hmac, and `openssl enc`).

#include <regex>

#include "tests/integration/people_fixture.h"

namespace {

using namespace peopletest;
namespace fs = std::filesystem;

// Reads a .seb file: prints {"version","options","hmac_ok" (encrypted only),
// "changed": keys whose values differ from the template, "values": those
// values, "xml": the property list's text, "salts": the two salts and the IV in hex}.
constexpr const char* kReadSeb = R"PY(
import sys, gzip, plistlib, hashlib, hmac, json, subprocess
path, password, template = sys.argv[1], sys.argv[2], sys.argv[3]
raw = gzip.decompress(open(path, 'rb').read())
out = {}
if password:
    assert raw[:4] == b'pswd', raw[:4]
    m = raw[4:]
    out['version'], out['options'] = m[0], m[1]
    enc_salt, hmac_salt, iv = m[2:10], m[10:18], m[18:34]
    out['salts'] = (enc_salt + hmac_salt + iv).hex()
    ciphertext, mac = m[34:-32], m[-32:]
    enc_key = hashlib.pbkdf2_hmac('sha1', password.encode(), enc_salt, 10000, 32)
    hmac_key = hashlib.pbkdf2_hmac('sha1', password.encode(), hmac_salt, 10000, 32)
    out['hmac_ok'] = hmac.compare_digest(hmac.new(hmac_key, m[:-32], hashlib.sha256).digest(), mac)
    plain = subprocess.run(['openssl', 'enc', '-d', '-aes-256-cbc', '-K', enc_key.hex(), '-iv', iv.hex()],
                           input=ciphertext, capture_output=True, check=True).stdout
    raw = gzip.decompress(plain)
d = plistlib.loads(raw)
t = plistlib.load(open(template, 'rb'))
changed = sorted(k for k in set(d) | set(t) if d.get(k) != t.get(k))
out['changed'] = changed
out['values'] = {k: d[k] for k in changed if isinstance(d.get(k), (str, int))}
out['xml'] = raw.decode()
print(json.dumps(out))
)PY";

class SebTest : public PeopleTest {
 protected:
  static void SetUpTestSuite() { StartServer(); }
  static void TearDownTestSuite() { StopServer(); }

  static testsupport::HttpResponse Generate(const json& body) {
    return Admin().Post("/api/admin/master/seb/generate", body);
  }
  static json Request(const std::string& settings_password = "") {
    json body = {{"start_url", "http://192.168.1.10:8080/student/login"},
                 {"admin_password", "123456"},
                 {"quit_password", "keluar99"}};
    if (!settings_password.empty()) body["settings_password"] = settings_password;
    return body;
  }

  // The file read back as kReadSeb describes.
  static json Read(const std::string& file, const std::string& password = "") {
    const fs::path dir = fs::temp_directory_path() / ("zv-seb-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    WriteAll(dir / "read.py", kReadSeb);
    WriteAll(dir / "file.seb", file);
    const std::string tmpl = std::string(ZV_SOURCE_DIR) + "/backend/internal/service/admin/seb_template.plist";
    auto r = testsupport::RunProgram("/usr/bin/python3",
                                     {(dir / "read.py").string(), (dir / "file.seb").string(), password, tmpl},
                                     {{"PYTHONDONTWRITEBYTECODE", "1"}}, dir.string());
    fs::remove_all(dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return json::parse(r.out);
  }
  static void SetKeyword(const std::string& keyword) {
    Query("UPDATE app_settings SET value = " + db_->db().Run([&](pqxx::nontransaction& n) {
      return n.quote(keyword);
    }) + " WHERE key = 'cbt_allowed_browser'");
  }
};

TEST_F(SebTest, Defaults) {
  SetKeyword("  ZVExam \n");
  auto res = Admin().Get("/api/admin/master/seb/defaults");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(nlohmann::ordered_json::parse(res.body).dump(),
            R"({"status":"success","message":"Berhasil mengambil konfigurasi SEB","data":{"default_start_url":"",)"
            R"("quit_url":"seb://quit","allowed_browser_keyword":"ZVExam"}})");
  Query("DELETE FROM app_settings WHERE key = 'cbt_allowed_browser'");
  EXPECT_EQ(Admin().Get("/api/admin/master/seb/defaults").Json()["data"]["allowed_browser_keyword"], "");
  Query(
      "INSERT INTO app_settings (key, value, type, \"group\", label) VALUES ('cbt_allowed_browser', '', 'string', "
      "'security', 'Browser Wajib (User Agent Keyword, kosong = semua)')");
}

TEST_F(SebTest, PlainFileIsTheTemplateWithTheFourValues) {
  SetKeyword("");
  Query("UPDATE institutions SET name = 'SMA Negeri 1 (Kota) — Baru!!'");
  json body = Request();
  body["start_url"] = "http://x/?a=1&b=2$";
  auto res = Generate(body);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers["content-type"], "application/seb");
  EXPECT_EQ(res.headers["cache-control"], "no-store, no-cache, must-revalidate");
  EXPECT_EQ(res.headers["pragma"], "no-cache");
  EXPECT_EQ(res.headers["content-length"], std::to_string(res.body.size()));
  EXPECT_TRUE(std::regex_match(res.headers["content-disposition"],
                               std::regex(R"(attachment; filename="SEB-SMA-Negeri-1-Kota-Baru--20\d{6}\.seb"; )"
                                          R"(filename\*=UTF-8''SEB-SMA-Negeri-1-Kota-Baru--20\d{6}\.seb)")))
      << res.headers["content-disposition"];

  auto seb = Read(res.body);
  EXPECT_EQ(seb["changed"], (json{"hashedAdminPassword", "hashedQuitPassword", "quitURL", "startURL"}));
  EXPECT_EQ(seb["values"]["startURL"], "http://x/?a=1&b=2$");
  EXPECT_EQ(seb["values"]["quitURL"], "seb://quit");
  EXPECT_EQ(seb["values"]["hashedAdminPassword"], "8d969eef6ecad3c29a3a629280e686cf0c3f5d5a86aff3ca12020c923adc6c92");
  const std::string xml = seb["xml"];
  EXPECT_NE(xml.find("<string>http://x/?a=1&amp;b=2$</string>"), std::string::npos);

  Query("UPDATE institutions SET name = ''");
  res = Generate(Request());
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_TRUE(std::regex_match(
      res.headers["content-disposition"],
      std::regex(
          R"(attachment; filename="SEB-ZV-Quvela-20\d{6}\.seb"; filename\*=UTF-8''SEB-ZV-Quvela-20\d{6}\.seb)")));
  Query("UPDATE institutions SET name = 'ZV-Quvela'");
}

TEST_F(SebTest, EncryptedFileOpensWithItsPassword) {
  SetKeyword("");
  auto a = Generate(Request("kunci rahasia é"));
  auto b = Generate(Request("kunci rahasia é"));
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_NE(a.body, b.body);

  auto first = Read(a.body, "kunci rahasia é");
  auto second = Read(b.body, "kunci rahasia é");
  EXPECT_EQ(first["version"], 2);
  EXPECT_EQ(first["options"], 1);
  EXPECT_EQ(first["hmac_ok"], true);
  EXPECT_EQ(second["hmac_ok"], true);
  EXPECT_NE(first["salts"], second["salts"]);
  // Decrypted, it is the file that the same request without a settings password gives.
  auto plain = Read(Generate(Request()).body);
  EXPECT_EQ(first["xml"], plain["xml"]);
  EXPECT_EQ(first["changed"], plain["changed"]);
}

TEST_F(SebTest, KeywordGoesIntoTheUserAgents) {
  SetKeyword("ZVExam");
  auto res = Generate(Request());
  ASSERT_EQ(res.status, 200) << res.body;
  auto seb = Read(res.body);
  const auto& v = seb["values"];
  for (const char* mode : {"browserUserAgentWinDesktopMode", "browserUserAgentWinTouchMode", "browserUserAgentMac",
                           "browserUserAgentiOS"}) {
    EXPECT_EQ(v[mode], 1) << mode;
  }
  for (const char* agent : {"browserUserAgentWinDesktopModeCustom", "browserUserAgentWinTouchModeCustom"}) {
    EXPECT_EQ(v[agent],
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/114.0.0.0 "
              "Safari/537.36 ZVExam");
  }
  EXPECT_EQ(v["browserUserAgentMacCustom"].get<std::string>().substr(0, 43),
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_1");
  EXPECT_TRUE(v["browserUserAgentiOSCustom"].get<std::string>().ends_with("Safari/605.1.15 ZVExam"));
  EXPECT_EQ(v["browserUserAgent"], "ZVExam");
  EXPECT_EQ(v["browserWindowTitleSuffix"], "ZVExam");
  EXPECT_EQ(seb["changed"].size(), 4u + 10u);
  SetKeyword("");
}

TEST_F(SebTest, RequestRules) {
  struct Case {
    const char* name;
    json body;
    long status;
    const char* message;  // "" when not checked
  };
  const Case cases[] = {
      {"admin password of 5",
       {{"start_url", "http://s/"}, {"admin_password", "12345"}, {"quit_password", "123456"}},
       400,
       "AdminPassword minimal bernilai/berjumlah 6"},
      {"admin password of 6",
       {{"start_url", "http://s/"}, {"admin_password", "123456"}, {"quit_password", "123456"}},
       200,
       ""},
      {"no start address", {{"admin_password", "123456"}, {"quit_password", "123456"}}, 400, "StartURL wajib diisi"},
      {"no quit password", {{"start_url", "http://s/"}, {"admin_password", "123456"}}, 400, "QuitPassword wajib diisi"},
  };
  for (const auto& c : cases) {
    auto res = Generate(c.body);
    EXPECT_EQ(res.status, c.status) << c.name << " " << res.body;
    if (*c.message) EXPECT_EQ(res.Json(), (json{{"status", "fail"}, {"message", c.message}})) << c.name;
  }
  auto not_json = Admin().PostRaw("/api/admin/master/seb/generate", "start_url=x", "text/plain");
  EXPECT_EQ(not_json.status, 400);
}

// The exam's first page is a web page: other schemes never reach a file.
TEST_F(SebTest, StartAddressIsHttpOrHttps) {
  const char* refused[] = {
      "javascript:alert(document.cookie)",
      "JavaScript://%0Aalert(1)",
      "file:///C:/Windows/System32/cmd.exe",
      "data:text/html,<script>alert(1)</script>",
      "ftp://192.168.1.10/soal",
      "seb://quit",
      "192.168.1.10:8080/student/login",
      "http:/192.168.1.10/",
      "http://",
      "https:///student/login",
      "http://user@/x",
      " http://192.168.1.10/",
      "http://192.168.1.10/ujian siswa",
      "http://192.168.1.10/\nx",
  };
  for (const char* address : refused) {
    json body = Request();
    body["start_url"] = address;
    auto res = Generate(body);
    EXPECT_EQ(res.status, 400) << address << " " << res.body.substr(0, 200);
    EXPECT_EQ(res.Json(),
              (json{{"status", "fail"},
                    {"message", "Alamat awal ujian harus berupa alamat web yang diawali http:// atau https://"}}))
        << address;
  }
  for (const char* address : {"http://192.168.1.10:8080/student/login", "HTTPS://ujian.sekolah.sch.id/student/login",
                              "http://[fe80::1]:8080/", "https://guru:rahasia@ujian.local/?a=1&b=2#x"}) {
    json body = Request();
    body["start_url"] = address;
    auto res = Generate(body);
    ASSERT_EQ(res.status, 200) << address << " " << res.body.substr(0, 200);
    EXPECT_EQ(Read(res.body)["values"]["startURL"], address);
  }
}

}  // namespace
