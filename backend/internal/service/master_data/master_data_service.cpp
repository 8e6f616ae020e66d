/*
 * Normalises subject codes and builds the service, falling back to the system clock when an empty
 * clock is passed.
 */
#include "internal/service/master_data/master_data_service.h"

#include <cctype>

namespace master_data {

std::string NormalizeSubjectCode(std::string_view code) {
  std::string out;
  out.reserve(code.size());
  for (char ch : code) {
    if (ch == ' ') continue;
    // Only the ' ' character is dropped, not tabs or other blanks; " ip a" becomes "IPA".
    out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
  }
  return out;
}

MasterDataService::MasterDataService(std::shared_ptr<database::DB> db, model::Clock clock)
    : db_(std::move(db)), clock_(clock ? std::move(clock) : model::SystemClock()) {}

}  // namespace master_data
