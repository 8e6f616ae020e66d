// Deleting, duplicating and copying questions with their media files on disk,
// and the media uploads.

#include <regex>

#include "tests/integration/bank_fixture.h"

namespace {

using namespace banktest;
namespace fs = std::filesystem;

// Media tests against the bank server, started once for the suite. The helpers insert questions
// straight into the database and read a bank's counter.
class QuestionMediaTest : public BankTest {
 protected:
  static void SetUpTestSuite() { StartBankServer(); }
  static void TearDownTestSuite() { StopServer(); }

  // The path is relative, with no leading slash: joined to Work() it is the folder on disk, and
  // with a "/" in front it is the address used in question content.
  static std::string Folder(std::uint64_t bank) { return "uploads/banks/" + S(bank) + "/media/"; }
  // The row is written by SQL with the text pasted in, so content and audio must hold no single
  // quote; the new id is read from RETURNING.
  static std::uint64_t Question(std::uint64_t bank, const std::string& content, const std::string& audio = "") {
    return std::stoull(One("INSERT INTO questions (bank_id, type, content, audio_path, weight) VALUES (" + S(bank) +
                           ", 'multiple_choice', '" + content + "', '" + audio + "', 1) RETURNING id"));
  }
  static std::string Total(std::uint64_t bank) {
    return One("SELECT total_questions FROM question_banks WHERE id = " + S(bank));
  }
};

// q99 lives in bank b, so only q5 and q6 are removed from bank a.
TEST_F(QuestionMediaTest, BulkDeleteKeepsToTheBank) {
  const auto a = CreateBank("qm-a"), b = CreateBank("qm-b");
  const auto q5 = Question(a, "lima"), q6 = Question(a, "enam"), q99 = Question(b, "lain");
  // The counter is set below the number of rows removed: 1 minus 2 deletions would be -1, and the
  // check expects 0.
  Query("UPDATE question_banks SET total_questions = 1 WHERE id = " + S(a));
  auto res = Owner().Post("/api/admin/banks/" + S(a) + "/questions/bulk-delete", {{"question_ids", {q5, q6, q99}}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(
      res.Json(),
      (json{{"status", "success"}, {"message", "2 butir soal berhasil dihapus"}, {"data", {{"deleted_count", 2}}}}));
  EXPECT_EQ(Total(a), "0");
  EXPECT_EQ(One("SELECT count(*) FROM questions WHERE id = " + S(q99)), "1");
  // Ids from another bank are ignored instead of refused, giving a count of 0.
  res = Owner().Post("/api/admin/banks/" + S(a) + "/questions/bulk-delete", {{"question_ids", {q99}}});
  EXPECT_EQ(res.Json()["message"], "0 butir soal berhasil dihapus");
  EXPECT_EQ(
      Owner().Post("/api/admin/banks/" + S(a) + "/questions/bulk-delete", {{"question_ids", json::array()}}).status,
      400);
  EXPECT_EQ(Stranger().Post("/api/admin/banks/" + S(b) + "/questions/bulk-delete", {{"question_ids", {q99}}}).status,
            403);
  // Deleting an id that does not exist still answers 200.
  res = Owner().Delete("/api/admin/banks/questions/999999");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Json()["message"], "Question deleted");
}

// A media file is removed only once no question in the bank refers to it, and only inside that
// bank's own media folder.
TEST_F(QuestionMediaTest, FilesGoOnlyWithTheirLastHolder) {
  const auto a = CreateBank("qm-files"), other = CreateBank("qm-other");
  const fs::path work = Work();
  const std::string fa = Folder(a), fo = Folder(other);
  // Files go in the bank's folder, another bank's folder, the student photo folder and the work
  // root.
  for (const std::string& f : {fa + "shared.png", fa + "audio.mp3", fa + "bare.mp3", fo + "b.png",
                               std::string("uploads/photos/students/s.jpg"), std::string(".env")}) {
    WriteAll(work / f, "x");
  }
  fs::create_directories(work / "outside");
  WriteAll(work / "outside/secret.png", "x");
  // A link inside the bank folder points outside it; a path through it must not reach
  // outside/secret.png.
  fs::create_symlink(work / "outside", work / fa / "link");

  // The content names a shared file, another bank's file, a student photo, a ../ path to the root
  // file, a path through the link and a full https address. The audio path has a leading slash.
  const auto q = Question(a,
                          "<img src=\"/" + fa + "shared.png\"><img src=\"/" + fo +
                              "b.png\"><img src=\"/uploads/photos/students/s.jpg\"><img src=\"/uploads/../.env\">"
                              "<img src=\"/" +
                              fa + "link/secret.png\"><img src=\"https://x.id/" + fa + "bare.mp3\">",
                          "/" + fa + "audio.mp3");
  const auto bare = Question(a, "audio tanpa garis miring", fa + "bare.mp3");
  Query("INSERT INTO question_options (question_id, option_text) VALUES (" + S(q) + ", 'a'), (" + S(q) + ", 'b')");
  // Set by hand to match the two questions inserted by SQL.
  Query("UPDATE question_banks SET total_questions = 2 WHERE id = " + S(a));

  // The duplicate shares the files and its options.
  auto res = Owner().Post("/api/admin/banks/questions/" + S(q) + "/duplicate", json::object());
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["message"], "Soal berhasil diduplikasi");
  const auto copy = res.Json()["data"]["id"].get<std::uint64_t>();
  // The answer leaves options out, but the copy's options are stored in the same order.
  EXPECT_FALSE(res.Json()["data"].contains("options"));
  EXPECT_EQ(Total(a), "3");
  EXPECT_EQ(One("SELECT string_agg(option_text, ',' ORDER BY id) FROM question_options WHERE question_id = " + S(copy)),
            "a,b");

  // Deleting the original lowers the counter from 3 to 2.
  ASSERT_EQ(Owner().Delete("/api/admin/banks/questions/" + S(q)).status, 200);
  EXPECT_EQ(Total(a), "2");
  EXPECT_TRUE(fs::exists(work / fa / "shared.png"));  // the copy still shows it
  EXPECT_TRUE(fs::exists(work / fa / "audio.mp3"));
  // Deleting the last holder removes the bank's own files.
  ASSERT_EQ(Owner().Delete("/api/admin/banks/questions/" + S(copy)).status, 200);
  EXPECT_FALSE(fs::exists(work / fa / "shared.png"));
  EXPECT_FALSE(fs::exists(work / fa / "audio.mp3"));
  // Files outside the bank folder, files behind the link and files still held all survive.
  for (const std::string& kept : {fo + "b.png", std::string("uploads/photos/students/s.jpg"), std::string(".env"),
                                  std::string("outside/secret.png"), fa + "bare.mp3"}) {
    EXPECT_TRUE(fs::exists(work / kept)) << kept;
  }
  ASSERT_EQ(Owner().Delete("/api/admin/banks/questions/" + S(bare)).status, 200);
  EXPECT_TRUE(fs::exists(work / fa / "bare.mp3"));  // named without the leading "/"
  EXPECT_EQ(Total(a), "0");
}

// Duplicating keeps the passage but turns a weight of 0 into 1.00 and drops the image path, so the
// row reads "1.00" followed by the passage id.
TEST_F(QuestionMediaTest, DuplicateAndCopy) {
  const auto a = CreateBank("qm-src"), target = CreateBank("qm-dst"), foreign = CreateBank("qm-x", {}, stranger_);
  const auto passage =
      One("INSERT INTO question_passages (bank_id, content) VALUES (" + S(a) + ", 'wacana') RETURNING id");
  const auto q1 = Question(a, "satu"), q2 = Question(a, "dua"), q3 = Question(a, "tiga");
  Query("UPDATE questions SET passage_id = " + passage + ", weight = 0, image_path = '/x.png' WHERE id = " + S(q1));
  Query("INSERT INTO question_options (question_id, option_text, is_correct) VALUES (" + S(q1) + ", 'k', true)");

  auto res = Owner().Post("/api/admin/banks/questions/" + S(q1) + "/duplicate", json::object());
  ASSERT_EQ(res.status, 200);
  const auto dup = S(res.Json()["data"]["id"].get<std::uint64_t>());
  EXPECT_EQ(One("SELECT weight::text || passage_id::text || coalesce(image_path, '') FROM questions WHERE id = " + dup),
            "1.00" + passage);
  res = Owner().Post("/api/admin/banks/questions/999999/duplicate", json::object());
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.Json()["message"], "Soal tidak ditemukan");

