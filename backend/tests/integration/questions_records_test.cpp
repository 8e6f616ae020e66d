// Questions through the running server: the stored layout of the nine types,
// the normalisers and clamps, the bank counter under parallel creates, option
// ids kept across edits, passages of the bank only, cleaned HTML and media
// addresses, and passage deletion.

#include <future>
#include <set>

#include "tests/integration/bank_fixture.h"

namespace {

using namespace banktest;

// Question record tests on the bank server. bank_ is created once and shared by the tests that
// post to it, while the other tests make their own banks to keep counts and lists apart.
class QuestionsTest : public BankTest {
 protected:
  static void SetUpTestSuite() {
    StartBankServer();
    bank_ = CreateBank("soal");
  }
  static void TearDownTestSuite() { StopServer(); }

  // "text|pair|correct|score" per stored option, in id order.
  static std::vector<std::string> OptionRows(std::uint64_t question) {
    std::vector<std::string> out;
    // Options gives stored rows in id order as id, text, pair, correct and score.
    // as<std::string>("") reads a null as empty, so "a||1|0.00" is text a, no pair, correct, score
    // 0.
    for (const auto& r : Options(question)) {
      out.push_back(r[1].as<std::string>("") + "|" + r[2].as<std::string>("") + "|" + (r[3].as<bool>() ? "1" : "0") +
                    "|" + r[4].as<std::string>());
    }
    return out;
  }
  // The same rows, keeping only the ids, in the same order.
  static std::vector<std::uint64_t> OptionIds(std::uint64_t question) {
    std::vector<std::uint64_t> out;
    for (const auto& r : Options(question)) out.push_back(r[0].as<std::uint64_t>());
    return out;
  }

