/*
 * Reads the text of questions, options and passages that can name media files, to find the
 * references a deletion would remove or leave. MediaFieldsOfBank collects one bank's fields in id
 * order, split into HTML texts and path fields. TextsContaining searches every row outside the
 * excluded ones for a given text.
 */
#include "internal/repository/bank/media_repository.h"

#include <pqxx/pqxx>

#include "internal/repository/bank/sql_util.h"

namespace repository::bank {

BankMediaFields MediaFieldsOfBank(pqxx::transaction_base& tx, std::uint64_t bank_id) {
  BankMediaFields out;
  for (const auto& row :
       tx.exec_params("SELECT content, image_path, audio_path, video_url FROM questions WHERE bank_id = $1 ORDER BY id",
                      bank_id)) {
    out.html.push_back(Text(row[0]));
    // Columns 1–3 give three path entries per question, NULLs included as Text returns them.
    for (int i = 1; i <= 3; ++i) out.paths.push_back(Text(row[i]));
  }
  for (const auto& row : tx.exec_params("SELECT o.option_text, o.pair_text, o.option_image FROM question_options o "
                                        "JOIN questions q ON q.id = o.question_id WHERE q.bank_id = $1 ORDER BY o.id",
                                        bank_id)) {
    out.html.push_back(Text(row[0]));
    out.html.push_back(Text(row[1]));
    out.paths.push_back(Text(row[2]));
  }
  for (const auto& row :
       tx.exec_params("SELECT content FROM question_passages WHERE bank_id = $1 ORDER BY id", bank_id)) {
    out.html.push_back(Text(row[0]));
  }
  return out;
}

std::vector<std::string> TextsContaining(pqxx::transaction_base& tx, const std::string& needle,
                                         const MediaExclusion& ex) {
  std::vector<std::string> out;
  const std::string ids = IdArray(ex.question_ids);
  // concat_ws joins the fields with blanks and skips NULLs, so one strpos test covers every field
  // of a row.
  for (const auto& row : tx.exec_params(
           "SELECT t FROM (SELECT concat_ws(' ', content, explanation, image_path, audio_path, video_url) AS t "
           "FROM questions WHERE bank_id <> $2 AND NOT (id = ANY($3::bigint[]))) s WHERE strpos(t, $1) > 0",
           needle, ex.bank_id, ids)) {
    out.push_back(Text(row[0]));
  }
  for (const auto& row :
       tx.exec_params("SELECT t FROM (SELECT concat_ws(' ', o.option_text, o.pair_text, o.option_image) AS t "
                      "FROM question_options o JOIN questions q ON q.id = o.question_id "
                      "WHERE q.bank_id <> $2 AND NOT (q.id = ANY($3::bigint[]))) s WHERE strpos(t, $1) > 0",
                      needle, ex.bank_id, ids)) {
    out.push_back(Text(row[0]));
  }
  // Passages are excluded by bank only; question_ids do not apply to them.
  for (const auto& row :
       tx.exec_params("SELECT content FROM question_passages WHERE bank_id <> $2 AND strpos(content, $1) > 0", needle,
                      ex.bank_id)) {
    out.push_back(Text(row[0]));
  }
  return out;
}

}  // namespace repository::bank
