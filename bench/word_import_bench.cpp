// The Word question import and export, in process, against a throwaway
// PostgreSQL (PGHOST/PGPORT/PGUSER as for the integration tests), with
// references measured in the same run:
//   - pandoc -f docx -t html of the same file (the field's reference reader);
//   - the same rows inserted alone, the way the import commits them (one
//     statement per question with its options), without any reading;
//   - LibreOffice Writer reading the exported file back
//     (soffice --headless --convert-to txt, its profile made beforehand).
// Documents (made by the tests' fixture maker, python-docx): 200 questions
// of every type with 50 formulas, 20 pictures, 10 tables, two-level numbered
// lists and passages, and the same ten times over (2,000 questions); 500
// questions as label tables, one table each; 500 questions in TCExam markers.
// Targets: 200 questions <= 0.25 x pandoc and <= 2 x the bare inserts; the
// time from 200 to 2,000 questions grows at most 11-fold; peak memory of an
// import <= 4 x the .docx size + 16 MB; a 2 MB package that inflates to 2 GB
// is refused with memory growth under 64 MB; the label-table and TCExam
// imports <= 2 x their bare inserts; the export of the 2,000-question bank
// <= 0.5 s and <= 0.5 x LibreOffice reading it, its peak memory <= the file
// size + 16 MB.
// Run: build/bin/bench_word_import (ZV_BENCH_KEEP=1 keeps the documents). Exit code 1
// when a target is missed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "internal/database/migrate.h"
#include "internal/model/models.h"
#include "internal/repository/bank/question_repository.h"
#include "internal/repository/word/question_rows.h"
#include "internal/service/bank/caller.h"
#include "internal/service/errors.h"
#include "internal/service/word/word_export_service.h"
#include "internal/service/word/word_import_service.h"
#include "internal/utils/tempfile/temp_file.h"
#include "tests/support/pg.h"
#include "tests/support/raw_zip.h"
#include "tests/support/server.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string P(const std::string& runs, const std::string& ppr = "") {
  return "<w:p>" + (ppr.empty() ? "" : "<w:pPr>" + ppr + "</w:pPr>") + runs + "</w:p>";
}
std::string R(const std::string& text, const std::string& rpr = "") {
  return "<w:r>" + (rpr.empty() ? "" : "<w:rPr>" + rpr + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + text +
         "</w:t></w:r>";
}
std::string Num(int num_id, int level) {
  return "<w:numPr><w:ilvl w:val=\"" + std::to_string(level) + "\"/><w:numId w:val=\"" + std::to_string(num_id) +
         "\"/></w:numPr>";
}
const std::string kFormula =
    "<m:oMath><m:f><m:num><m:r><m:t>a+b</m:t></m:r></m:num><m:den><m:r><m:t>2</m:t></m:r></m:den></m:f>"
    "<m:r><m:t>=</m:t></m:r><m:sSup><m:e><m:r><m:t>x</m:t></m:r></m:e><m:sup><m:r><m:t>2</m:t></m:r></m:sup>"
    "</m:sSup><m:rad><m:radPr><m:degHide m:val=\"1\"/></m:radPr><m:deg/><m:e><m:r><m:t>y</m:t></m:r></m:e>"
    "</m:rad></m:oMath>";

// Questions at level 0 of list 1 (1., 2., ...); the options of question q at
// level 1 of a list of their own (A., B., ...), as Word writes a restarted list.
std::string Numbering(int questions) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:numbering "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:abstractNum "
      "w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:lvlText "
      "w:val=\"%1.\"/></w:lvl><w:lvl w:ilvl=\"1\"><w:start w:val=\"1\"/><w:numFmt w:val=\"upperLetter\"/><w:lvlText "
      "w:val=\"%2.\"/></w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num>";
  for (int q = 1; q <= questions; ++q) {
    xml += "<w:num w:numId=\"" + std::to_string(100 + q) + "\"><w:abstractNumId w:val=\"1\"/></w:num>";
  }
  return xml + "</w:numbering>";
}

