// Every import kind (bank archive, backup restore, ZirEZE dump, Word
// document) with uploads of every shape that grows memory, run in this
// process against PostgreSQL: each refused with the sentence naming its limit
// or taken, and the process's peak resident memory grows by at most the
// import budget (256 MiB; two imports at once at most twice that).

#include <unistd.h>

#include <filesystem>
#include <future>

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

}  // namespace
