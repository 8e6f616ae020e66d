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
  double ms = 0;
};

// Runs the import of the shape in this process (other failures than a 400
// refusal throw).
ImportRun RunImport(const std::shared_ptr<database::DB>& db, const ImportShape& shape, const ImportTargets& targets);

// The growth of this process's peak resident memory while f runs, in MiB:
// freed memory is handed back (malloc_trim) and the peak reset to the
// present size first (/proc/self/clear_refs).
double PeakGrowthMiB(const std::function<void()>& f);

}  // namespace testsupport
