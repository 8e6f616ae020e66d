#pragma once
// SQL behind the removal of question media: the fields of a bank's rows that
// can name files, and the rows elsewhere that still name a folder's files.

#include <cstdint>
#include <string>
#include <vector>

namespace pqxx {
class transaction_base;
}

namespace repository::bank {

// The fields of a bank's questions, options and passages in which media are named.
struct BankMediaFields {
  std::vector<std::string> html;   // question content, option text and pair text, passage content
  std::vector<std::string> paths;  // question image_path, audio_path, video_url; option option_image
};
BankMediaFields MediaFieldsOfBank(pqxx::transaction_base& tx, std::uint64_t bank_id);

// The rows whose references no longer count: those about to be deleted.
struct MediaExclusion {
  std::uint64_t bank_id = 0;                // every row of this bank (0: none)
  std::vector<std::uint64_t> question_ids;  // these questions and their options
};

// The text fields (joined by blanks, one entry per row) of every question,
// option and passage outside the excluded rows that contain needle. Each table
// is read once; the match is a plain substring test, never a pattern.
std::vector<std::string> TextsContaining(pqxx::transaction_base& tx, const std::string& needle,
                                         const MediaExclusion& exclusion);

}  // namespace repository::bank