  static std::uint64_t bank_;
};
std::uint64_t QuestionsTest::bank_ = 0;

// Builds an option with the field names the create and update bodies use; pair and score default
// to empty and 0.
json Opt(const std::string& text, const std::string& pair = "", bool correct = false, double score = 0) {
  return {{"text", text}, {"pair", pair}, {"is_correct", correct}, {"score", score}};
}

// Each case posts one body and reads back how it was stored. For true/false and agree/disagree,
// correctness follows the pair label and not is_correct: "Benar", "benar" and "true" are correct
// and "Salah" is not, while "Setuju" is correct and "Tidak Setuju" is not, even when sent as
// correct. The fields option_text and pair_text are also read, and trimmed.
TEST_F(QuestionsTest, StoredLayoutOfEachType) {
  struct Case {
    const char* name;
    json body;
    std::string type, difficulty, weight, content, answer_key, explanation;
    std::vector<std::string> options;
  };
  // Traces: "  PG_Kompleks " is trimmed and matched without regard to case to
  // complex_multiple_choice, and correct_options "0" and "3" mark a and d. HOTS gives sulit, LOTS
  // gives mudah, and MOTS or an unknown level gives sedang. A weight of 1500 is stored as 999.00,
  // -2 as 1.00 and 2.5 as 2.50. An empty key, or "01", which matches no index, leaves the first
  // option correct. Missing or blank content becomes the default text, while the explanation keeps
  // its spaces.
  const std::vector<Case> cases = {
      {"pg kompleks in capitals",
       {{"type", "  PG_Kompleks "},
        {"difficulty_level", "HOTS"},
        {"content", "  <p>A</p> "},
        {"correct_options", {"0", "3"}},
        {"options", {Opt("a"), Opt("b"), Opt("c"), Opt("d")}}},
       "complex_multiple_choice",
       "sulit",
       "1.00",
       "<p>A</p>",
       "[]",
       "<null>",
       {"a||1|0.00", "b||0|0.00", "c||0|0.00", "d||1|0.00"}},
      {"complex without keys has none correct",
       {{"type", "complex"}, {"correct_options", json::array()}, {"options", {Opt("a"), Opt("b")}}},
       "complex_multiple_choice",
       "sedang",
       "1.00",
       "Pertanyaan",
       "[]",
       "<null>",
       {"a||0|0.00", "b||0|0.00"}},
      {"pg kompleks with a blank is multiple choice",
       {{"type", "pg kompleks"},
        {"difficulty_level", "LOTS"},
        {"weight", 1500},
        {"correct_option_index", "2"},
        {"options", {Opt("a", "", true), Opt("b"), Opt("c"), Opt("d")}}},
       "multiple_choice",
       "mudah",
       "999.00",
       "Pertanyaan",
       "[]",
       "<null>",
       {"a||1|0.00", "b||0|0.00", "c||1|0.00", "d||0|0.00"}},
      {"multiple choice without key takes the first",
       {{"type", "pg"},
        {"difficulty_level", "MOTS"},
        {"weight", -2},
        {"correct_option_index", ""},
        {"options", {Opt("a"), Opt("b"), Opt("c")}}},
       "multiple_choice",
       "sedang",
       "1.00",
       "Pertanyaan",
       "[]",
       "<null>",
       {"a||1|0.00", "b||0|0.00", "c||0|0.00"}},
      {"multiple choice index with a leading zero matches nothing",
       {{"type", "multiple_choice"}, {"correct_option_index", "01"}, {"options", {Opt("a"), Opt("b")}}},
       "multiple_choice",
       "sedang",
       "1.00",
       "Pertanyaan",
       "[]",
       "<null>",
       {"a||1|0.00", "b||0|0.00"}},
      {"multiple choice without options stores none",
       {{"type", "choice"}, {"weight", 2.5}},
       "multiple_choice",
       "sedang",
       "2.50",
       "Pertanyaan",
       "[]",
       "<null>",
       {}},
      {"true false labels",
       {{"type", "BS"},
        {"options", {Opt("s1", "Benar"), Opt("s2", "Salah", true), Opt("s3", "benar", true), Opt("s4", "true")}}},
       "true_false",
       "sedang",
       "1.00",
       "Pertanyaan",
       "[]",
       "<null>",
       {"s1|Benar|1|0.00", "s2|Salah|0|0.00", "s3|benar|1|0.00", "s4|true|1|0.00"}},
      {"agree disagree labels",
       {{"type", "setuju_tidak"},
        {"options",
         {json{{"option_text", " Saya setuju "}, {"pair_text", "Setuju"}}, Opt("t2", "Tidak Setuju", true)}}},
       "agree_disagree",
       "sedang",
       "1.00",
       "Pertanyaan",
       "[]",
       "<null>",
       {"Saya setuju|Setuju|1|0.00", "t2|Tidak Setuju|0|0.00"}},
      {"weighted never correct, scores clamped",
       {{"type", "weighted"}, {"options", {Opt("a", "", true, 2500), Opt("b", "", false, -5), Opt("c", "", false, 3)}}},
       "weighted_choice",
       "sedang",
       "1.00",
       "Pertanyaan",
       "[]",
       "<null>",
       {"a||0|999.00", "b||0|-5.00", "c||0|3.00"}},
      {"sorting always correct",
       {{"type", "mengurutkan"}, {"options", {Opt("pertama", "", false), Opt("kedua"), Opt("ketiga")}}},
       "sorting",
       "sedang",
       "1.00",
       "Pertanyaan",
       "[]",
       "<null>",
       {"pertama||1|0.00", "kedua||1|0.00", "ketiga||1|0.00"}},
      {"matching premises and distractors",
       {{"type", "jodoh"}, {"options", {Opt("Ibu kota", "Jakarta"), Opt("-", "Bandung", true), Opt("Kosong", "")}}},
       "matching",
       "sedang",
       "1.00",
       "Pertanyaan",
       "[]",
       "<null>",
       {"Ibu kota|Jakarta|1|0.00", "|Bandung|0|0.00", "Kosong||1|0.00"}},
      {"short answer keys read as the Word import reads them: no empty answer",
       {{"type", "isian"}, {"short_answer_key", " Jakarta , DKI,,Batavia"}, {"options", {Opt("ignored")}}},
       "short_answer",
       "sedang",
       "1.00",
       "Pertanyaan",
       "[\"Jakarta\", \"DKI\", \"Batavia\"]",
       "<null>",
       {}},
      {"a short answer key with a decimal comma and a semicolon",
       {{"type", "isian"}, {"short_answer_key", "3,14;"}},
       "short_answer",
       "sedang",
       "1.00",
       "Pertanyaan",
       "[\"3,14\"]",
       "<null>",
       {}},
      {"a short answer key that is one decimal number",
       {{"type", "isian"}, {"short_answer_key", "2,5"}},
       "short_answer",
       "sedang",
       "1.00",
       "Pertanyaan",
       "[\"2,5\"]",
       "<null>",
       {}},
      {"short answer without key",
       {{"type", "short_answer"}, {"short_answer_key", ""}},
       "short_answer",
       "sedang",
       "1.00",
       "Pertanyaan",
       "[]",
       "<null>",
       {}},
      {"essay rubric from the key",
       {{"type", "Uraian"},
        {"explanation", ""},
        {"short_answer_key", "Rubrik: sebut 3 hal"},
        {"options", {Opt("ignored")}}},
       "essay",
       "sedang",
       "1.00",
       "Pertanyaan",
       "[]",
       "Rubrik: sebut 3 hal",
       {}},
      {"unknown type and level",
       {{"type", "apa saja"}, {"difficulty_level", "ekstrem"}, {"content", "   "}, {"explanation", " tetap "}},
       "multiple_choice",
       "sedang",
       "1.00",
       "Pertanyaan",
       "[]",
       " tetap ",
       {}},
  };
  // Each create must answer 201 with no options in its data. In the expectations, weighted rows
  // are never correct, and a score of 2500 is stored as 999.00 while -5 stays. Sorting rows are
  // all correct. In matching, a text of "-" is stored empty and that row is not marked correct.
  for (const auto& c : cases) {
    auto res = Admin().Post("/api/admin/banks/" + S(bank_) + "/questions", c.body);
    ASSERT_EQ(res.status, 201) << c.name << " " << res.body;
    EXPECT_EQ(res.Json()["message"], "Question created");
    EXPECT_FALSE(res.Json()["data"].contains("options")) << c.name;
    const std::string id = S(res.Json()["data"]["id"].get<std::uint64_t>());
    // Values are cast to text so that the enum and numeric columns compare as their stored text,
    // such as "999.00".
    auto row = Query(
        "SELECT type::text, difficulty_level::text, weight::text, content, answer_key::text, explanation "
        "FROM questions WHERE id = " +
        id);
    EXPECT_EQ(row[0][0].as<std::string>(), c.type) << c.name;
    EXPECT_EQ(row[0][1].as<std::string>(), c.difficulty) << c.name;
    EXPECT_EQ(row[0][2].as<std::string>(), c.weight) << c.name;
    EXPECT_EQ(row[0][3].as<std::string>(), c.content) << c.name;
    // The short answer key is split at commas, trimmed, and emptied of blanks, so " Jakarta ,
    // DKI,,Batavia" gives three answers. "3,14;" is split only at its semicolon, and "2,5" stays
    // whole as one decimal number. Short answer and essay store no options, and an empty essay
    // explanation is filled from the key.
    EXPECT_EQ(row[0][4].as<std::string>(), c.answer_key) << c.name;
    // A null explanation and an empty one both read as "<null>", so the cases do not tell them
    // apart.
    EXPECT_EQ(row[0][5].is_null() || row[0][5].as<std::string>().empty() ? "<null>" : row[0][5].as<std::string>(),
              c.explanation)
        << c.name;
    EXPECT_EQ(OptionRows(std::stoull(id)), c.options) << c.name;
  }

  // Binding: no type, options of the wrong kind.
  auto res = Admin().Post("/api/admin/banks/" + S(bank_) + "/questions", {{"content", "x"}});
  // A body without type is refused with 400.
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Json()["message"], "Type wajib diisi");
  // correct_option_index must be a string, so the number 2 is refused at binding.
  res = Admin().Post("/api/admin/banks/" + S(bank_) + "/questions", {{"type", "pg"}, {"correct_option_index", 2}});
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Json()["message"], "Format data untuk 'correct_option_index' tidak sesuai (diharapkan teks)");
  // A 300-character chapter is longer than its column; only part of the message is compared.
  res =
      Admin().Post("/api/admin/banks/" + S(bank_) + "/questions", {{"type", "pg"}, {"chapter", std::string(300, 'x')}});
  // Longer than its column: the sender's fault, with a sentence.
  EXPECT_EQ(res.status, 400);
  EXPECT_NE(res.Json()["message"].get<std::string>().find("terlalu panjang"), std::string::npos) << res.body;
}

