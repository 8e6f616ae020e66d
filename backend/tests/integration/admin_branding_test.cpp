// Branding through HTTP: the public record and its cache, the staff save with
// its pictures, its checks and its one transaction, and who may save.

#include "internal/utils/response/response.h"
#include "tests/integration/people_fixture.h"

namespace {

using namespace peopletest;
namespace fs = std::filesystem;

class BrandingTest : public PeopleTest {
 protected:
  static void SetUpTestSuite() { StartServer(); }
  static void TearDownTestSuite() { StopServer(); }

  static json Public() {
    auto res = testsupport::HttpClient(server_->base_url()).Get("/api/public/branding");
    EXPECT_EQ(res.status, 200) << res.body;
    return res.Json();
  }
  static testsupport::HttpResponse Save(const std::vector<testsupport::MultipartField>& fields) {
    return Admin().PostMultipart("/api/admin/master/branding", fields);
  }
  static std::string Setting(const std::string& key) {
    return One("SELECT value FROM app_settings WHERE key = '" + key + "'");
  }
  static std::vector<std::string> BrandingFiles() {
    std::vector<std::string> names;
    if (!fs::exists(Work() / "uploads/branding")) return names;
    for (const auto& e : fs::directory_iterator(Work() / "uploads/branding")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(BrandingTest, DefaultsAndTheSchoolFields) {
  Query("DELETE FROM app_settings WHERE \"group\" IN ('branding', 'copilot', 'appearance')");
  Query(
      "UPDATE institutions SET name = 'SMA Contoh', npsn = '2010', city = 'Garut', "
      "logo_path = 'uploads/images/institutions/a.png', left_logo_path = '  '");
  Admin().PutMultipart("/api/admin/master/institution", {{"name", "SMA Contoh"}, {"npsn", "2010"}, {"city", "Garut"}});
  auto res = testsupport::HttpClient(server_->base_url()).Get("/api/public/branding");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(
      nlohmann::ordered_json::parse(res.body).dump(),
      R"({"status":"success","data":{"brand_name":"ZV-Quvela",)"
      R"("brand_tagline":"Platform Asesmen & Ujian Digital Enterprise","logo_url":"/logo.png",)"
      R"("logo_white_url":"/logo_white.png","favicon_url":"/favicon.ico","login_banner_url":"",)"
      R"("primary_color":"#0284c7","secondary_color":"#4f46e5","copilot_name":"Quvela Copilot",)"
      R"("copilot_avatar_url":"","copilot_greeting":"Halo! Saya asisten pintar pendamping ujian. Ada yang bisa dibantu?",)"
      R"("footer_copyright":"© {year} ZV-Quvela. Seluruh hak cipta dilindungi.","hide_badge":false,)"
      R"("school_name":"SMA Contoh","school_npsn":"2010","school_logo_url":"/uploads/images/institutions/a.png",)"
      R"("school_left_logo_url":"","school_city":"Garut"}})");
  auto staff = Admin().Get("/api/admin/master/branding");
  ASSERT_EQ(staff.status, 200);
  EXPECT_EQ(staff.Json(), res.Json());
}

TEST_F(BrandingTest, SaveWithALogoShowsAtOnce) {
  Public();  // the record is kept now
  auto res = Save({{"brand_name", "SMK Bina Karya"},
                   {"primary_color", "#0a7"},
                   {"hide_badge", "true"},
                   {"logo", Png(), "Logo.PNG", "image/png"}});
  ASSERT_EQ(res.status, 200) << res.body;
  auto body = res.Json();
  EXPECT_EQ(body["status"], "success");
  EXPECT_EQ(body["message"], "Pengaturan branding dan tema berhasil disimpan.");
  const std::string logo = body["data"]["logo_url"];
  EXPECT_EQ(logo.rfind("/uploads/branding/logo_", 0), 0u) << logo;
  EXPECT_TRUE(logo.ends_with(".png")) << logo;
  EXPECT_EQ(ReadAll(Work() / logo.substr(1)), Png());
  EXPECT_EQ(Admin().Get(logo).status, 200);

  auto pub = Public()["data"];
  EXPECT_EQ(pub["logo_url"], logo);
  EXPECT_EQ(pub["brand_name"], "SMK Bina Karya");
  EXPECT_EQ(pub["primary_color"], "#0a7");
  EXPECT_EQ(pub["hide_badge"], true);
  EXPECT_EQ(Setting("app_hide_quvela_badge"), "1");
  // The public settings follow too.
  EXPECT_EQ(testsupport::HttpClient(server_->base_url()).Get("/api/public/settings").Json()["data"]["app_brand_name"],
            "SMK Bina Karya");

  // A new logo replaces the file; a save of one colour changes only that colour.
  ASSERT_EQ(Save({{"logo", Png(80), "baru.png", "image/png"}}).status, 200);
  const std::string second = Public()["data"]["logo_url"];
  EXPECT_NE(second, logo);
  EXPECT_FALSE(fs::exists(Work() / logo.substr(1)));
  EXPECT_TRUE(fs::exists(Work() / second.substr(1)));
  ASSERT_EQ(Admin().Post("/api/admin/master/branding", {{"secondary_color", "#123456"}}).status, 200);
  pub = Public()["data"];
  EXPECT_EQ(pub["secondary_color"], "#123456");
  EXPECT_EQ(pub["brand_name"], "SMK Bina Karya");
  EXPECT_EQ(pub["logo_url"], second);
  EXPECT_EQ(pub["hide_badge"], true);
}

TEST_F(BrandingTest, OnlyOneHidesTheBadge) {
  Query("UPDATE app_settings SET value = 'true' WHERE key = 'app_hide_quvela_badge'");
  ASSERT_EQ(Admin().Post("/api/admin/master/branding", {{"brand_name", "Sekolah"}}).status, 200);
  EXPECT_EQ(Public()["data"]["hide_badge"], false);
  for (const auto& [sent, stored] :
       std::vector<std::pair<std::string, std::string>>{{"1", "1"}, {"ya", "0"}, {"true", "1"}, {"false", "0"}}) {
    ASSERT_EQ(Save({{"hide_badge", sent}}).status, 200) << sent;
    EXPECT_EQ(Setting("app_hide_quvela_badge"), stored) << sent;
  }
}

TEST_F(BrandingTest, BadValuesAreRefusedAndChangeNothing) {
  ASSERT_EQ(Save({{"brand_name", "Tetap"}, {"primary_color", "#111111"}}).status, 200);
  const auto files = BrandingFiles();
  struct Case {
    const char* name;
    std::vector<testsupport::MultipartField> fields;
    const char* error;
  };
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>";
  const Case cases[] = {
      {"an SVG logo",
       {{"brand_name", "Baru"}, {"logo", svg, "logo.svg", "image/svg+xml"}},
       "Logo: format gambar tidak didukung (png, jpg, jpeg, webp, gif, ico)"},
      {"an SVG named png",
       {{"favicon", svg, "favicon.png", "image/png"}},
       "Favicon: format gambar tidak didukung (png, jpg, jpeg, webp, gif, ico)"},
      {"a colour name",
       {{"brand_name", "Baru"}, {"primary_color", "blue"}},
       "Warna utama harus berupa kode warna #rgb atau #rrggbb"},
      {"a colour of five digits",
       {{"secondary_color", "#12345"}},
       "Warna sekunder harus berupa kode warna #rgb atau #rrggbb"},
      {"a long name", {{"brand_name", std::string(101, 'a')}}, "Nama brand maksimal 100 karakter"},
  };
  for (const auto& c : cases) {
    auto res = Save(c.fields);
    EXPECT_EQ(res.status, 400) << c.name;
    EXPECT_EQ(res.Json(), (json{{"status", "error"}, {"error", c.error}})) << c.name;
  }
  EXPECT_EQ(Setting("app_brand_name"), "Tetap");
  EXPECT_EQ(Setting("cbt_primary_color"), "#111111");
  EXPECT_EQ(BrandingFiles(), files);
}

TEST_F(BrandingTest, AFailedSaveChangesNothing) {
  ASSERT_EQ(Save({{"brand_name", "Sebelum"}}).status, 200);
  const std::string logo = Setting("app_logo_url");
  const auto files = BrandingFiles();
  Query(
      "CREATE FUNCTION zv_refuse_footer() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NEW.key = 'app_footer_copyright' THEN RAISE EXCEPTION 'disk penuh'; END IF; RETURN NEW; END $$;"
      "CREATE TRIGGER zv_refuse_footer BEFORE INSERT OR UPDATE ON app_settings FOR EACH ROW EXECUTE FUNCTION "
      "zv_refuse_footer()");
  auto res = Save(
      {{"brand_name", "Sesudah"}, {"footer_copyright", "© {year} Sekolah"}, {"logo", Png(), "logo.png", "image/png"}});
  Query("DROP TRIGGER zv_refuse_footer ON app_settings; DROP FUNCTION zv_refuse_footer()");
  EXPECT_EQ(res.status, 500) << res.body;
  EXPECT_EQ(res.Json()["status"], "error");
  // The database's own words go to the log, not to the answer.
  EXPECT_EQ(res.Json()["error"], response::kDatabaseFailure) << res.body;
  EXPECT_EQ(Setting("app_brand_name"), "Sebelum");
  EXPECT_EQ(Setting("app_logo_url"), logo);
  EXPECT_EQ(BrandingFiles(), files);
  EXPECT_EQ(Public()["data"]["brand_name"], "Sebelum");
}

TEST_F(BrandingTest, TheInstitutionProfileDropsTheKeptRecord) {
  Public();  // the record is kept now
  ASSERT_EQ(
      Admin().PutMultipart("/api/admin/master/institution", {{"name", "SMA Pindah"}, {"city", "Tasikmalaya"}}).status,
      200);
  auto pub = Public()["data"];
  EXPECT_EQ(pub["school_name"], "SMA Pindah");
  EXPECT_EQ(pub["school_city"], "Tasikmalaya");
}

TEST_F(BrandingTest, ASettingsChangeShowsInThePublicRecord) {
  Public();  // the record is kept now
  ASSERT_EQ(Admin().Put("/api/admin/master/settings", {{"app_brand_tagline", "Ujian tanpa kertas"}}).status, 200);
  EXPECT_EQ(Public()["data"]["brand_tagline"], "Ujian tanpa kertas");
}

TEST_F(BrandingTest, SavingNeedsTheSettingsPrivilege) {
  auto guru = Client(Token(MakeUser("Guru Branding", "guru.branding@sekolah.local", "guru"), "guru"));
  Query(
      "INSERT INTO md_role_permissions (role, config) VALUES ('guru', '{\"settings\": false}') "
      "ON CONFLICT (role) DO UPDATE SET config = EXCLUDED.config");
  auto res = guru.PostMultipart("/api/admin/master/branding", {{"brand_name", "Guru"}});
  EXPECT_EQ(res.status, 403) << res.body;
  EXPECT_NE(Setting("app_brand_name"), "Guru");
  EXPECT_EQ(guru.Get("/api/admin/master/branding").status, 200);  // reading stays open to staff

  Query("UPDATE md_role_permissions SET config = '{\"settings\": true}' WHERE role = 'guru'");
  EXPECT_EQ(guru.PostMultipart("/api/admin/master/branding", {{"brand_name", "Guru"}}).status, 200);
  EXPECT_EQ(Setting("app_brand_name"), "Guru");
}

}  // namespace