json DocumentSpec(int questions) {
  json blocks = json::array();
  blocks.push_back("BANK SOAL PENILAIAN AKHIR SEMESTER");
  std::string xml;
  auto flush = [&] {
    if (!xml.empty()) blocks.push_back({{"xml", xml}});
    xml.clear();
  };
  auto options = [&](int q, int n) {
    for (int i = 0; i < n; ++i)
      xml += P(R("pilihan " + std::to_string(i + 1) + " soal " + std::to_string(q)), Num(100 + q, 1));
  };
  for (int q = 1; q <= questions; ++q) {
    const std::string no = std::to_string(q);
    if (q % 50 == 1) {
      xml += P(R("[WACANA] Bacaan untuk soal berikut")) + P(R("Teks bacaan yang cukup panjang nomor " + no + ".")) +
             P(R("[SELESAI_WACANA]"));
    }
    const int type = q % 8;
    std::string text =
        type == 5 ? "[TIPE: MENGURUTKAN] Urutkan langkah nomor " + no : "Pertanyaan nomor " + no + " tentang ";
    std::string runs = R(text) + R("materi penting", "<w:b/>") + R(" yang diujikan");
    if (q % 4 == 0) runs += R(" dengan rumus ") + kFormula;
    xml += P(runs, Num(1, 0));
    if (q % 10 == 0) {
      flush();
      blocks.push_back({{"picture", "png"}, {"text", ""}, {"rgb", {q % 256, (q * 7) % 256, (q * 13) % 256}}});
    }
    if (q % 20 == 0) {
      flush();
      blocks.push_back({{"table", {{"Besaran", "Nilai"}, {"massa", std::to_string(q) + " kg"}, {"waktu", "2 s"}}}});
    }
    // Two-level list inside the question: its sub-points.
    switch (type) {
      case 0:
        options(q, 4);
        xml += P(R("Kunci: B")) + P(R("Pembahasan: karena jawaban B benar untuk soal " + no));
        break;
      case 1:
        options(q, 4);
        xml += P(R("Kunci: A, C"));
        break;
      case 2:
        xml += P(R("Tipe: benar_salah")) + P(R("Kunci: Benar"));
        break;
      case 3:
        xml += P(R("Tipe: uraian")) + P(R("Bobot: 5"));
        break;
      case 4:
        xml += P(R("Kunci: jawab " + no + ", jawaban " + no));
        break;
      case 5:
        xml += P(R("1. langkah pertama")) + P(R("2. langkah kedua")) + P(R("3. langkah ketiga"));
        break;
      case 6:
        xml += P(R("Indonesia :: Jakarta")) + P(R("Jepang :: Tokyo")) + P(R(":: London"));
        break;
      default:
        xml += P(R("Tipe: setuju")) + P(R("Kunci: Setuju"));
    }
    if (q % 50 == 49) xml += P(R("[RESET_WACANA]"));
  }
  flush();
  return {{"blocks", blocks}, {"parts", {{"word/numbering.xml", Numbering(questions)}}}};
}

// One label table per question (the "exo" layout), its type code in turn.
json LabelTableSpec(int questions) {
  json blocks = json::array();
  blocks.push_back("SOAL PENILAIAN AKHIR SEMESTER");
  for (int q = 1; q <= questions; ++q) {
    const std::string no = std::to_string(q);
    json rows = json::array();
    auto row = [&](const std::string& label, const std::string& value) { rows.push_back({label, value}); };
    auto options = [&] {
      for (const char* letter : {"A", "B", "C", "D"}) row(letter, std::string("pilihan ") + letter + " soal " + no);
    };
    switch (q % 6) {
      case 0:
        row("TS", "PG");
        row("KJ", "B");
        row(no, "Pertanyaan pilihan ganda nomor " + no);
        options();
        break;
      case 1:
        row("TS", "PGX");
        row("KJ", "a, c");
        row(no, "Pilih dua jawaban nomor " + no);
        options();
        break;
      case 2:
        row("TS", "BNR");
        row("KJ", "B");
        row(no, "Pernyataan nomor " + no + " benar");
        break;
      case 3:
        row("TS", "ESY");
        row("KJ", "");
        row(no, "Jelaskan materi nomor " + no);
        break;
      case 4:
        row("TS", "SKT");
        row("KJ", "jawab " + no + ", jawaban " + no);
        row(no, "Sebutkan jawaban nomor " + no);
        break;
      default:
        row("TS", "URT");
        row(no, "Urutkan langkah nomor " + no);
        for (int i = 1; i <= 3; ++i) row("X" + std::to_string(i), "langkah " + std::to_string(i));
    }
    row("KD", "3." + std::to_string(q % 9 + 1));
    blocks.push_back({{"table", rows}});
  }
  return {{"blocks", blocks}};
}