// Twenty creates run at once on a fresh bank. The counter must end at exactly 20, and the bank's
// updated_at must equal the value read before, so creates leave that stamp alone.
TEST_F(QuestionsTest, CounterUnderParallelCreatesAndUpdates) {
  const auto bank = CreateBank("paralel");
  const std::string stamp = One("SELECT updated_at::text FROM question_banks WHERE id = " + S(bank));
  std::vector<std::future<long>> all;
  for (int i = 0; i < 20; ++i) {
    // std::launch::async gives each request its own thread so the creates overlap; bank and i are
    // copied into the lambda.
    all.push_back(std::async(std::launch::async, [bank, i] {
      return Admin()
          .Post("/api/admin/banks/" + S(bank) + "/questions",
                {{"type", "pg"}, {"content", "Soal " + std::to_string(i)}, {"options", {Opt("a"), Opt("b")}}})
          .status;
    }));
  }
  // get waits for each request in turn.
  for (auto& f : all) EXPECT_EQ(f.get(), 201);
  EXPECT_EQ(One("SELECT total_questions::text || ' ' || updated_at::text FROM question_banks WHERE id = " + S(bank)),
            "20 " + stamp);

  // An update replaces every column it names and leaves the counter alone.
  const auto q = CreateQuestion(bank, {{"type", "pg"},
                                       {"audio_path", "/uploads/banks/1/media/a.mp3"},
                                       {"chapter", "Bab 1"},
                                       {"options", {Opt("a", "", true), Opt("b")}}})["id"]
                     .get<std::uint64_t>();
  // The update names only type and content. The essay type drops both options, audio_path and
  // chapter come back empty, and the bank stays the same.
  auto res = Admin().Put("/api/admin/banks/questions/" + S(q), {{"type", "essay"}, {"content", "Jelaskan"}});
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json(), (json{{"status", "success"}, {"message", "Question updated"}}));
  EXPECT_EQ(Options(q).size(), 0u);
  auto row = Query(
      "SELECT type::text, coalesce(audio_path, ''), coalesce(chapter, ''), bank_id FROM questions WHERE id = " + S(q));
  EXPECT_EQ(row[0][0].as<std::string>(), "essay");
  EXPECT_EQ(row[0][1].as<std::string>(), "");
  EXPECT_EQ(row[0][2].as<std::string>(), "");
  EXPECT_EQ(row[0][3].as<std::uint64_t>(), bank);
  // 21 is the 20 parallel creates plus the one just made, so the update did not move the counter.
  EXPECT_EQ(One("SELECT total_questions FROM question_banks WHERE id = " + S(bank)), "21");

  // The list: ascending ids, options by id.
  auto list = Owner().Get("/api/admin/banks/" + S(bank) + "/questions").Json()["data"];
  // The listing holds all 21 questions of the bank.
  ASSERT_EQ(list.size(), 21u);
  // Ids rise through the list, and each question's options are ordered by id as well.
  for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1]["id"], list[i]["id"]);
  EXPECT_EQ(list[0]["options"].size(), 2u);
  EXPECT_LT(list[0]["options"][0]["id"], list[0]["options"][1]["id"]);
}

