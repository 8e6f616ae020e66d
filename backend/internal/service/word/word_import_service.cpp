#include "internal/service/word/word_import_service.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <pqxx/pqxx>
#include <pugixml.hpp>
#include <set>

#include "internal/database/database.h"
#include "internal/model/models.h"
#include "internal/repository/bank/bank_repository.h"
#include "internal/repository/bank/passage_repository.h"
#include "internal/repository/word/question_rows.h"
#include "internal/service/bank/bank_access.h"
#include "internal/service/bank/bank_media.h"
#include "internal/service/bank/caller.h"
#include "internal/service/errors.h"
#include "internal/service/importing/import_budget.h"
#include "internal/service/importing/import_limits.h"
#include "internal/service/word/label_tables.h"
#include "internal/service/word/line_grammar.h"
#include "internal/service/word/numbering.h"
#include "internal/service/word/tcexam.h"
#include "internal/service/word/word_shown.h"
#include "internal/service/word/word_xml.h"
#include "internal/service/word/xml_tokens.h"
#include "internal/utils/html/sanitize.h"
#include "internal/utils/response/response.h"
#include "internal/utils/upload/upload.h"
#include "internal/utils/zip/reader.h"

namespace word {

namespace {

namespace fs = std::filesystem;

// Kinds of picture the question editor takes.
const std::vector<std::string>& PictureExtensions() {
  static const std::vector<std::string> kExt = {".png", ".jpg", ".jpeg", ".webp", ".gif"};
  return kExt;
}

// Separates pictures written in the same nanosecond, in one import or in two at once.
std::atomic<std::uint64_t> picture_counter{0};

struct Picture {
  std::string entry;      // word/media/...
  std::string extension;  // checked, lower case
  std::string data;
};

struct Package {
  std::string document;
  std::string numbering;
  std::string styles, footnotes, endnotes;  // parts that change what the document shows
  std::optional<std::string> rels;
  // Relationship id -> picture (index into pictures); pictures named by several ids are read once.
  std::vector<std::pair<std::string, std::size_t>> picture_rels;
  std::vector<Picture> pictures;
};

// A file that is no Word package, or a damaged one, is the sender's to mend.
[[noreturn]] void Refuse(const zipfile::Error& e) {
  if (e.IsLimit()) throw service::BadRequest(std::string("File Word terlalu besar: ") + e.what());
  throw service::BadRequest(kOpenFailed);
}

// Reads every part the import needs before anything is written: a package
// past a cap, or with a part that cannot be inflated, changes nothing.
Package ReadPackage(std::string_view docx, const DocxLimits& limits) {
  zipfile::Limits zl;
  zl.max_entry_bytes = limits.picture_bytes;
  zl.max_total_bytes = limits.total_bytes;
  zl.max_entries = limits.entries;
  zl.skip_bad_names = true;  // such names are never parts of a document
  Package p;
  try {
    zipfile::Reader zr = zipfile::Reader::OpenMemory(docx, zl);
    const zipfile::Entry* doc = zr.Find("word/document.xml");
    if (doc == nullptr) throw service::BadRequest(kNoDocument);
    p.document = zr.Read(*doc, limits.document_bytes);
    CheckDocumentShape(p.document);  // the shared import limits, before any reader
    if (const auto* num = zr.Find("word/numbering.xml")) p.numbering = zr.Read(*num, limits.part_bytes);
    if (const auto* st = zr.Find("word/styles.xml")) p.styles = zr.Read(*st, limits.part_bytes);
    if (const auto* fn = zr.Find("word/footnotes.xml")) p.footnotes = zr.Read(*fn, limits.part_bytes);
    if (const auto* en = zr.Find("word/endnotes.xml")) p.endnotes = zr.Read(*en, limits.part_bytes);
    if (const auto* rels = zr.Find("word/_rels/document.xml.rels")) p.rels = zr.Read(*rels, limits.part_bytes);
    if (!p.rels) return p;

    pugi::xml_document xml;
    if (!xml.load_buffer(p.rels->data(), p.rels->size())) return p;  // not XML: no pictures
    std::map<std::string, std::size_t> by_entry;
    std::uint64_t pictures_bytes = 0;
    for (pugi::xml_node rel : xml.child("Relationships").children("Relationship")) {
      if (std::string_view(rel.attribute("Type").as_string()).find("image") == std::string_view::npos) continue;
      std::string_view target = rel.attribute("Target").as_string();
      while (!target.empty() && target.front() == '/') target.remove_prefix(1);
      const std::string entry = target.substr(0, 5) == "word/" ? std::string(target) : "word/" + std::string(target);
      if (entry.rfind("word/media/", 0) != 0) continue;
      const zipfile::Entry* media = zr.Find(entry);
      if (media == nullptr || media->is_dir) continue;
      auto known = by_entry.find(entry);
      if (known == by_entry.end()) {
        std::string data = zr.Read(*media, limits.picture_bytes);
        // A name without extension is taken for a PNG; the content decides in the end.
        std::string name = entry;
        if (upload::LowerExtension(name).empty()) name += ".png";
        const auto checked = upload::CheckImage(name, data, limits.picture_bytes, PictureExtensions());
        if (!checked.ok()) continue;  // SVG, HTML, scripts, EMF: not written, the drawing disappears
        pictures_bytes += data.size();
        if (pictures_bytes > limits.pictures_bytes) {
          throw service::BadRequest("Gambar di dalam dokumen Word terlalu besar seluruhnya (maksimal " +
                                    zipfile::FormatBytes(limits.pictures_bytes) +
                                    "). Perkecil gambar atau bagi dokumen menjadi beberapa file.");
        }
        known = by_entry.emplace(entry, p.pictures.size()).first;
        p.pictures.push_back(Picture{entry, checked.extension, std::move(data)});
      }
      p.picture_rels.emplace_back(rel.attribute("Id").as_string(), known->second);
    }
  } catch (const zipfile::Error& e) {
    Refuse(e);
  }
  return p;
}

// The shared import limits on a question read by the line grammar, before it
// is cleaned: each text as the cleaner will get it (tables written in) and
// the number of options. Throws service::BadRequest naming the limit.
void CheckDraftTexts(const QuestionDraft& d, const std::map<std::string, std::string>& tables) {
  importing::CheckText(replaceTokens(d.content, tables));
  importing::CheckText(replaceTokens(d.explanation, tables));
  importing::CheckOptionCount(d.options.size());
  for (const auto& [key, text] : d.options) importing::CheckText(replaceTokens(text, tables));
}

// The pictures written by one import; removed again unless the import kept them.
class WrittenPictures {
 public:
  WrittenPictures() = default;
  WrittenPictures(const WrittenPictures&) = delete;
  WrittenPictures& operator=(const WrittenPictures&) = delete;
  ~WrittenPictures() {
    if (keep_) return;
    for (const auto& f : files_) {
      std::error_code ec;
      fs::remove(f, ec);
    }
  }
  void Add(fs::path p) { files_.push_back(std::move(p)); }
  void Keep() { keep_ = true; }

