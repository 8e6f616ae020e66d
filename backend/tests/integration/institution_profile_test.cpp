// The school profile: reading, saving, the three pictures and their files.

#include "tests/integration/people_fixture.h"

namespace {

using namespace peopletest;
namespace fs = std::filesystem;

// The server starts once per suite, so database rows and uploaded files carry over between tests.
// Each test sets with Query the state it relies on.
class InstitutionTest : public PeopleTest {
 protected:
  static void SetUpTestSuite() { StartServer(); }
  static void TearDownTestSuite() { StopServer(); }

  // Name, npsn and city are always sent, and any extra fields follow them. Every other text column
  // is absent from the form, and the save test shows that an absent text is stored as empty.
  static std::vector<testsupport::MultipartField> Form(std::vector<testsupport::MultipartField> extra = {}) {
    std::vector<testsupport::MultipartField> f = {
        {"name", "SMA Negeri 1 Contoh"}, {"npsn", "20100001"}, {"city", "Bandung"}};
    for (auto& e : extra) f.push_back(std::move(e));
    return f;
  }
  static json Profile() {
    auto res = Admin().Get("/api/admin/master/institution");
    EXPECT_EQ(res.status, 200) << res.body;
    return res.Json()["data"];
  }
  // Maps a public URL onto the server's work directory by dropping its first character, so the URL
  // must start with a slash.
  static fs::path FileOf(const std::string& url) { return Work() / url.substr(1); }
};

// After every row is deleted, a read must insert and return a default row. ordered_json keeps the
// key order so it can be compared. The second read returns the same id and the count stays at 1,
// so the default is made once, not on each read.
TEST_F(InstitutionTest, EmptyTableGetsTheDefaultRowOnce) {
  Query("DELETE FROM institutions");
  auto res = Admin().Get("/api/admin/master/institution");
  ASSERT_EQ(res.status, 200) << res.body;
  auto body = nlohmann::ordered_json::parse(res.body);
  EXPECT_EQ(body["status"], "success");
  EXPECT_EQ(body["message"], "Profil institusi dimuat");
  const auto& d = body["data"];
  EXPECT_EQ(d["name"], "CBT-Quvela");
  EXPECT_EQ(d["leader_title"], "Kepala Sekolah");
  EXPECT_EQ(d["header"], "{}");
  EXPECT_EQ(d["logo_path"], "");
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "npsn", "address", "city", "postal_code", "contact", "email",
                                            "website", "leader_title", "leader_name", "leader_nip", "signature_path",
                                            "logo_path", "left_logo_path", "header", "updated_at"}));
  EXPECT_EQ(Profile()["id"], d["id"]);
  EXPECT_EQ(One("SELECT count(*) FROM institutions"), "1");
}

// A save rewrites each text column from the form, so address becomes empty and an empty header
// becomes "{}". The logo path set beforehand survives because the form has no logo field and no
// delete switch.
TEST_F(InstitutionTest, SaveWritesEveryTextAndKeepsPictures) {
  Query("UPDATE institutions SET logo_path = '/uploads/images/institutions/keep.png', address = 'Jl. Lama'");
  auto res = Admin().PutMultipart("/api/admin/master/institution", Form({{"header", ""}}));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json(), (json{{"status", "success"}, {"message", "Profil institusi berhasil disimpan"}}));
  auto p = Profile();
  EXPECT_EQ(p["name"], "SMA Negeri 1 Contoh");
  EXPECT_EQ(p["address"], "");  // left out of the form
  EXPECT_EQ(p["header"], "{}");
  EXPECT_EQ(p["logo_path"], "/uploads/images/institutions/keep.png");

  // The header is stored and returned as the exact text sent, not re-serialised.
  const std::string header = R"({"position":"both","width":80,"separator":"double","lines":[{"text":"X"}]})";
  ASSERT_EQ(Admin().PutMultipart("/api/admin/master/institution", Form({{"header", header}})).status, 200);
  EXPECT_EQ(Profile()["header"], header);

  // A url-encoded form binds the same fields.
  res = Admin().Request("PUT", "/api/admin/master/institution", "name=Sekolah+Baru&city=Garut",
                        {{"Content-Type", "application/x-www-form-urlencoded"}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(Profile()["city"], "Garut");
}

TEST_F(InstitutionTest, NameIsRequired) {
  auto res = Admin().PutMultipart("/api/admin/master/institution", {{"city", "Bogor"}});
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Json(), (json{{"status", "fail"}, {"message", "Nama wajib diisi"}}));
}

