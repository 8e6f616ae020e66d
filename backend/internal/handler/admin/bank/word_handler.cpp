#include "internal/handler/admin/bank/word_handler.h"

#include "internal/handler/admin/bank/caller.h"
#include "internal/handler/common/params.h"
#include "internal/handler/common/reply.h"
#include "internal/service/word/word_export_service.h"
#include "internal/service/word/word_import_service.h"
#include "internal/service/word/word_template.h"
#include "internal/utils/response/response.h"
#include "internal/utils/tempfile/temp_file.h"

namespace handler::bank {

namespace {
constexpr const char* kDocxType = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
}  // namespace

BankWordHandler::BankWordHandler(std::shared_ptr<::word::WordImportService> importer,
                                 std::shared_ptr<::word::WordExportService> exporter,
                                 std::shared_ptr<::master_data::PrivilegeService> privileges)
    : importer_(std::move(importer)), exporter_(std::move(exporter)), privileges_(std::move(privileges)) {}

void BankWordHandler::ImportWord(httpx::Context& c) {
  if (!RequirePrivilege(c, *privileges_, kWritePrivilege)) return;
  const auto id = SignedPathID(c, "id", kBadBankID);
  if (!id) return;
  // A missing bank answers 404, as the Word export of a missing bank does.
  Serve(c, Answers().BadRequest(400, "", Envelope::Fail), [&] {
    importer_->CheckBank(CallerOf(c), *id);
    const httpx::MultipartPart* file = c.req.FormFile("file");
    if (file == nullptr) {
      response::Fail(c, 400, "File dokumen Word (.docx) wajib diunggah");
      return;
    }
    const ::word::ImportReport report = importer_->ImportQuestions(*id, file->data);
    response::ojson warnings = response::ojson::array();
    for (const auto& w : report.warnings) {
      warnings.push_back({{"question", w.question}, {"line", w.line}, {"message", w.message}});
    }
    // Some questions not saved: still a success, and the message says how many.
    const std::string message = report.failed == 0
                                    ? std::string("File imported successfully")
                                    : std::to_string(report.saved) + " soal tersimpan, " +
                                          std::to_string(report.failed) + " soal tidak tersimpan (lihat peringatan)";
    response::Success(c, message, {{"saved", report.saved}, {"warnings", std::move(warnings)}});
  });
}

void BankWordHandler::ExportWord(httpx::Context& c) {
  const auto id = SignedPathID(c, "id", kBadBankID);
  if (!id) return;
  // The document is complete before anything is sent; a failure is a JSON
  // answer (404 for a bank that does not exist, as the bank's own page).
  Serve(c, Answers(), [&] {
    auto exported = exporter_->ExportBank(CallerOf(c), *id);
    SendFile(c, std::move(exported.file), exported.file_name, kDocxType);
  });
}

void BankWordHandler::DownloadTemplate(httpx::Context& c) {
  Serve(c, Answers(), [&] {
    const std::string& bytes = ::word::WordTemplate();
    if (bytes.empty()) {
      response::Error(c, 404, "Template tidak ditemukan");
      return;
    }
    c.res.status = 200;
    c.res.headers.Set("Content-Type", kDocxType);
    c.res.Attachment("Template_Soal_ZV-Quvela.docx");
    c.res.static_body = std::string_view(bytes);  // built once, lives as long as the program
    c.res.written = true;
  });
}

}  // namespace handler::bank
