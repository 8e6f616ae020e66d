#pragma once
// Uploads of every import kind in the shapes that grow memory (many tiny
// values, deep nesting, one huge text, many options, many rows), and one
// import run in this process with the growth of its peak resident memory.
// Shared by the memory tests and the import memory benchmark.
//
//   for (const auto& s : testsupport::ImportShapes(ZV_SOURCE_DIR)) {
//     const auto run = testsupport::RunImport(db, s, targets);
//     // run.refusal: the 400 sentence ("" when taken); run.peak_mb, run.ms
//   }

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace database {
class DB;
}

namespace testsupport {

enum class ImportKind { kBankArchive, kBackup, kZirEZE, kWord };
const char* KindName(ImportKind kind);

struct ImportShape {
  ImportKind kind;
  std::string shape;    // "many tiny values", "deep nesting", ...
  std::string upload;   // the file as uploaded
  std::string refusal;  // part of the sentence it is refused with; "" when it is taken
};

// Uploads built from parts: a ZirEZE backup of the dump's rows (after a
// module 1 and its topic 1), the rows of n questions with k answers each; a
// bank archive whose questions are the JSON objects given (comma-separated).
std::string ZirEZEUpload(const std::string& sql);
std::string ZirEZERows(int questions, int answers);
std::string BankArchiveUpload(const std::string& questions);
// A Word document of one question and the given number of PNG pictures of
// bytes each (zeros behind the signature: the package stays small).
std::string WordWithPictures(int pictures, std::size_t bytes);

// Every shape of every kind. The Word documents are written by python-docx
// through the tests' fixture maker under source_dir.
std::vector<ImportShape> ImportShapes(const std::string& source_dir);

// Where the imports write: the owner of new banks, the bank the Word import
// fills, and a folder for the backup's media.
struct ImportTargets {
  std::uint64_t user_id = 0;
  std::uint64_t word_bank_id = 0;
  std::filesystem::path work;
};

struct ImportRun {
  std::string refusal;  // the service::BadRequest sentence; "" when the import was taken
  bool busy = false;    // refused for the server's import budget (429); refusal holds its sentence
  double ms = 0;
};

// Runs the import of the shape in this process (other failures than a 400
// or 429 refusal throw).
ImportRun RunImport(const std::shared_ptr<database::DB>& db, const ImportShape& shape, const ImportTargets& targets);

// The growth of this process's peak resident memory while f runs, in MiB:
// freed memory is handed back (malloc_trim) and the peak reset to the
// present size first (/proc/self/clear_refs).
double PeakGrowthMiB(const std::function<void()>& f);

}  // namespace testsupport
