#pragma once
// The Word routes of a bank under /api/admin/banks: importing a question
// document. Writes need the bank privilege "banks.create_edit" and the bank
// access rule, both checked before the upload is looked at.

#include <memory>

#include "internal/httpx/http.h"

namespace word {
class WordImportService;
}
namespace master_data {
class PrivilegeService;
}

namespace handler::bank {

class BankWordHandler {
 public:
  BankWordHandler(std::shared_ptr<::word::WordImportService> importer,
                  std::shared_ptr<::master_data::PrivilegeService> privileges);

  // POST /banks/:id/import, multipart field "file".
  void ImportWord(httpx::Context& c);

 private:
  std::shared_ptr<::word::WordImportService> importer_;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

}  // namespace handler::bank