// TCExam markers: single choices, checkbox and "AC" complex ones, one-option
// short answers and option-less essays, explanations of two lines.
json TcExamSpec(int questions) {
  json blocks = json::array();
  blocks.push_back("MODULE:=IPA");
  blocks.push_back("TOPIC:=Semester 2");
  for (int q = 1; q <= questions; ++q) {
    const std::string no = std::to_string(q);
    const int kind = q % 5;
    blocks.push_back("Q:" + no + ") " + (kind == 1 ? "[[TMF_CHECKBOX]] " : "") + "Pertanyaan nomor " + no);
    const int options = kind == 3 ? 1 : kind == 4 ? 0 : 4;
    for (int i = 0; i < options; ++i) {
      blocks.push_back(std::string(1, static_cast<char>('A' + i)) + ":) pilihan " + std::to_string(i + 1) + " soal " +
                       no);
    }
    blocks.push_back(kind == 2 ? "RIGHT: AC" : kind == 4 ? "RIGHT: -" : "RIGHT: A");
    if (q % 2 == 0) {
      blocks.push_back("PEMBAHASAN: karena pilihan A benar untuk soal " + no);
      blocks.push_back("Lihat juga bab " + std::to_string(q % 9 + 1) + ".");
    }
  }
  return {{"blocks", blocks}};
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <class F>
double Timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return Ms(std::chrono::steady_clock::now() - start);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return 0;
}

// Peak resident memory added while f runs, in MB (the peak is reset first).
double PeakGrowthMb(const std::function<void()>& f) {
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const long before = StatusKb("VmRSS:");
  f();
  return (StatusKb("VmHWM:") - before) / 1024.0;
}

std::uint64_t NewBank(testsupport::TestDatabase& db, const std::string& code) {
  db.Exec("INSERT INTO question_banks (owner_id, code, title, slug) VALUES (1, '" + code + "', '" + code + "', '" +
          code + "')");
  return db.db().Run([&](pqxx::nontransaction& n) {
    return n.exec_params("SELECT id FROM question_banks WHERE code = $1", code)[0][0].as<std::uint64_t>();
  });
}

// The rows one import wrote, inserted again into another bank the way the
// import commits them (one statement per question with its options), without
// reading anything.
double BareInserts(testsupport::TestDatabase& db, std::uint64_t from, std::uint64_t to) {
  std::vector<std::pair<repository::word::NewQuestion, std::vector<repository::word::NewOption>>> rows;
  db.db().Tx([&](pqxx::work& tx) {
    for (const auto& q : repository::bank::QuestionsOfBank(tx, from)) {
      repository::word::NewQuestion n;
      n.bank_id = to;
      n.type = q.type;
      n.content = q.content;
      n.weight = q.weight;
      n.explanation = q.explanation;
      n.answer_key = q.answer_key.empty() ? "[]" : q.answer_key;
      n.difficulty = q.difficulty_level;
      std::vector<repository::word::NewOption> options;
      for (const auto& o : repository::bank::OptionsOfQuestion(tx, q.id)) {
        options.push_back({o.option_text, o.pair_text, o.is_correct});
      }
      rows.emplace_back(std::move(n), std::move(options));
    }
  });
  return Timed([&] {
    for (const auto& [q, options] : rows) {
      db.db().Run(
          [&](pqxx::nontransaction& n) { repository::word::InsertQuestionWithOptions(n, q, options, model::Now()); });
    }
  });
}

struct Run {
  double import_ms = 0, pandoc_ms = 0, bare_ms = 0, peak_mb = 0;
  double vs_bare = 0, vs_pandoc = 0;  // medians of the ratios of each round
  std::size_t bytes = 0;
  std::string count;
  std::uint64_t source = 0;  // a bank holding one import of the document
};