 private:
  std::vector<fs::path> files_;
  bool keep_ = false;
};

ImageMap WritePictures(const Package& p, std::uint64_t bank_id, const model::Clock& clock, WrittenPictures& written) {
  ImageMap images;
  if (p.pictures.empty()) return images;
  const std::string folder = bank::MediaFolder(bank_id);
  std::vector<std::string> addresses;
  for (const Picture& pic : p.pictures) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock().time_since_epoch()).count();
    const std::string name =
        "import_img_" + std::to_string(ns) + "_" + std::to_string(++picture_counter) + pic.extension;
    try {
      upload::WriteFile(folder, name, pic.data);
    } catch (const std::exception&) {
      throw std::runtime_error("gagal menyimpan gambar dari dokumen Word ke folder media bank soal");
    }
    written.Add(fs::path(folder) / name);
    addresses.push_back("/uploads/banks/" + std::to_string(bank_id) + "/media/" + name);
  }
  for (const auto& [id, index] : p.picture_rels) images[id] = addresses[index];
  return images;
}

}  // namespace

WordImportService::WordImportService(std::shared_ptr<database::DB> db, model::Clock clock, DocxLimits limits)
    : db_(std::move(db)), clock_(clock ? std::move(clock) : model::SystemClock()), limits_(limits) {
  // The two other layouts, asked in this order before the line grammar reads the document.
  AddReader({"label tables", IsCbtTableDocument,
             [](ImportContext& c) {
               const auto r = ImportCbtTables(c.db, c.bank_id, c.document, c.images, &c.numbering, c.clock);
               return ReaderOutcome{r.saved, r.error};
             },
             std::nullopt});
  AddReader({"TCExam markers", IsTcExamDocument,
             [](ImportContext& c) {
               const auto r = ImportTcExam(c.db, c.bank_id, c.document, c.images, &c.numbering, c.clock);
               return ReaderOutcome{r.saved, r.error};
             },
             "gagal import format TCExam/TMF: "});
}

