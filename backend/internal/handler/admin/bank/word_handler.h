#pragma once
// The Word routes of a bank under /api/admin/banks: importing a question
// document (the bank privilege "banks.create_edit" and the bank access rule,
// both checked before the upload is looked at), exporting a bank as a Word
// document (the bank access rule) and the question template (no bank).

#include <memory>

#include "internal/httpx/http.h"

namespace word {
class WordImportService;
class WordExportService;
}  // namespace word
namespace master_data {
class PrivilegeService;
}

namespace handler::bank {

class BankWordHandler {
 public:
  BankWordHandler(std::shared_ptr<::word::WordImportService> importer,
                  std::shared_ptr<::word::WordExportService> exporter,
                  std::shared_ptr<::master_data::PrivilegeService> privileges);

  // POST /banks/:id/import, multipart field "file". Answers the message
  // "File imported successfully" with data {saved, warnings: [{question,
  // line, message}]}; 400 for a file that is no Word package and for a
  // document without questions.
  void ImportWord(httpx::Context& c);
  // GET /banks/:id/export: "question-bank.docx".
  void ExportWord(httpx::Context& c);
  // GET /banks/template: "Template_Soal_ZV-Quvela.docx".
  void DownloadTemplate(httpx::Context& c);

 private:
  std::shared_ptr<::word::WordImportService> importer_;
  std::shared_ptr<::word::WordExportService> exporter_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

}  // namespace handler::bank