// Rounds of import, bare inserts and pandoc back to back, so that each ratio
// compares times taken under the same load of a shared machine.
Run Measure(testsupport::TestDatabase& db, word::WordImportService& service, const std::string& docx,
            const fs::path& dir, const std::string& tag, int rounds, bool with_pandoc = true) {
  Run r;
  r.bytes = docx.size();
  std::ofstream(dir / (tag + ".docx"), std::ios::binary) << docx;
  std::vector<double> imports, pandocs, bares, vs_bare, vs_pandoc;
  std::uint64_t source = 0;
  for (int i = 0; i < rounds; ++i) {
    // The bare inserts copy the rows of the round before (or of an import
    // made for that purpose), and go first every other round.
    auto import_once = [&] {
      const std::uint64_t bank = NewBank(db, tag + "_" + std::to_string(i));
      double ms = 0;
      const double peak = PeakGrowthMb([&] { ms = Timed([&] { service.ImportQuestions(bank, docx); }); });
      imports.push_back(ms);
      r.peak_mb = std::max(r.peak_mb, peak);
      r.count = db.db().Run([&](pqxx::nontransaction& n) {
        return std::string(
            n.exec("SELECT count(*) FROM questions WHERE bank_id = " + std::to_string(bank))[0][0].c_str());
      });
      return bank;
    };
    if (source == 0) {
      source = NewBank(db, tag + "_source");
      service.ImportQuestions(source, docx);
    }
    auto bare_once = [&] { bares.push_back(BareInserts(db, source, NewBank(db, tag + "_bare_" + std::to_string(i)))); };
    if (i % 2 == 0) {
      import_once();
      bare_once();
    } else {
      bare_once();
      import_once();
    }
    vs_bare.push_back(imports.back() / bares.back());
    if (!with_pandoc) continue;
    pandocs.push_back(Timed([&] {
      testsupport::RunProgram("/usr/bin/pandoc",
                              {"-f", "docx", "-t", "html", "-o", "/dev/null", (dir / (tag + ".docx")).string()}, {},
                              dir.string());
    }));
    vs_pandoc.push_back(imports.back() / pandocs.back());
  }
  r.source = source;
  r.import_ms = Median(imports);
  r.pandoc_ms = with_pandoc ? Median(pandocs) : 0;
  r.bare_ms = Median(bares);
  r.vs_bare = Median(vs_bare);
  r.vs_pandoc = with_pandoc ? Median(vs_pandoc) : 0;
  return r;
}

}  // namespace