void WordImportService::AddReader(LayoutReader reader) { readers_.push_back(std::move(reader)); }

void WordImportService::CheckBank(const bank::Caller& caller, std::uint64_t bank_id) {
  const bank::BankReach reach =
      db_->Tx([&](pqxx::work& tx) { return bank::CheckBankAccess(tx, caller.id, caller.role, bank_id); });
  if (reach == bank::BankReach::Missing) throw service::NotFound("bank soal tidak ditemukan");
  if (reach == bank::BankReach::Refused) throw service::Forbidden(bank::kNoBankAccess);
}

ImportReport WordImportService::ImportQuestions(std::uint64_t bank_id, std::string_view docx) {
  // The pictures are held until they are written: they count beside the document.
  importing::ImportBudget::Ticket ticket =
      importing::ImportBudget::Server().Take(importing::ImportCost(docx.size()) + limits_.pictures_bytes);
  Package p = ReadPackage(docx, limits_);
  ticket.Grow(importing::ImportCost(p.document.size()) + limits_.pictures_bytes);
  // Every reader works on the XML as text and would read a document cut in
  // the middle as far as it goes: such a package is refused whole.
  if (!IsWellFormedXml(p.document)) throw service::BadRequest(kBrokenDocument);
  WordNumberingEngine numbering = NewWordNumberingEngine(p.numbering, p.styles);
  p.numbering.clear();
  p.styles.clear();
  WrittenPictures written;
  const ImageMap images = WritePictures(p, bank_id, clock_, written);
  p.pictures.clear();
  // The document as the editors show it: tracked changes accepted, field
  // results, symbols, text boxes and notes in place.
  ShownDocument shown = readAsShown(p.document, images, {p.footnotes, p.endnotes});
  p.document.clear();
  p.footnotes.clear();
  p.endnotes.clear();
  p.document = std::move(shown.xml);

  for (const LayoutReader& reader : readers_) {
    if (!reader.claims(p.document)) continue;
    // Each reader numbers lists from the start: a reader that gave up leaves no counters behind.
    WordNumberingEngine engine = numbering;
    ImportContext ctx{*db_, bank_id, p.document, images, engine, clock_};
    const ReaderOutcome out = reader.import(ctx);
    if (out.error && reader.error_prefix) throw std::runtime_error(*reader.error_prefix + *out.error);
    if (!out.error && out.saved > 0) {
      written.Keep();
      return ImportReport{out.saved, {}};
    }
  }

  shown.xml = std::move(p.document);
  const DocumentLines lines = shownToLines(std::move(shown), images, numbering);
  std::optional<std::string> error;
  ImportReport report = ImportLines(*db_, bank_id, lines, clock_, error);
  if (report.saved > 0) written.Keep();
  if (error) throw std::runtime_error(*error);
  return report;
}