// An option keeps its row when sent with its own id, or with no id and a text found once on each
// side. The stored order by id must match the sent order. New ids are above all kept ones, so once
// one option gets a new row, every later one does too. In "reorder", a and c keep i0 and i2, while
// b and d, sent after c, get new rows.
TEST_F(QuestionsTest, OptionIdsSurviveEdits) {
  // Each edit starts from four options a, b, c, d (ids i0 < i1 < i2 < i3).
  struct Edit {
    const char* name;
    // The options to send: a stored index (0..3) with a new text, or -1 for a new option, or 100 for another
    // question's option id.
    std::vector<std::pair<int, std::string>> send;
    // Expected stored options in id order: the stored index kept (or -1 for a new row) and the text.
    std::vector<std::pair<int, std::string>> stored;
  };
  const std::vector<Edit> edits = {
      {"edit texts", {{0, "A"}, {1, "b"}, {2, "C"}, {3, "d"}}, {{0, "A"}, {1, "b"}, {2, "C"}, {3, "d"}}},
      {"remove the middle", {{0, "a"}, {1, "b"}, {3, "d"}}, {{0, "a"}, {1, "b"}, {3, "d"}}},
      {"append",
       {{0, "a"}, {1, "b"}, {2, "c"}, {3, "d"}, {-1, "e"}},
       {{0, "a"}, {1, "b"}, {2, "c"}, {3, "d"}, {-1, "e"}}},
      {"reorder", {{0, "a"}, {2, "c"}, {1, "b"}, {3, "d"}}, {{0, "a"}, {2, "c"}, {-1, "b"}, {-1, "d"}}},
      {"insert first",
       {{-1, "z"}, {0, "a"}, {1, "b"}, {2, "c"}, {3, "d"}},
       {{-1, "z"}, {-1, "a"}, {-1, "b"}, {-1, "c"}, {-1, "d"}}},
      {"another question's id", {{0, "a"}, {100, "x"}, {2, "c"}}, {{0, "a"}, {-1, "x"}, {-1, "c"}}},
      // A client that sends no ids: an option is known by its unchanged text,
      // where that text is the only one so on both sides.
      {"no ids, one removed", {{-1, "a"}, {-1, "b"}, {-1, "d"}}, {{0, "a"}, {1, "b"}, {3, "d"}}},
      {"no ids, reordered", {{-1, "a"}, {-1, "c"}, {-1, "b"}, {-1, "d"}}, {{0, "a"}, {2, "c"}, {-1, "b"}, {-1, "d"}}},
      {"no ids, a text sent twice", {{-1, "a"}, {-1, "a"}, {-1, "b"}}, {{-1, "a"}, {-1, "a"}, {-1, "b"}}},
      {"no ids, a text changed", {{-1, "A"}, {-1, "b"}}, {{-1, "A"}, {-1, "b"}}},
  };
  // A question in the same bank whose option id is sent in the "another question's id" edit; its
  // row must stay as it is.
  const auto other = CreateQuestion(bank_, {{"type", "pg"}, {"options", {Opt("lain")}}})["id"].get<std::uint64_t>();
  const std::uint64_t foreign_id = OptionIds(other)[0];
  for (const auto& e : edits) {
    // Each edit gets a fresh question with four options and key "1", so b starts as the correct
    // one.
    const auto q = CreateQuestion(bank_, {{"type", "pg"},
                                          {"correct_option_index", "1"},
                                          {"options", {Opt("a"), Opt("b"), Opt("c"), Opt("d")}}})["id"]
                       .get<std::uint64_t>();
    const auto ids = OptionIds(q);
    json options = json::array();
    // -1 sends no id, 0 to 3 send the stored id at that index, and 100 sends the other question's
    // option id.
    for (const auto& [idx, text] : e.send) {
      json o = Opt(text);
      if (idx >= 0 && idx < 4) o["id"] = ids[idx];
      if (idx == 100) o["id"] = foreign_id;
      options.push_back(o);
    }
    // Send the key by the sent position of "b" where it is sent.
    std::string key;
    // The key stays empty when no option named "b" is sent, as in "another question's id".
    for (std::size_t i = 0; i < e.send.size(); ++i) {
      if (e.send[i].second == "b") key = std::to_string(i);
    }
    auto res = Admin().Put("/api/admin/banks/questions/" + S(q),
                           {{"type", "pg"}, {"correct_option_index", key}, {"options", options}});
    ASSERT_EQ(res.status, 200) << e.name << " " << res.body;
    const auto after = Options(q);
    // The number of stored options must match the expectation.
    ASSERT_EQ(after.size(), e.stored.size()) << e.name;
    for (std::size_t i = 0; i < after.size(); ++i) {
      const auto [idx, text] = e.stored[i];
      const auto id = after[i][0].as<std::uint64_t>();
      // A kept row keeps its original id, and a new row must have an id above i3, the highest
      // original.
      if (idx >= 0) {
        EXPECT_EQ(id, ids[idx]) << e.name << " option " << i;
      } else {
        EXPECT_GT(id, ids[3]) << e.name << " option " << i;
      }
      EXPECT_EQ(after[i][1].as<std::string>(""), text) << e.name;
      // Exactly the option "b" is correct; when the key is empty, the first stored option is
      // correct instead.
      EXPECT_EQ(after[i][3].as<bool>(), text == "b" || (key.empty() && i == 0)) << e.name << " key " << text;
    }
    // The other question's single option is untouched.
    EXPECT_EQ(OptionIds(other), std::vector<std::uint64_t>{foreign_id}) << e.name;
  }
}