// A stored name is a per-field prefix, 36 characters and the extension. With the logo prefix, that
// is the prefix length plus 36 plus 4 for ".png". The extension comes out lower case even though
// the upload was named "Logo Sekolah.PNG".
TEST_F(InstitutionTest, PicturesAreStoredReplacedAndRemoved) {
  auto res =
      Admin().PutMultipart("/api/admin/master/institution", Form({{"logo", Png(), "Logo Sekolah.PNG", "image/png"},
                                                                  {"left_logo", Jpeg(), "dinas.jpg", "image/jpeg"},
                                                                  {"signature", Png(), "ttd.png", "image/png"}}));
  ASSERT_EQ(res.status, 200) << res.body;
  auto p = Profile();
  const std::string logo = p["logo_path"], left = p["left_logo_path"], sig = p["signature_path"];
  EXPECT_EQ(logo.rfind("/uploads/images/institutions/logo_", 0), 0u) << logo;
  EXPECT_EQ(logo.size(), std::string("/uploads/images/institutions/logo_").size() + 36 + 4);
  EXPECT_EQ(logo.substr(logo.size() - 4), ".png");
  EXPECT_EQ(left.rfind("/uploads/images/institutions/left_", 0), 0u) << left;
  EXPECT_EQ(sig.rfind("/uploads/images/institutions/signature_", 0), 0u) << sig;
  // The file on disk holds exactly the uploaded bytes and is served back at its URL.
  EXPECT_EQ(ReadAll(FileOf(logo)), Png());
  EXPECT_EQ(Admin().Get(logo).status, 200);

  // Replacing the left logo removes the earlier file.
  ASSERT_EQ(Admin()
                .PutMultipart("/api/admin/master/institution", Form({{"left_logo", Png(), "baru.png", "image/png"}}))
                .status,
            200);
  const std::string left2 = Profile()["left_logo_path"];
  EXPECT_NE(left2, left);
  EXPECT_FALSE(fs::exists(FileOf(left)));
  EXPECT_TRUE(fs::exists(FileOf(left2)));

  // A new file wins over the delete switch; only "1" deletes.
  ASSERT_EQ(Admin()
                .PutMultipart(
                    "/api/admin/master/institution",
                    Form({{"logo", Png(), "l.png", "image/png"}, {"delete_logo", "1"}, {"delete_signature", "true"}}))
                .status,
            200);
  // The new logo replaces the old one and removes its file even though delete_logo is "1".
  // delete_signature is "true", which is not "1", so the signature is kept.
  p = Profile();
  EXPECT_NE(p["logo_path"], "");
  EXPECT_NE(p["logo_path"], logo);
  EXPECT_FALSE(fs::exists(FileOf(logo)));
  EXPECT_EQ(p["signature_path"], sig);

  // With "1" the path is cleared and the file is removed.
  ASSERT_EQ(Admin().PutMultipart("/api/admin/master/institution", Form({{"delete_signature", "1"}})).status, 200);
  EXPECT_EQ(Profile()["signature_path"], "");
  EXPECT_FALSE(fs::exists(FileOf(sig)));
}

// Three refusals: an svg name, a png name whose bytes are HTML, and a name with no extension
// holding real PNG bytes. Each request also carries a valid left logo and a new name, yet the 400
// leaves the profile as it was.
TEST_F(InstitutionTest, RefusedPictureChangesNothing) {
  auto before = Profile();
  std::vector<std::pair<std::string, std::string>> bad = {
      {"logo.svg", "<svg xmlns='http://www.w3.org/2000/svg' onload='alert(1)'/>"},
      {"logo.png", "<html><script>alert(1)</script></html>"},
      {"logo", Png()},
  };
  for (const auto& [name, data] : bad) {
    auto res = Admin().PutMultipart(
        "/api/admin/master/institution",
        {{"name", "Diubah"}, {"left_logo", Png(), "ok.png", "image/png"}, {"logo", data, name, "image/svg+xml"}});
    EXPECT_EQ(res.status, 400) << name;
    EXPECT_EQ(res.Json(), (json{{"status", "fail"}, {"message", "Format file tidak didukung (jpg, jpeg, png, webp)"}}))
        << name;
  }
  // One byte over 5 MiB.
  auto res = Admin().PutMultipart("/api/admin/master/institution",
                                  {{"name", "Diubah"}, {"logo", Png(5 * 1024 * 1024 + 1), "big.png", "image/png"}});
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Json()["message"], "Ukuran file maksimal 5MB");
  EXPECT_EQ(Profile(), before);
  // Nothing was written to the folder by the refused requests.
  std::size_t files = 0;
  // Only regular files are counted. They must equal the non-empty paths held before, so the
  // refused requests left no file behind.
  if (fs::exists(Work() / "uploads/images/institutions"))
    for (const auto& e : fs::directory_iterator(Work() / "uploads/images/institutions")) files += e.is_regular_file();
  std::size_t referenced = 0;
  for (const char* k : {"logo_path", "left_logo_path", "signature_path"}) referenced += before[k] != "";
  EXPECT_EQ(files, referenced);
}

// The old paths climb out of the pictures folder with "..", and the signature path has no leading
// slash. Deleting or replacing them clears the columns but leaves these files untouched.
TEST_F(InstitutionTest, OldPathOutsideTheFolderIsNeverRemoved) {
  WriteAll(Work() / "keep.txt", "precious");
  WriteAll(Work() / "uploads/avatars/someone.png", Png());
  Query(
      "UPDATE institutions SET left_logo_path = '/../keep.txt', "
      "logo_path = '/uploads/images/institutions/../../avatars/someone.png', signature_path = 'keep.txt'");
  auto res = Admin().PutMultipart(
      "/api/admin/master/institution",
      Form({{"delete_left_logo", "1"}, {"delete_signature", "1"}, {"logo", Png(), "x.png", "image/png"}}));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(ReadAll(Work() / "keep.txt"), "precious");
  EXPECT_TRUE(fs::exists(Work() / "uploads/avatars/someone.png"));
  EXPECT_EQ(Profile()["left_logo_path"], "");
}

// A teacher's token may read the profile, while a request with no token gets 401.
TEST_F(InstitutionTest, EveryStaffRoleMayRead) {
  const auto guru = MakeUser("Guru Profil", "guru.profil@sekolah.id", "guru");
  EXPECT_EQ(Client(Token(guru, "guru")).Get("/api/admin/master/institution").status, 200);
  EXPECT_EQ(testsupport::HttpClient(server_->base_url()).Get("/api/admin/master/institution").status, 401);
}

}  // namespace
