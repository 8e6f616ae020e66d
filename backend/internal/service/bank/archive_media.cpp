#include "internal/service/bank/archive_media.h"

#include <optional>
#include <pqxx/pqxx>
#include <stdexcept>
#include <string_view>

#include "internal/repository/bank/archive_repository.h"
#include "internal/service/errors.h"
#include "internal/utils/upload/staged_folder.h"
#include "internal/utils/upload/upload.h"
#include "internal/utils/zip/reader.h"

namespace bank {

namespace {

// Bytes that decide whether a file is a medium (the longest signature is 12).
constexpr std::size_t kMediaHeadBytes = 16;
// Attempts at a free code and slug for one new bank.
constexpr int kFreeCodeAttempts = 100;

}  // namespace

bool StageQuestionMedia(zipfile::Reader& reader, const zipfile::Entry& entry, const std::string& rel,
                        upload::StagedFolder& staged, std::uint64_t max_bytes) {
  std::optional<upload::StagedFolder::File> file;
  std::string head;
  bool refused = false;
  auto open_if_media = [&]() {
    if (!upload::IsQuestionMedia(rel, head)) {
      refused = true;
      return;
    }
    try {
      file.emplace(staged.Create(rel));
      file->Write(head);
    } catch (const std::exception&) {
      refused = true;
    }
  };
  try {
    reader.Stream(
        entry,
        [&](std::string_view chunk) {
          if (file) {
            file->Write(chunk);
            return;
          }
          head.append(chunk);
          if (head.size() < kMediaHeadBytes) return;
          open_if_media();
          if (refused) throw zipfile::StopReading{};
        },
        max_bytes);
  } catch (const zipfile::Error& e) {
    if (e.kind() != zipfile::ErrorKind::kStopped) {
      file.reset();
      staged.Remove(rel);
      throw;
    }
  }
  if (!file && !refused) open_if_media();  // an entry shorter than the head
  if (refused) {
    file.reset();
    staged.Remove(rel);
    return false;
  }
  try {
    file->Close();
  } catch (const std::exception&) {
    staged.Remove(rel);
    throw;
  }
  return true;
}

void ThrowArchiveFailure(const zipfile::Error& e, const std::string& not_readable) {
  if (e.IsLimit()) throw service::BadRequest(e.what());
  if (e.kind() == zipfile::ErrorKind::kNotZip) throw service::BadRequest(not_readable);  // the sender's to mend
  throw std::runtime_error(not_readable);
}

void InsertBankUnderFreeCode(pqxx::dbtransaction& tx, model::QuestionBank& bank, const std::string& code,
                             const std::string& slug, const std::string& sep, const model::Clock& clock,
                             const model::SentColumns& sent) {
  model::InsertOptions opts;
  opts.clock = clock;
  opts.sent = sent;
  // A bank inserted at the same moment by another request holding the pair
  // makes this insert wait for that request, and skip the row once it has
  // committed: no failed statement, so the transaction goes on.
  opts.on_conflict = "DO NOTHING";
  for (int n = 1; n <= kFreeCodeAttempts; ++n) {
    bank.code = n == 1 ? code : code + sep + std::to_string(n);
    bank.slug = n == 1 ? slug : slug + "-" + std::to_string(n);
    if (repository::bank::BankCodeOrSlugTaken(tx, bank.code, bank.slug)) continue;
    if (model::Create(tx, bank, opts)) return;
  }
  throw std::runtime_error("kode bank soal " + code + " sudah terpakai");
}

}  // namespace bank