ImportReport ImportLines(database::DB& db, std::uint64_t bank_id, const DocumentLines& doc, const model::Clock& clock,
                         std::optional<std::string>& error) {
  // Passages are kept aside while the lines are read (a question points at
  // the passage's place in this list, from 1) and written only when the
  // document holds questions: a refused document writes nothing.
  std::vector<std::string> passages;
  const SavePassage keep_passage = [&](const std::string& html, std::string&) -> std::optional<std::uint64_t> {
    passages.push_back(html);
    return passages.size();
  };
  ReadResult read = ReadQuestionLines(doc.lines, doc.tables, keep_passage, doc.lists);
  placeAsides(read, doc);
  std::vector<std::string> errors = read.errors;
  if (read.drafts.empty()) {
    std::string why = kNoQuestion;
    for (const auto& e : read.errors) why += " (" + e + ")";
    throw service::BadRequest(why);
  }
  // Past the import limits nothing is cleaned and nothing written: the
  // teacher hears which question (or passage) and which limit.
  const auto within_limits = [](const std::string& what, const std::function<void()>& check) {
    try {
      check();
    } catch (const service::BadRequest& e) {
      throw service::BadRequest(what + ": " + e.what());
    }
  };
  for (std::size_t i = 0; i < passages.size(); ++i) {
    within_limits("Wacana #" + std::to_string(i + 1), [&] { importing::CheckText(passages[i]); });
  }
  for (std::size_t i = 0; i < read.drafts.size(); ++i) {
    within_limits("Soal #" + std::to_string(i + 1), [&] { CheckDraftTexts(read.drafts[i], doc.tables); });
  }

  std::vector<std::optional<std::uint64_t>> passage_ids;
  for (std::size_t i = 0; i < passages.size(); ++i) {
    try {
      model::QuestionPassage passage;
      passage.bank_id = bank_id;
      passage.content = importing::CleanText(passages[i]);
      db.Tx([&](pqxx::work& tx) { repository::bank::InsertPassage(tx, passage, clock); });
      passage_ids.push_back(passage.id);
    } catch (const std::exception& e) {
      // Its questions are saved without it.
      errors.push_back("Wacana #" + std::to_string(i + 1) + ": " + response::ErrorText(e));
      passage_ids.push_back(std::nullopt);
    }
  }

  ImportReport report;
  std::vector<LineWarning> warnings = read.warnings;
  int saved = 0;
  for (std::size_t i = 0; i < read.drafts.size(); ++i) {
    const QuestionDraft& d = read.drafts[i];
    try {
      const QuestionRows rows = DraftRows(d, doc.tables);
      repository::word::NewQuestion q;
      q.bank_id = bank_id;
      q.passage_id = d.passage_id && *d.passage_id >= 1 && *d.passage_id <= passage_ids.size()
                         ? passage_ids[*d.passage_id - 1]
                         : std::nullopt;
      q.type = rows.type;
      q.content = rows.content;
      q.weight = rows.weight;
      q.explanation = rows.explanation;
      q.answer_key = rows.answer_key;
      q.difficulty = rows.difficulty;
      std::vector<repository::word::NewOption> options;
      for (const SavedOption& o : rows.options) options.push_back({o.option_text, o.pair_text, o.is_correct});
      // A question and its options in one statement: never a question without its options.
      db.Run([&](pqxx::nontransaction& n) { repository::word::InsertQuestionWithOptions(n, q, options, clock()); });
      ++saved;
      for (auto& w : DraftWarnings(d)) warnings.push_back(std::move(w));
    } catch (const std::exception& e) {
      errors.push_back("Soal #" + std::to_string(i + 1) + ": " + response::ErrorText(e));
    }
  }
  if (saved > 0) {
    try {
      db.Run([&](pqxx::nontransaction& n) { repository::bank::AddTotalQuestions(n, bank_id, saved); });
    } catch (const std::exception&) {
      // The counter is a convenience; the questions stand.
    }
  }
  if (!errors.empty()) {
    std::string joined;
    for (const auto& e : errors) joined += (joined.empty() ? "" : "; ") + e;
    error = "imported " + std::to_string(saved) + " questions, but some errors occurred: " + joined;
  }
  std::stable_sort(warnings.begin(), warnings.end(),
                   [](const LineWarning& a, const LineWarning& b) { return a.line < b.line; });
  report.saved = saved;
  for (const auto& w : warnings) report.warnings.push_back({w.question, w.line, WarningSentence(w)});
  return report;
}

}  // namespace word