// A passage from another bank and a missing id are both refused with 500, and nothing is created.
// An update to the other bank's passage is refused and leaves the link unchanged.
TEST_F(QuestionsTest, PassageMustBelongToTheBank) {
  const auto other_bank = CreateBank("soal-lain");
  const auto mine = std::stoull(
      One("INSERT INTO question_passages (bank_id, content) VALUES (" + S(bank_) + ", 'milik') RETURNING id"));
  const auto theirs = std::stoull(
      One("INSERT INTO question_passages (bank_id, content) VALUES (" + S(other_bank) + ", 'rahasia') RETURNING id"));
  // All questions are counted, so an insert into any bank would show.
  const auto count = One("SELECT count(*) FROM questions");
  for (const std::uint64_t passage : std::vector<std::uint64_t>{theirs, 999999}) {
    auto res =
        Admin().Post("/api/admin/banks/" + S(bank_) + "/questions", {{"type", "essay"}, {"passage_id", passage}});
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.Json(),
              (json{{"status", "error"}, {"message", "Wacana/Bacaan yang dipilih tidak ditemukan di database."}}));
  }
  EXPECT_EQ(One("SELECT count(*) FROM questions"), count);

  const auto q = CreateQuestion(bank_, {{"type", "essay"}, {"passage_id", mine}})["id"].get<std::uint64_t>();
  auto res = Admin().Put("/api/admin/banks/questions/" + S(q), {{"type", "essay"}, {"passage_id", theirs}});
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(One("SELECT passage_id FROM questions WHERE id = " + S(q)), S(mine));

  // The bank shows the question with its passage.
  auto bank = Admin().Get("/api/admin/banks/" + S(bank_)).Json()["data"];
  bool found = false;
  // The bank detail nests each question's passage and lists the bank's passages beside it.
  for (const auto& question : bank["questions"]) {
    if (question["id"] == q) {
      found = true;
      EXPECT_EQ(question["passage"]["content"], "milik");
    }
  }
  EXPECT_TRUE(found);
  EXPECT_FALSE(bank["question_passages"].empty());
}

