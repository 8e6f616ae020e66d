// Every import kind (bank archive, backup restore, ZirEZE dump, Word
// document) with uploads of every shape that grows memory, run in this
// process against PostgreSQL: each refused with the sentence naming its limit
// or taken, and the process's peak resident memory grows by at most the
// import budget (256 MiB; two imports at once at most twice that).
//
// Then the running server, through its routes, with its own resident memory
// read from /proc: texts shaped to grow the HTML cleaner on every path that
// cleans (refused, naming the question, the server growing by a bounded
// amount); many imports at once (within the server-wide import budget, the
// rest answered 429 with Retry-After); imports one after another and login
// bodies of many values (the memory given back after each).

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "internal/service/word/word_import_service.h"
#include "tests/integration/bank_fixture.h"
#include "tests/integration/word_fixture.h"
#include "tests/support/import_shapes.h"

namespace {

using namespace banktest;
namespace fs = std::filesystem;

constexpr double kBudgetMiB = 256;

class ImportMemoryTest : public BankTest {
 protected:
  static void SetUpTestSuite() {
    StartBankServer();
    shapes_ = new std::vector<testsupport::ImportShape>(testsupport::ImportShapes(ZV_SOURCE_DIR));
    targets_.user_id = owner_;
    targets_.word_bank_id = CreateBank("WORDBENTUK");
    targets_.work = fs::temp_directory_path() / ("zv-import-memory-" + std::to_string(::getpid()));
    fs::create_directories(targets_.work);
  }
  static void TearDownTestSuite() {
    delete shapes_;
    fs::remove_all(targets_.work);
    StopServer();
  }

  static const testsupport::ImportShape& Shape(testsupport::ImportKind kind, const std::string& shape) {
    for (const auto& s : *shapes_) {
      if (s.kind == kind && s.shape == shape) return s;
    }
    throw std::logic_error("no shape " + shape);
  }

