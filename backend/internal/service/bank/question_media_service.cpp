// Uploads of question media into a bank's folder.

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "internal/database/database.h"
#include "internal/service/bank/bank_access.h"
#include "internal/service/bank/bank_media.h"
#include "internal/service/bank/question_service.h"
#include "internal/service/errors.h"
#include "internal/utils/upload/upload.h"

namespace bank {

namespace {

void RequireBank(database::DB& db, const Caller& caller, std::uint64_t bank_id) {
  const BankReach r = db.Tx([&](pqxx::work& tx) { return CheckBankAccess(tx, caller.id, caller.role, bank_id); });
  if (r != BankReach::Allowed) throw service::Forbidden(kNoBankAccess);
}

void RefuseFile(const upload::CheckedMedia& checked, std::size_t cap, const char* format_message) {
  if (checked.error == upload::ImageError::kTooLarge) throw service::BadRequest(upload::TooLargeMessage(cap));
  throw service::BadRequest(format_message);
}

// Writes the file into the bank's folder; returns its path relative to the working folder.
std::string Store(std::uint64_t bank_id, const std::string& name, std::string_view data, const char* dir_failure,
                  const char* write_failure) {
  const std::string folder = MediaFolder(bank_id);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw std::runtime_error(dir_failure);
  try {
    upload::WriteFile(folder, name, data);
  } catch (const std::exception&) {
    throw std::runtime_error(write_failure);
  }
  return folder + "/" + name;
}

}  // namespace

void QuestionService::CheckUploadAccess(const Caller& caller, std::uint64_t bank_id) {
  RequireBank(*db_, caller, bank_id);
}

std::string QuestionService::UploadImage(const Caller& caller, std::uint64_t bank_id, const std::string& filename,
                                         std::string_view data) {
  RequireBank(*db_, caller, bank_id);
  const auto checked = upload::CheckQuestionImageOrVideo(filename, data);
  if (!checked.ok()) {
    const bool video = checked.extension == ".mp4" || checked.extension == ".webm" ||
                       upload::LowerExtension(filename) == ".mp4" || upload::LowerExtension(filename) == ".webm";
    RefuseFile(checked, video ? upload::kQuestionVideoMaxBytes : upload::kQuestionImageMaxBytes,
               upload::kUnsupportedQuestionMedia);
  }
  const std::string name = "cbt_manual_" + upload::NewUUID() + checked.extension;
  return "/" + Store(bank_id, name, data, "Gagal membuat direktori media", "Gagal mengunggah gambar");
}

std::string QuestionService::UploadAudio(const Caller& caller, std::uint64_t bank_id, const std::string& filename,
                                         std::string_view data) {
  RequireBank(*db_, caller, bank_id);
  const auto checked = upload::CheckQuestionAudio(filename, data);
  if (!checked.ok()) RefuseFile(checked, upload::kQuestionAudioMaxBytes, upload::kUnsupportedQuestionAudio);
  const std::string name = "cbt_audio_" + upload::NewUUID() + checked.extension;
  return Store(bank_id, name, data, "Gagal membuat direktori audio", "Gagal mengunggah audio");
}

}  // namespace bank