int main() {
  testsupport::TestDatabase db;
  database::AutoMigrate(db.db());
  db.Exec("INSERT INTO users (id, name, email, password_hash, role) VALUES (1, 'Admin', 'a@x', 'x', 'admin')");
  const fs::path dir = fs::temp_directory_path() / ("zv-bench-word-" + std::to_string(::getpid()));
  fs::create_directories(dir / "work");
  fs::current_path(dir / "work");  // pictures go to uploads/ below the working folder

  // The documents, by the tests' fixture maker.
  json specs = {{"q200.docx", DocumentSpec(200)},
                {"q2000.docx", DocumentSpec(2000)},
                {"tables500.docx", LabelTableSpec(500)},
                {"tcexam500.docx", TcExamSpec(500)}};
  std::ofstream(dir / "specs.json") << specs.dump();
  auto made = testsupport::RunProgram("/usr/bin/python3",
                                      {std::string(ZV_SOURCE_DIR) + "/backend/tests/support/word_fixture.py",
                                       (dir / "specs.json").string(), dir.string()},
                                      {{"PYTHONDONTWRITEBYTECODE", "1"}}, dir.string(), std::chrono::seconds(300));
  if (made.exit_code != 0) {
    std::fprintf(stderr, "fixture maker failed: %s\n", made.err.c_str());
    return 2;
  }
  const std::string small = Slurp(dir / "q200.docx"), large = Slurp(dir / "q2000.docx");

  word::WordImportService service(db.shared());
  const Run a = Measure(db, service, small, dir, "q200", 7);
  const Run b = Measure(db, service, large, dir, "q2000", 3);
  const Run tables = Measure(db, service, Slurp(dir / "tables500.docx"), dir, "tables500", 5, false);
  const Run tcexam = Measure(db, service, Slurp(dir / "tcexam500.docx"), dir, "tcexam500", 5, false);

  bool ok = true;
  auto line = [&](const char* what, double value, double target, const char* unit, bool lower_is_ok = true) {
    const bool pass = lower_is_ok ? value <= target : value >= target;
    ok = ok && pass;
    std::printf("  %-58s %9.3f %-3s (target <= %.2f) %s\n", what, value, unit, target, pass ? "ok" : "MISSED");
  };
  for (const Run* r : {&a, &b}) {
    std::printf(
        "%s questions saved, .docx %.1f KB: import %.1f ms, pandoc %.1f ms, bare inserts %.1f ms, peak +%.1f MB\n",
        r->count.c_str(), r->bytes / 1024.0, r->import_ms, r->pandoc_ms, r->bare_ms, r->peak_mb);
  }
  line("200 questions: import / pandoc (median of rounds)", a.vs_pandoc, 0.25, "x");
  line("200 questions: import / bare inserts (median of rounds)", a.vs_bare, 2.0, "x");
  line("2,000 / 200 questions: import time", b.import_ms / a.import_ms, 11.0, "x");
  line("200 questions: peak memory / (4 x .docx + 16 MB)", a.peak_mb / (4.0 * a.bytes / (1 << 20) + 16), 1.0, "x");
  line("2,000 questions: peak memory / (4 x .docx + 16 MB)", b.peak_mb / (4.0 * b.bytes / (1 << 20) + 16), 1.0, "x");
  std::printf("  (2,000 questions: import / bare inserts %.2f x, import / pandoc %.2f x)\n", b.vs_bare, b.vs_pandoc);
  for (const auto& [r, name] : {std::pair{&tables, "label tables"}, std::pair{&tcexam, "TCExam"}}) {
    std::printf("%s questions saved from %s, .docx %.1f KB: import %.1f ms, bare inserts %.1f ms, peak +%.1f MB\n",
                r->count.c_str(), name, r->bytes / 1024.0, r->import_ms, r->bare_ms, r->peak_mb);
    line((std::string("500 questions, ") + name + ": import / bare inserts (median of rounds)").c_str(), r->vs_bare,
         2.0, "x");
  }

  // The export of the 2,000-question bank, rounds of export then LibreOffice
  // reading the file, after one conversion that makes LibreOffice's profile.
  word::WordExportService exporter(db.shared());
  const bank::Caller admin{1, "admin"};
  const fs::path exported = dir / "export.docx";
  auto writer_reads = [&] {
    auto run = testsupport::RunProgram(
        "/usr/bin/soffice",
        {"-env:UserInstallation=file://" + (dir / "lo-profile").string(), "--headless", "--convert-to",
         "txt:Text (encoded):UTF8", "--outdir", (dir / "txt").string(), exported.string()},
        {{"HOME", dir.string()}}, dir.string(), std::chrono::seconds(300));
    if (run.exit_code != 0) std::fprintf(stderr, "soffice failed: %s\n", run.err.c_str());
  };
  std::vector<double> exports, writers, vs_writer;
  double export_peak = 0;
  std::uint64_t export_bytes = 0;
  for (int i = 0; i < 5; ++i) {
    std::shared_ptr<tempfile::TempFile> file;
    export_peak = std::max(export_peak, PeakGrowthMb([&] {
                             exports.push_back(Timed([&] { file = exporter.ExportBank(admin, b.source).file; }));
                           }));
    export_bytes = file->Size();
    fs::copy_file(file->path(), exported, fs::copy_options::overwrite_existing);
    file.reset();
    if (i == 0) writer_reads();  // the profile
    writers.push_back(Timed(writer_reads));
    vs_writer.push_back(exports.back() / writers.back());
  }
  const std::string text = Slurp(dir / "txt" / "export.txt");
  std::printf("export of %s questions: .docx %.1f KB, %.1f ms, LibreOffice reading it %.1f ms, peak +%.1f MB%s\n",
              b.count.c_str(), export_bytes / 1024.0, Median(exports), Median(writers), export_peak,
              text.find("BANK SOAL: ") == std::string::npos ? " (LibreOffice read no title!)" : "");
  ok = ok && text.find("BANK SOAL: ") != std::string::npos;
  line("export of 2,000 questions: time (median of rounds)", Median(exports), 500, "ms");
  line("export of 2,000 questions: export / LibreOffice reading it", Median(vs_writer), 0.5, "x");
  line("export of 2,000 questions: peak memory / (file + 16 MB)", export_peak / (export_bytes / 1048576.0 + 16), 1.0,
       "x");

  // A small package that inflates to 2 GB.
  testsupport::RawZip bomb;
  bomb.AddRepeated("word/document.xml", 2048ull << 20, '<', {.declared_size = 1000});
  const std::string bomb_bytes = bomb.Bytes();
  std::string refusal;
  const std::uint64_t bank = NewBank(db, "bomb");
  const double bomb_peak = PeakGrowthMb([&] {
    try {
      service.ImportQuestions(bank, bomb_bytes);
    } catch (const service::Error& e) {
      refusal = e.what();
    }
  });
  std::printf("bomb: %.1f MB package, refused with \"%s\"\n", bomb_bytes.size() / 1048576.0, refusal.c_str());
  ok = ok && !refusal.empty();
  line("bomb: memory growth", bomb_peak, 64, "MB");

  fs::current_path(fs::temp_directory_path());
  if (std::getenv("ZV_BENCH_KEEP")) {
    std::printf("documents kept in %s\n", dir.string().c_str());
  } else {
    fs::remove_all(dir);
  }
  return ok ? 0 : 1;
}