// Editor markup, including escaped math, a styled table with colgroup and an image with alt, is
// stored byte for byte, while script, iframe and event attributes are removed.
TEST_F(QuestionsTest, HtmlIsCleanedAndMediaAddressesChecked) {
  const std::string editor =
      "<p>Hitung \\(a&lt;b\\) dan <strong>tebal</strong></p><table style=\"min-width: 50px\"><colgroup><col></colgroup>"
      "<tbody><tr><td colspan=\"1\" rowspan=\"1\"><p>1</p></td></tr></tbody></table>"
      "<p><img src=\"/uploads/banks/1/media/cbt_manual_x.png\" alt=\"g\"></p>";
  const auto q =
      CreateQuestion(bank_, {{"type", "jodoh"},
                             {"content", editor + "<script>alert(1)</script>"},
                             {"explanation", "<p onclick=\"x()\">Bahas</p>"},
                             {"options",
                              {Opt("<b>kiri</b><iframe src=x></iframe>", "<i>kanan</i><img src=x onerror=y>"),
                               Opt("<a href=\"javascript:alert(1)\">dua</a>", "2")}}})["id"]
          .get<std::uint64_t>();
  auto row = Query("SELECT content, explanation FROM questions WHERE id = " + S(q));
  EXPECT_EQ(row[0][0].as<std::string>(), editor);
  EXPECT_EQ(row[0][1].as<std::string>(), "<p>Bahas</p>");
  // The iframe is dropped, onerror is removed and the image src is quoted. A javascript: link
  // loses its href and keeps its text. Both matching rows have pairs, so both are correct.
  EXPECT_EQ(OptionRows(q),
            (std::vector<std::string>{"<b>kiri</b>|<i>kanan</i><img src=\"x\">|1|0.00", "<a>dua</a>|2|1|0.00"}));

  // A script or data scheme in audio_path, video_url or an option image is refused with the same
  // message.
  for (const json& bad : {json{{"type", "pg"}, {"audio_path", "javascript:alert(1)"}},
                          json{{"type", "pg"}, {"video_url", "data:text/html,x"}},
                          json{{"type", "pg"}, {"options", {{{"text", "a"}, {"image", "vbscript:x"}}}}}}) {
    auto res = Admin().Post("/api/admin/banks/" + S(bank_) + "/questions", bad);
    EXPECT_EQ(res.status, 400) << bad;
    EXPECT_EQ(res.Json(), (json{{"status", "fail"}, {"message", "Alamat media tidak valid"}}));
  }
  // Accepted forms: a relative uploads path, an https address and an absolute uploads path.
  CreateQuestion(bank_, {{"type", "pg"},
                         {"audio_path", "uploads/banks/1/media/cbt_audio_x.mp3"},
                         {"video_url", "https://youtu.be/abc"},
                         {"options", {{{"text", "a"}, {"image", "/uploads/banks/1/media/o.png"}}}}});
}

