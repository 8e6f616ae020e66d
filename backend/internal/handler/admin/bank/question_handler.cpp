/*
 * Serves a bank's questions: a paged list, single create, update, delete and duplicate, bulk
 * delete and copy, and image and audio uploads. Each write checks kWritePrivilege first, then
 * parses the path id, then binds the body. The service call runs inside Serve, so thrown errors
 * become the answer. Question bodies bind through QuestionSchema, whose options list binds each
 * element through OptionSchema. Both uploads go through ServeUpload, which answers a bare object
 * holding the stored file's location.
 */
#include "internal/handler/admin/bank/question_handler.h"

#include "internal/handler/admin/bank/caller.h"
#include "internal/handler/common/list_stream.h"
#include "internal/handler/common/params.h"
#include "internal/handler/common/reply.h"
#include "internal/service/bank/question_service.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"

namespace handler::bank {

namespace {

using ojson = nlohmann::ordered_json;
using ::bank::OptionInput;
using ::bank::QuestionInput;

// No option field is required. Each element of the options list is bound with these rules.
const binding::Schema<OptionInput>& OptionSchema() {
  static const auto schema = binding::Schema<OptionInput>()
                                 .Field(&OptionInput::id, "id", "ID")
                                 .Field(&OptionInput::text, "text", "Text")
                                 .Field(&OptionInput::option_text, "option_text", "OptionText")
                                 .Field(&OptionInput::image, "image", "Image")
                                 .Field(&OptionInput::pair, "pair", "Pair")
                                 .Field(&OptionInput::pair_text, "pair_text", "PairText")
                                 .Field(&OptionInput::is_correct, "is_correct", "IsCorrect")
                                 .Field(&OptionInput::score, "score", "Score");
  return schema;
}

// type is the only required field; every other field may be absent.
const binding::Schema<QuestionInput>& QuestionSchema() {
  static const auto schema =
      binding::Schema<QuestionInput>()
          .Field(&QuestionInput::passage_id, "passage_id", "PassageID")
          .Field(&QuestionInput::type, "type", "Type", "required")
          .Field(&QuestionInput::content, "content", "Content")
          .Field(&QuestionInput::weight, "weight", "Weight")
          .Field(&QuestionInput::explanation, "explanation", "Explanation")
          .Field(&QuestionInput::audio_path, "audio_path", "AudioPath")
          .Field(&QuestionInput::video_url, "video_url", "VideoURL")
          .Field(&QuestionInput::chapter, "chapter", "Chapter")
          .Field(&QuestionInput::material, "material", "Material")
          .Field(&QuestionInput::difficulty_level, "difficulty_level", "DifficultyLevel")
          .Field(&QuestionInput::short_answer_key, "short_answer_key", "ShortAnswerKey")
          .Field(&QuestionInput::correct_option_index, "correct_option_index", "CorrectOptionIndex")
          .Field(&QuestionInput::correct_options, "correct_options", "CorrectOptions")
          .List(&QuestionInput::options, "options", "Options", OptionSchema());
  return schema;
}

// The ids come from the body, while the bank is taken from the path.
struct BulkDeleteRequest {
  std::vector<std::uint64_t> question_ids;
};
struct BulkCopyRequest {
  std::uint64_t target_bank_id = 0;
  std::vector<std::uint64_t> question_ids;
};

// min=1 refuses an empty question_ids list at binding, before the service runs.
const binding::Schema<BulkDeleteRequest>& BulkDeleteSchema() {
  static const auto schema = binding::Schema<BulkDeleteRequest>().Field(
      &BulkDeleteRequest::question_ids, "question_ids", "QuestionIDs", "required,min=1");
  return schema;
}

const binding::Schema<BulkCopyRequest>& BulkCopySchema() {
  // The source bank comes from the path and the target from the body; both the target and a
  // non-empty id list are required.
  static const auto schema =
      binding::Schema<BulkCopyRequest>()
          .Field(&BulkCopyRequest::target_bank_id, "target_bank_id", "TargetBankID", "required")
          .Field(&BulkCopyRequest::question_ids, "question_ids", "QuestionIDs", "required,min=1");
  return schema;
}

}  // namespace

QuestionHandler::QuestionHandler(std::shared_ptr<::bank::QuestionService> service,
                                 std::shared_ptr<::master_data::PrivilegeService> privileges)
    : service_(std::move(service)), privileges_(std::move(privileges)) {}

void QuestionHandler::GetByBankID(httpx::Context& c) {
  const auto id = SignedPathID(c, "id", kBadBankID);
  if (!id) return;
  // A page at a time: a bank's questions can be many and large.
  AnswerList(
      c, Answers(), "Questions fetched", 200,
      ById([service = service_, caller = CallerOf(c), bank = *id](std::uint64_t after, repository::PageBound bound) {
        return service->GetByBankID(caller, bank, after, bound);
      }));
}

void QuestionHandler::Create(httpx::Context& c) {
  if (!RequirePrivilege(c, *privileges_, kWritePrivilege)) return;
  const auto id = SignedPathID(c, "id", kBadBankID);
  if (!id) return;
  QuestionInput req;
  if (!binding::BindJSON(c, QuestionSchema(), req)) return;
  // Create and Update add BadRequest(400, "", Envelope::Fail) to the answer table; Update also
  // adds NotFound(500).
  Serve(c, Answers().BadRequest(400, "", Envelope::Fail), [&] {
    ojson data = service_->Create(CallerOf(c), *id, req);
    Created(c, "Question created", std::move(data));
  });
}

void QuestionHandler::Update(httpx::Context& c) {
  if (!RequirePrivilege(c, *privileges_, kWritePrivilege)) return;
  // Here the path id names a question, so the generic message is used instead of kBadBankID.
  const auto id = SignedPathID(c, "id", "ID tidak valid");
  if (!id) return;
  QuestionInput req;
  if (!binding::BindJSON(c, QuestionSchema(), req)) return;
  Serve(c, Answers().BadRequest(400, "", Envelope::Fail).NotFound(500), [&] {
    service_->Update(CallerOf(c), *id, req);
    response::Success(c, "Question updated");
  });
}

void QuestionHandler::Delete(httpx::Context& c) {
  if (!RequirePrivilege(c, *privileges_, kWritePrivilege)) return;
  const auto id = SignedPathID(c, "id", "ID tidak valid");
  if (!id) return;
  Serve(c, Answers(), [&] {
    service_->Delete(CallerOf(c), *id);
    response::Success(c, "Question deleted");
  });
}

void QuestionHandler::Duplicate(httpx::Context& c) {
  if (!RequirePrivilege(c, *privileges_, kWritePrivilege)) return;
  const auto id = SignedPathID(c, "id", "ID Soal tidak valid");
  if (!id) return;
  Serve(c, Answers(), [&] {
    ojson data = service_->Duplicate(CallerOf(c), *id);
    response::Success(c, "Soal berhasil diduplikasi", std::move(data));
  });
}

void QuestionHandler::BulkDelete(httpx::Context& c) {
  if (!RequirePrivilege(c, *privileges_, kWritePrivilege)) return;
  const auto id = SignedPathID(c, "id", kBadBankID);
  if (!id) return;
  BulkDeleteRequest req;
  if (!binding::BindJSON(c, BulkDeleteSchema(), req)) return;
  Serve(c, Answers(), [&] {
    // n is the count the service reports and is used in both the message and the data. For
    // example, n = 3 gives "3 butir soal berhasil dihapus" and deleted_count 3.
    const auto n = service_->BulkDelete(CallerOf(c), *id, req.question_ids);
    ojson data;
    data["deleted_count"] = n;
    response::Success(c, std::to_string(n) + " butir soal berhasil dihapus", std::move(data));
  });
}

void QuestionHandler::BulkCopy(httpx::Context& c) {
  if (!RequirePrivilege(c, *privileges_, kWritePrivilege)) return;
  const auto id = SignedPathID(c, "id", "ID Bank Soal asal tidak valid");
  if (!id) return;
  BulkCopyRequest req;
  if (!binding::BindJSON(c, BulkCopySchema(), req)) return;
  Serve(c, Answers(), [&] {
    // Reports the service's copied count the same way BulkDelete reports its deleted count.
    const auto n = service_->BulkCopyToBank(CallerOf(c), *id, req.target_bank_id, req.question_ids);
    ojson data;
    data["copied_count"] = n;
    response::Success(c, std::to_string(n) + " butir soal berhasil disalin ke bank tujuan", std::move(data));
  });
}

namespace {

// The media uploads answer a bare object with the file's location.
template <class Upload>
void ServeUpload(httpx::Context& c, const char* field, const char* missing, Upload&& upload) {
  // Runs after the caller's privilege check. A bad bank id is answered before the form is read.
  const auto id = SignedPathID(c, "id", kBadBankID);
  if (!id) return;
  Serve(c, Answers().BadRequest(400, "", Envelope::Fail), [&] {
    const httpx::MultipartPart* file = c.req.FormFile(field);
    std::string location;
    // With no file, upload is still called with nullptr so the access check runs. If it throws,
    // Serve answers with that refusal; otherwise the missing-file 400 is sent.
    if (file == nullptr) {
      upload(*id, nullptr, location);  // checks access first
      response::Fail(c, 400, missing);
      return;
    }
    upload(*id, file, location);
    ojson body;
    body["location"] = location;
    // Written directly as a bare object, not through the response envelope.
    c.res.Json(200, body);
  });
}

}  // namespace

void QuestionHandler::UploadImage(httpx::Context& c) {
  if (!RequirePrivilege(c, *privileges_, kWritePrivilege)) return;
  ServeUpload(c, "file", "File gambar wajib diunggah",
              [&](std::uint64_t bank, const httpx::MultipartPart* file, std::string& location) {
                // Only the access check runs, and location stays empty.
                if (file == nullptr) {
                  service_->CheckUploadAccess(CallerOf(c), bank);
                  return;
                }
                // The part's filename and bytes go to the service, which returns the location sent
                // back.
                location = service_->UploadImage(CallerOf(c), bank, file->filename, file->data);
              });
}

void QuestionHandler::UploadAudio(httpx::Context& c) {
  if (!RequirePrivilege(c, *privileges_, kWritePrivilege)) return;
  ServeUpload(c, "audio", "File audio wajib diunggah",
              [&](std::uint64_t bank, const httpx::MultipartPart* file, std::string& location) {
                // Same pattern as the image upload: with no file, only the access check runs so a
                // refusal comes before the missing-file answer.
                if (file == nullptr) {
                  service_->CheckUploadAccess(CallerOf(c), bank);
                  return;
                }
                // Same as the image upload, but the file comes from the "audio" form field.
                location = service_->UploadAudio(CallerOf(c), bank, file->filename, file->data);
              });
}

}  // namespace handler::bank