  const std::string before = One("SELECT count(*) FROM questions WHERE bank_id = " + S(a));
  // Three real ids and a missing one: three copies are made, none keeps a passage, and q1's single
  // option is the only option copied.
  res = Owner().Post("/api/admin/banks/" + S(a) + "/questions/bulk-copy",
                     {{"target_bank_id", target}, {"question_ids", {q1, q2, q3, 999999}}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["message"], "3 butir soal berhasil disalin ke bank tujuan");
  EXPECT_EQ(res.Json()["data"]["copied_count"], 3);
  EXPECT_EQ(Total(target), "3");
  EXPECT_EQ(One("SELECT count(*) FROM questions WHERE bank_id = " + S(target) + " AND passage_id IS NULL"), "3");
  EXPECT_EQ(One("SELECT count(*) FROM question_options o JOIN questions q ON q.id = o.question_id WHERE q.bank_id = " +
                S(target)),
            "1");
  // Copying leaves the source bank's rows as they were.
  EXPECT_EQ(One("SELECT count(*) FROM questions WHERE bank_id = " + S(a)), before);

  // A missing target bank gives 500 with the lookup error. A target owned by the stranger gives
  // 403 and receives nothing.
  res = Owner().Post("/api/admin/banks/" + S(a) + "/questions/bulk-copy",
                     {{"target_bank_id", 999999}, {"question_ids", {q1}}});
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.Json()["message"], "record not found");
  res = Owner().Post("/api/admin/banks/" + S(a) + "/questions/bulk-copy",
                     {{"target_bank_id", foreign}, {"question_ids", {q1}}});
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(One("SELECT count(*) FROM questions WHERE bank_id = " + S(foreign)), "0");
}

