#include "internal/handler/admin/bank/word_handler.h"

#include "internal/handler/admin/bank/caller.h"
#include "internal/handler/common/params.h"
#include "internal/handler/common/reply.h"
#include "internal/service/word/word_import_service.h"
#include "internal/utils/response/response.h"

namespace handler::bank {

BankWordHandler::BankWordHandler(std::shared_ptr<::word::WordImportService> importer,
                                 std::shared_ptr<::master_data::PrivilegeService> privileges)
    : importer_(std::move(importer)), privileges_(std::move(privileges)) {}

void BankWordHandler::ImportWord(httpx::Context& c) {
  if (!RequirePrivilege(c, *privileges_, kWritePrivilege)) return;
  const auto id = SignedPathID(c, "id", kBadBankID);
  if (!id) return;
  // A missing bank answers like the bank's other import and export routes.
  Serve(c, Answers().NotFound(500).BadRequest(400, "", Envelope::Fail), [&] {
    importer_->CheckBank(CallerOf(c), *id);
    const httpx::MultipartPart* file = c.req.FormFile("file");
    if (file == nullptr) {
      response::Fail(c, 400, "File dokumen Word (.docx) wajib diunggah");
      return;
    }
    importer_->ImportQuestions(*id, file->data);
    response::Success(c, "File imported successfully");
  });
}

}  // namespace handler::bank
