#pragma once
// The Word question import: one uploaded .docx into one question bank.
//
//   service.CheckBank(caller, bank_id);          // before the upload is looked at
//   service.ImportQuestions(bank_id, docx_bytes);
//
// The package is read with caps (document part, each picture, all entries
// together, number of entries, embedded content and its nesting); pictures are kept only when they are of a
// kind the question editor accepts and the document as shown uses them, and
// are written only after every part was read, under names that cannot collide. Then each layout reader is asked in
// turn whether the document is its own (label tables, TCExam markers, added
// with AddReader), and otherwise the free-text line grammar reads it. Pictures
// of an import that saved no question are removed again.
//
// The answer tells what was saved and what the teacher should look at again
// (ImportReport). A document in which no reader finds any question is
// refused, and so is a file that is no Word package; neither writes anything.
//
// Failures: service::NotFound / Forbidden from CheckBank; service::BadRequest
// for a file that is no Word package, a package past a cap (the sentence
// names the limit), a main document that is not well-formed XML (a package
// cut short) and a document without questions; std::runtime_error with
// the reader's sentence otherwise.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/timeutil.h"
#include "internal/service/word/word_xml.h"

namespace database {
class DB;
}
namespace bank {
struct Caller;
}

namespace word {

class WordNumberingEngine;

inline constexpr const char* kOpenFailed = "gagal membuka file Word. Pastikan file tidak corrupt dan berformat .docx";
inline constexpr const char* kNoDocument = "file document.xml tidak ditemukan di dalam arsip .docx";
inline constexpr const char* kBrokenDocument =
    "Isi dokumen Word (word/document.xml) rusak atau terpotong, jadi tidak ada soal yang diimpor. Simpan ulang "
    "dokumen dari Word atau LibreOffice, lalu unggah lagi.";
inline constexpr const char* kNoQuestion =
    "Tidak ditemukan soal bernomor di dokumen ini. Dokumen Word dapat ditulis dalam tiga bentuk: (1) soal bernomor "
    "1., 2., 3. dan seterusnya, dengan pilihan A. sampai E. dan baris Kunci: di bawahnya, seperti Template Soal; "
    "(2) satu tabel per soal dengan kolom label di kiri (TIPE atau TS, teks soal, A sampai F, KJ); (3) penanda "
    "TCExam, yaitu Q:1) untuk soal, A:) untuk pilihan dan RIGHT: untuk kunci.";

// One thing of a saved question the teacher should look at again.
struct ImportWarning {
  long long question = 0;  // the question's number in the document
  int line = 0;            // the document's line (paragraphs and breaks, from 1)
  std::string message;     // "Soal 3 (baris 14): kunci E tidak ada di pilihan A–B"
};

struct ImportReport {
  int saved = 0;
  int failed = 0;                       // questions that could not be saved (named first in warnings)
  std::vector<ImportWarning> warnings;  // in document order
};

struct DocxLimits {
  // word/document.xml; also what embedded content (w:altChunk) brings,
  // together, and what it adds to the document as read
  std::uint64_t document_bytes = 32ull << 20;
  std::uint64_t part_bytes = 8ull << 20;       // numbering and relationships parts
  std::uint64_t picture_bytes = 16ull << 20;   // each picture
  std::uint64_t pictures_bytes = 64ull << 20;  // all pictures written, together
  std::uint64_t total_bytes = 256ull << 20;    // everything read from one package
  std::uint64_t entries = 5000;
  int chunk_depth = 4;  // a .docx embedded in a .docx embedded in ...
};

// What a layout reader gets: the document exactly as read, the pictures saved
// for it, and a numbering engine of its own, fresh from the numbering part.
struct ImportContext {
  database::DB& db;
  std::uint64_t bank_id;
  std::string_view document;
  const ImageMap& images;
  WordNumberingEngine& numbering;
  const model::Clock& clock;
};

struct ReaderOutcome {
  int saved = 0;
  std::optional<std::string> error;
  std::vector<ImportWarning> warnings;  // of the questions saved
};

struct LayoutReader {
  std::string name;
  std::function<bool(std::string_view document)> claims;
  std::function<ReaderOutcome(ImportContext&)> import;
  // nullopt: an error or nothing saved hands the document to the next reader
  // silently. Otherwise an error ends the import with this prefix before its text.
  std::optional<std::string> error_prefix;
};

class WordImportService {
 public:
  explicit WordImportService(std::shared_ptr<database::DB> db, model::Clock clock = {}, DocxLimits limits = {});

  // The bank exists and the caller reaches it; throws service::NotFound
  // ("bank soal tidak ditemukan") or service::Forbidden.
  void CheckBank(const bank::Caller& caller, std::uint64_t bank_id);

  ImportReport ImportQuestions(std::uint64_t bank_id, std::string_view docx);

  // Readers tried before the line grammar, in the order added (the
  // constructor adds the label tables, then the TCExam markers).
  void AddReader(LayoutReader reader);

 private:
  std::shared_ptr<database::DB> db_;
  model::Clock clock_;
  DocxLimits limits_;
  std::vector<LayoutReader> readers_;
};

// The line grammar's own import of the lines of a document: passages,
// questions and options, statement by statement, the bank's counter raised by
// the number saved. Returns what was saved and what to look at again; the
// questions and passages that could not be saved ("Soal 4 (baris 20): tidak
// tersimpan: ...") lead the warnings. Lines without any question throw
// service::BadRequest(kNoQuestion) before anything is written (passages are
// written only once there are questions); a document none of whose questions
// could be saved throws service::BadRequest naming each failure.
// stored, when given, receives the text of every question, option and passage saved.
ImportReport ImportLines(database::DB& db, std::uint64_t bank_id, const DocumentLines& doc, const model::Clock& clock,
                         std::string* stored = nullptr);

}  // namespace word