  static std::vector<testsupport::ImportShape>* shapes_;
  static testsupport::ImportTargets targets_;
};

std::vector<testsupport::ImportShape>* ImportMemoryTest::shapes_ = nullptr;
testsupport::ImportTargets ImportMemoryTest::targets_;

TEST_F(ImportMemoryTest, EveryKindAndShapeStaysWithinTheBudget) {
  for (const auto& s : *shapes_) {
    const std::string name = std::string(testsupport::KindName(s.kind)) + ", " + s.shape;
    // What any kind writes: banks, questions and options, passages, levels.
    const std::string written =
        "SELECT (SELECT count(*) FROM question_banks) || ' ' || (SELECT count(*) FROM questions) || ' ' || "
        "(SELECT count(*) FROM question_options) || ' ' || (SELECT count(*) FROM question_passages) || ' ' || "
        "(SELECT count(*) FROM levels)";
    const std::string before = One(written);
    testsupport::ImportRun run;
    const double growth = testsupport::PeakGrowthMiB([&] { run = testsupport::RunImport(db_->shared(), s, targets_); });
    EXPECT_LE(growth, kBudgetMiB) << name;
    if (s.refusal.empty()) {
      EXPECT_EQ(run.refusal, "") << name;
    } else {
      EXPECT_NE(run.refusal.find(s.refusal), std::string::npos) << name << ": " << run.refusal;
      EXPECT_EQ(One(written), before) << name << ": nothing is written";
    }
  }
  // What the taken ones wrote (the archive's many rows and large texts).
  EXPECT_EQ(One("SELECT count(*) FROM questions q JOIN question_banks b ON b.id = q.bank_id "
                "WHERE b.code LIKE 'BENTUK_restored_%'"),
            "10003");
  EXPECT_EQ(One("SELECT count(*) FROM levels WHERE id BETWEEN 900000 AND 919999"), "20000");
  EXPECT_EQ(One("SELECT count(*) FROM questions WHERE bank_id = " + S(targets_.word_bank_id)), "500");
}

// Two of the largest taken imports at once grow the process by at most twice
// the budget; the two ZirEZE imports of one dump in the same second both make
// their banks, under different codes.
TEST_F(ImportMemoryTest, TwoAtOnceStayWithinTwiceTheBudget) {
  using K = testsupport::ImportKind;
  for (const K kind : {K::kBankArchive, K::kZirEZE}) {
    const auto& s = Shape(kind, "many rows");
    std::vector<testsupport::ImportRun> runs(2);
    const double growth = testsupport::PeakGrowthMiB([&] {
      auto other = std::async(std::launch::async, [&] { return testsupport::RunImport(db_->shared(), s, targets_); });
      runs[0] = testsupport::RunImport(db_->shared(), s, targets_);
      runs[1] = other.get();
    });
    EXPECT_LE(growth, 2 * kBudgetMiB) << testsupport::KindName(kind);
    EXPECT_EQ(runs[0].refusal, "") << testsupport::KindName(kind);
    EXPECT_EQ(runs[1].refusal, "") << testsupport::KindName(kind);
  }
  EXPECT_EQ(One("SELECT count(DISTINCT code) FROM question_banks WHERE code LIKE 'BNK-ZYA-1-%'"),
            One("SELECT count(*) FROM question_banks WHERE code LIKE 'BNK-ZYA-1-%'"));
}

// A Word question whose paragraphs are each within the limit but together
// past it is not cleaned: the document is refused with the question and the
// limit named, nothing is written, within the budget.
TEST_F(ImportMemoryTest, AWordQuestionOfManyLongParagraphsIsNotCleaned) {
  const std::string part(1u << 20, 'a');
  const auto docs = wordtest::Docx({{"long.docx",
                                     {{"blocks", json::array({"1. " + part, part, part, "A. x", "B. y", "Kunci: A",
                                                              "2. Pendek", "A. x", "B. y", "Kunci: B"})}}}});
  const std::uint64_t bank = CreateBank("WORDPANJANG");
  std::string error;
  const double growth = testsupport::PeakGrowthMiB([&] {
    try {
      word::WordImportService(db_->shared()).ImportQuestions(bank, docs.at("long.docx"));
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  EXPECT_LE(growth, kBudgetMiB);
  EXPECT_NE(error.find("Soal #1: Teks soal, opsi atau wacana terlalu panjang (maksimal 2 MB)"), std::string::npos)
      << error;
  EXPECT_EQ(One("SELECT count(*) FROM questions WHERE bank_id = " + S(bank)), "0");
}

// ---- the running server ----

std::string Repeat(const std::string& unit, std::size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// The server's resident and peak resident memory, in MiB.
struct ServerMemory {
  double rss = 0, peak = 0;
};
ServerMemory MemoryOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  ServerMemory m;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) m.rss = std::stod(line.substr(6)) / 1024;
    if (line.rfind("VmHWM:", 0) == 0) m.peak = std::stod(line.substr(6)) / 1024;
  }
  return m;
}

// What the server grows by while f runs (its peak, reset first), and what it
// keeps once it has given back what it freed: the resident size, read until
// it is within keep_mib of where it started (the server gives back within
// seconds; the reading stops after twenty).
struct Growth {
  double peak = 0, kept = 0;
};
template <class F>
Growth ServerGrowth(int pid, double keep_mib, F&& f) {
  { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }
  const double before = MemoryOf(pid).rss;
  f();
  Growth g;
  g.peak = MemoryOf(pid).peak - before;
  for (int i = 0; i < 200; ++i) {
    g.kept = MemoryOf(pid).rss - before;
    if (g.kept <= keep_mib) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return g;
}

// A question's text that opens 250 formatting elements in a closed block and
// then repeats short paragraphs: the HTML parser rebuilds the 250 in each.
std::string RebuiltFormatting(std::size_t bytes) {
  const std::string head = "<div>" + Repeat("<b>", 250) + "</div>";
  return head + Repeat("<p>x</p>", (bytes - head.size()) / 8);
}

std::string Message(const testsupport::HttpResponse& res) {
  try {
    return res.Json().value("message", "");
  } catch (const std::exception&) {
    return res.body;
  }
}

// Item by item: the path, its answer, the part of its sentence naming the
// question and the bound, and what the server may grow by.
TEST_F(ImportMemoryTest, TheCleanersBoundsHoldOnEveryPath) {
  const int pid = server_->pid();
  const std::uint64_t bank = CreateBank("BERLIPAT");
  const std::string rebuilt = RebuiltFormatting(61 * 1024);
  const std::string grows = "memuat tag yang berlipat ganda saat dibersihkan";
  const std::string too_long = "terlalu panjang setelah dibersihkan (maksimal 2 MB)";
  const std::string ampersands(1900000, '&');
  struct Path {
    const char* name;
    std::function<testsupport::HttpResponse()> send;
    std::string want;  // part of the sentence
  };
  const std::vector<Path> paths = {
      {"question editor",
       [&] {
         return Owner().Post("/api/admin/banks/" + S(bank) + "/questions", {{"type", "essay"}, {"content", rebuilt}});
       },
       grows},
      {"question editor, an option",
       [&] {
         return Owner().Post("/api/admin/banks/" + S(bank) + "/questions",
                             {{"type", "multiple_choice"},
                              {"content", "<p>Soal</p>"},
                              {"options", json::array({{{"text", "A"}}, {{"text", rebuilt}}})}});
       },
       "Opsi B: Teks soal, opsi atau wacana " + grows},
      {"passage",
       [&] {
         return Owner().Post("/api/admin/banks/" + S(bank) + "/passages", {{"title", "Wacana"}, {"content", rebuilt}});
       },
       "Wacana: Teks soal, opsi atau wacana " + grows},
      {"ZirEZE backup",
       [&] {
         return Admin().PostMultipart(
             "/api/admin/banks/import-zireze",
             {{"file", testsupport::ZirEZEUpload("INSERT INTO cbt_soal VALUES (1,1,'" + rebuilt + "',1);\n"),
               "zireze.zip", "application/zip"}});
       },
       "Soal id 1: Teks soal, opsi atau wacana " + grows},
      {"bank archive",
       [&] {
         return Admin().PostMultipart(
             "/api/admin/banks/import-archive",
             {{"file", testsupport::BankArchiveUpload(R"({"type":"essay","content":")" + rebuilt + R"("})"),
               "bank.zorva", "application/zip"}});
       },
       "Soal #1: Teks soal, opsi atau wacana " + grows},
      {"bank archive of ampersands",
       [&] {
         return Admin().PostMultipart(
             "/api/admin/banks/import-archive",
             {{"file", testsupport::BankArchiveUpload(R"({"type":"essay","content":")" + ampersands + R"("})"),
               "bank.zorva", "application/zip"}});
       },
       "Soal #1: Teks soal, opsi atau wacana " + too_long},
  };
  const std::string written =
      "SELECT (SELECT count(*) FROM questions) || ' ' || (SELECT count(*) FROM question_passages)";
  for (const auto& p : paths) {
    const std::string before = One(written);
    testsupport::HttpResponse res;
    const Growth g = ServerGrowth(pid, 16, [&] { res = p.send(); });
    EXPECT_EQ(res.status, 400) << p.name << ": " << res.body.substr(0, 300);
    EXPECT_NE(Message(res).find(p.want), std::string::npos) << p.name << ": " << Message(res);
    EXPECT_EQ(One(written), before) << p.name << ": nothing is written";
    EXPECT_LE(g.peak, 64) << p.name;
    EXPECT_LE(g.kept, 16) << p.name;
  }
  // An ordinary text of the same size is taken.
  const auto ok = Owner().Post("/api/admin/banks/" + S(bank) + "/questions",
                               {{"type", "essay"}, {"content", Repeat("<p><b>Soal</b> x</p>", 61 * 1024 / 20)}});
  EXPECT_EQ(ok.status, 201) << ok.body.substr(0, 300);
}

// Imports at once stay within the server's import budget whatever their
// kind: each is taken, refused by its own bound, or answered 429 with
// Retry-After; the pictures of a Word document are bounded in total and
// none of a refused one is written.
TEST_F(ImportMemoryTest, ImportsAtOnceStayWithinTheServersBudget) {
  const int pid = server_->pid();
  constexpr double kServerBudgetMiB = 640;
  // Twenty small ZirEZE backups at once.
  const std::string zip = testsupport::ZirEZEUpload(testsupport::ZirEZERows(40, 4));
  std::vector<testsupport::HttpResponse> got(20);
  Growth g = ServerGrowth(pid, 32, [&] {
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < got.size(); ++i) {
      senders.emplace_back([&, i] {
        got[i] = Admin().PostMultipart("/api/admin/banks/import-zireze", {{"file", zip, "z.zip", "application/zip"}});
      });
    }
    for (auto& t : senders) t.join();
  });
  int taken = 0;
  for (const auto& res : got) {
    if (res.status == 429) {
      EXPECT_NE(res.headers.count("retry-after"), 0u);
      EXPECT_NE(Message(res).find("Server sedang memproses impor lain"), std::string::npos) << Message(res);
    } else {
      EXPECT_EQ(res.status, 200) << res.body.substr(0, 300);
      ++taken;
    }
  }
  EXPECT_GE(taken, 1);
  EXPECT_LE(g.peak, kServerBudgetMiB) << "twenty ZirEZE imports";
  EXPECT_LE(g.kept, 32) << "twenty ZirEZE imports";

  // Ten Word documents at once, each of fifteen pictures of 15 MB (of
  // zeros: the document is small).
  const std::string word = testsupport::WordWithPictures(15, 15u << 20);
  EXPECT_LT(word.size(), 512u * 1024);
  const std::uint64_t bank = CreateBank("GAMBARBESAR");
  const fs::path media = fs::path(server_->workdir()) / "uploads" / "banks" / S(bank) / "media";
  std::vector<testsupport::HttpResponse> docs(10);
  g = ServerGrowth(pid, 32, [&] {
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < docs.size(); ++i) {
      senders.emplace_back([&, i] {
        docs[i] = Owner().PostMultipart(
            "/api/admin/banks/" + S(bank) + "/import",
            {{"file", word, "soal.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"}});
      });
    }
    for (auto& t : senders) t.join();
  });
  for (const auto& res : docs) {
    if (res.status == 429) {
      EXPECT_NE(res.headers.count("retry-after"), 0u);
      continue;
    }
    EXPECT_EQ(res.status, 400) << res.body.substr(0, 300);
    EXPECT_EQ(Message(res),
              "Gambar di dalam dokumen Word terlalu besar seluruhnya (maksimal 64 MB). Perkecil gambar atau bagi "
              "dokumen menjadi beberapa file.");
  }
  EXPECT_LE(g.peak, kServerBudgetMiB) << "ten Word imports";
  EXPECT_LE(g.kept, 32) << "ten Word imports";
  EXPECT_TRUE(!fs::exists(media) || fs::is_empty(media)) << "no picture written";
  EXPECT_EQ(One("SELECT count(*) FROM questions WHERE bank_id = " + S(bank)), "0");
}

// Imports one after another, refused and taken, and login bodies of many
// small values: the server gives back what each took.
TEST_F(ImportMemoryTest, MemoryIsGivenBackAfterEachRequest) {
  const int pid = server_->pid();
  const std::string refused =
      testsupport::BankArchiveUpload(R"({"type":"essay","content":")" + RebuiltFormatting(61 * 1024) + R"("})");
  const std::string small = testsupport::ZirEZEUpload(testsupport::ZirEZERows(20, 4));
  std::vector<double> after_each_ten;
  const double start = MemoryOf(pid).rss;
  const Growth g = ServerGrowth(pid, 48, [&] {
    for (int i = 0; i < 120; ++i) {
      const auto res =
          i < 30 ? Admin().PostMultipart("/api/admin/banks/import-archive", {{"file", refused, "b.zorva", ""}})
                 : Admin().PostMultipart("/api/admin/banks/import-zireze", {{"file", small, "z.zip", ""}});
      ASSERT_EQ(res.status, i < 30 ? 400 : 200) << i << ": " << res.body.substr(0, 300);
      if (i % 10 == 9) after_each_ten.push_back(MemoryOf(pid).rss - start);
    }
  });
  std::string trace;
  for (double m : after_each_ten) trace += std::to_string(static_cast<int>(m)) + " ";
  EXPECT_LE(g.peak, 256) << trace;
  EXPECT_LE(g.kept, 48) << "MiB kept after 30 refused and 90 small imports; after each ten: " << trace;

  // Twenty-five bodies of 1 MB of [{},{},...] to the login, without a login.
  std::string body = "[";
  while (body.size() < 1000000) body += "{},";
  body += "{}]";
  std::vector<testsupport::HttpResponse> logins(25);
  const Growth l = ServerGrowth(pid, 48, [&] {
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < logins.size(); ++i) {
      senders.emplace_back([&, i] {
        logins[i] =
            testsupport::HttpClient(server_->base_url()).PostRaw("/api/auth/admin/login", body, "application/json");
      });
    }
    for (auto& t : senders) t.join();
  });
  for (const auto& res : logins) {
    EXPECT_EQ(res.status, 400) << res.body.substr(0, 300);
  }
  // At most a small multiple of the 25 MB sent, and less than twice it kept
  // (the HTTP layer's own buffers).
  EXPECT_LE(l.peak, 4 * 25) << "login bodies";
  EXPECT_LE(l.kept, 48) << "login bodies";
}

}  // namespace