// Passages are created with cleaned content and a required title, listed in id order, updated in
// place and deleted by mode.
TEST_F(QuestionsTest, Passages) {
  const auto bank = CreateBank("wacana");
  auto res = Owner().Post("/api/admin/banks/" + S(bank) + "/passages",
                          {{"title", "Teks 1"}, {"content", "<p>Isi</p><script>x</script>"}});
  ASSERT_EQ(res.status, 201) << res.body;
  EXPECT_EQ(res.Json()["message"], "Passage created");
  // The returned content already has the script removed.
  EXPECT_EQ(res.Json()["data"]["content"], "<p>Isi</p>");
  const auto p1 = res.Json()["data"]["id"].get<std::uint64_t>();
  const auto p2 = Owner()
                      .Post("/api/admin/banks/" + S(bank) + "/passages", {{"title", "Teks 2"}, {"content", "b"}})
                      .Json()["data"]["id"]
                      .get<std::uint64_t>();
  res = Owner().Post("/api/admin/banks/" + S(bank) + "/passages", {{"title", ""}, {"content", "b"}});
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Json()["message"], "Judul / Nama Paket wajib diisi");

  auto list = Owner().Get("/api/admin/banks/" + S(bank) + "/passages").Json()["data"];
  ASSERT_EQ(list.size(), 2u);
  // The listing follows creation order.
  EXPECT_EQ(list[0]["id"], p1);
  EXPECT_EQ(list[1]["id"], p2);

  res = Owner().Put("/api/admin/banks/passages/" + S(p2), {{"title", "Baru"}, {"content", "<p>baru</p>"}});
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.Json(), (json{{"status", "success"}, {"message", "Passage updated"}}));
  // Both title and content are replaced.
  EXPECT_EQ(One("SELECT title || content FROM question_passages WHERE id = " + S(p2)), "Baru<p>baru</p>");

  // Three questions use p1.
  for (int i = 0; i < 3; ++i) CreateQuestion(bank, {{"type", "essay"}, {"passage_id", p1}});
  const std::string path = "/api/admin/banks/passages/" + S(p1);
  // Cascade answers 501 on a used passage.
  res = Owner().Delete(path + "?mode=cascade");
  EXPECT_EQ(res.status, 501);
  EXPECT_EQ(res.Json(), (json{{"status", "fail"},
                              {"message", "Cascade delete requires QuestionService update. Try detach for now."}}));
  // An unknown mode on a used passage answers 500, and the count that follows shows the three
  // questions still point to p1.
  res = Owner().Delete(path + "?mode=x");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.Json()["message"], "cannot delete passage that is used by questions (mode not specified or invalid)");
  EXPECT_EQ(One("SELECT count(*) FROM questions WHERE passage_id = " + S(p1)), "3");
  // With no mode, a used passage is detached: its questions stay with passage_id cleared, and the
  // passage row goes.
  res = Owner().Delete(path);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json()["message"], "Passage deleted");
  EXPECT_EQ(One("SELECT count(*) FROM questions WHERE bank_id = " + S(bank) + " AND passage_id IS NULL"), "3");
  EXPECT_EQ(One("SELECT count(*) FROM question_passages WHERE id = " + S(p1)), "0");
  // An unused passage goes whatever the mode, cascade excepted.
  EXPECT_EQ(Owner().Delete("/api/admin/banks/passages/" + S(p2) + "?mode=x").status, 200);
  // Both passages are gone, so the listing is empty.
  EXPECT_EQ(Owner().Get("/api/admin/banks/" + S(bank) + "/passages").Json()["data"].size(), 0u);
}

}  // namespace