// Uploads are judged by content and extension, and a matching declared type is not enough.
// Accepted files get a generated name in the bank's media folder and are served back with a
// sandbox policy.
TEST_F(QuestionMediaTest, Uploads) {
  const auto bank = CreateBank("qm-up");
  const auto foreign = CreateBank("qm-up-x", {}, stranger_);
  // Pads the given head with 'z' up to size bytes.
  auto bytes = [](std::string head, std::size_t size) {
    head.resize(size, 'z');
    return head;
  };
  const std::string png = bytes(std::string("\x89PNG\r\n\x1a\n", 8), 64);
  // The length is passed because the literal holds zero bytes that would otherwise end it. The
  // literal is split so that the hex escape does not take in the 'f' that follows.
  const std::string mp4 = bytes(std::string("\0\0\0\x18"
                                            "ftypisom",
                                            12),
                                64);
  // There is no zero byte here, so the plain literal is enough.
  const std::string mp3 = bytes("ID3\x03", 64);
  struct Case {
    const char* name;
    std::string path;
    testsupport::MultipartField field;
    long status;
    std::string message;  // or the start of the location
  };
  const std::string img = "/api/admin/banks/" + S(bank) + "/questions/upload-image";
  const std::string aud = "/api/admin/banks/" + S(bank) + "/questions/upload-audio";
  // Image locations start with a slash and cbt_manual_; the audio cases expect a location that
  // starts with "uploads/" and has no slash.
  const std::string loc = "/uploads/banks/" + S(bank) + "/media/cbt_manual_";
  const std::string refused = "Format file tidak didukung (jpg, jpeg, png, webp, gif, mp4, webm)";
  // Content decides: HTML or SVG bytes named .png are refused, and so is a PNG without an
  // extension. The size case is 5 * 1024 * 1024 + 1 = 5242881 bytes, one past the limit. The field
  // must be named file for pictures and audio for sound. A foreign bank and a missing bank get the
  // same 403, and a "+" before the id reaches the same bank. The m4a case reuses the mp4 bytes,
  // while a flac name is refused even with MP3 bytes.
  const std::vector<Case> cases = {
      {"png", img, {"file", png, "Foto.PNG", "image/png"}, 200, loc},
      {"jpeg", img, {"file", bytes("\xFF\xD8\xFF\xE0", 64), "a.jpeg", "image/jpeg"}, 200, loc},
      {"webp", img, {"file", bytes(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), 64), "a.webp", "image/webp"}, 200, loc},
      {"gif", img, {"file", bytes("GIF89a", 64), "a.gif", "image/gif"}, 200, loc},
      {"mp4", img, {"file", mp4, "v.mp4", "video/mp4"}, 200, loc},
      {"webm", img, {"file", bytes("\x1A\x45\xDF\xA3", 64), "v.webm", "video/webm"}, 200, loc},
      {"html named png", img, {"file", bytes("<html><script>", 64), "x.png", "image/png"}, 400, refused},
      {"svg named png", img, {"file", bytes("<svg onload=alert(1)>", 64), "x.png", "image/png"}, 400, refused},
      {"svg", img, {"file", bytes("<svg>", 64), "x.svg", "image/svg+xml"}, 400, refused},
      {"png without extension", img, {"file", png, "gambar", "image/png"}, 400, refused},
      {"picture over 5 MiB",
       img,
       {"file", bytes(png, 5 * 1024 * 1024 + 1), "a.png", "image/png"},
       400,
       "Ukuran file maksimal 5MB"},
      {"no file field", img, {"other", png, "a.png", "image/png"}, 400, "File gambar wajib diunggah"},
      {"another teacher's bank",
       "/api/admin/banks/" + S(foreign) + "/questions/upload-image",
       {"file", png, "a.png", "image/png"},
       403,
       "Anda tidak memiliki akses ke bank soal ini"},
      {"a bank that does not exist",
       "/api/admin/banks/999999/questions/upload-image",
       {"file", png, "a.png", "image/png"},
       403,
       "Anda tidak memiliki akses ke bank soal ini"},
      {"plus sign",
       "/api/admin/banks/+" + S(bank) + "/questions/upload-image",
       {"file", png, "a.png", "image/png"},
       200,
       loc},
      {"mp3", aud, {"audio", mp3, "Lagu.MP3", "audio/mpeg"}, 200, "uploads/banks/" + S(bank) + "/media/cbt_audio_"},
      {"wav",
       aud,
       {"audio", bytes(std::string("RIFF\x10\0\0\0WAVEfmt ", 16), 64), "a.wav", "audio/wav"},
       200,
       "uploads/banks/"},
      {"ogg", aud, {"audio", bytes("OggS", 64), "a.ogg", "audio/ogg"}, 200, "uploads/banks/"},
      {"m4a", aud, {"audio", mp4, "a.m4a", "audio/mp4"}, 200, "uploads/banks/"},
      {"flac",
       aud,
       {"audio", mp3, "voice.flac", "audio/flac"},
       400,
       "Format audio tidak didukung (hanya mp3, wav, ogg, m4a)"},
      {"html named mp3",
       aud,
       {"audio", bytes("<html>", 64), "x.mp3", "audio/mpeg"},
       400,
       "Format audio tidak didukung (hanya mp3, wav, ogg, m4a)"},
      {"no audio field", aud, {"file", mp3, "a.mp3", "audio/mpeg"}, 400, "File audio wajib diunggah"},
  };
  // The name is cbt_manual_ or cbt_audio_, then a version-4 UUID in lowercase hex, then a
  // lowercase extension, so "Foto.PNG" must come back with a lowercase one.
  const std::regex name(
      R"(.*/cbt_(manual|audio)_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.[a-z0-9]+)");
  for (const auto& c : cases) {
    auto res = Owner().PostMultipart(c.path, {c.field});
    EXPECT_EQ(res.status, c.status) << c.name << " " << res.body;
    // For refusals only the message is compared.
    if (c.status != 200) {
      EXPECT_EQ(res.Json()["message"], c.message) << c.name;
      continue;
    }
    const json body = res.Json();
    // A success answers with the location alone.
    ASSERT_EQ(body.size(), 1u) << c.name;
    const std::string location = body["location"];
    // rfind from position 0 tests that the location starts with the expected prefix.
    EXPECT_EQ(location.rfind(c.message, 0), 0u) << c.name << " " << location;
    EXPECT_TRUE(std::regex_match(location, name)) << c.name << " " << location;
    // The leading slash is dropped so the path joins under the work folder, and the stored bytes
    // must equal the sent ones.
    EXPECT_EQ(ReadAll(Work() / (location[0] == '/' ? location.substr(1) : location)), c.field.data) << c.name;
    // Served as a file that cannot act as a page of the site.
    auto served = Client("").Get(location[0] == '/' ? location : "/" + location);
    EXPECT_EQ(served.status, 200) << c.name;
    // The file is fetched with an empty token and must carry the sandbox policy.
    EXPECT_EQ(served.headers["content-security-policy"], "sandbox") << c.name;
  }
  // The refused uploads to the foreign bank and the missing bank created no folder.
  EXPECT_FALSE(fs::exists(Work() / ("uploads/banks/" + S(foreign))));
  EXPECT_FALSE(fs::exists(Work() / "uploads/banks/999999"));
}

}  // namespace
