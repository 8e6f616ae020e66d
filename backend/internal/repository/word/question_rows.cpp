/*
 * Writes one imported question and all its options in a single statement. Its two data-modifying
 * CTEs share the new question's id, so both kinds of row land together or not at all. Options
 * travel as four parallel array parameters and are unnested back into rows.
 */
#include "internal/repository/word/question_rows.h"

#include <cstdio>
#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/utils/text/text.h"

namespace repository::word {

namespace {

// %.6g keeps at most six significant digits, so 0.5 becomes "0.5" and 1234567 becomes
// "1.23457e+06". The query casts the text to numeric.
std::string Number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

}  // namespace

std::uint64_t InsertQuestionWithOptions(pqxx::transaction_base& tx, const NewQuestion& q,
                                        const std::vector<NewOption>& options, model::Time now) {
  // $11 fills created_at and updated_at in both tables, and the media columns are set to empty
  // strings.
  static const std::string kSql =
      "WITH q AS (INSERT INTO questions (bank_id, passage_id, type, content, audio_path, video_url, image_path, "
      "weight, explanation, answer_key, chapter, material, difficulty_level, created_at, updated_at) "
      "VALUES ($1, $2, $3::question_type, $4, '', '', '', $5::numeric, $6, $7::jsonb, $8, $9, "
      "$10::question_difficulty, $11, $11) RETURNING id), "
      "o AS (INSERT INTO question_options (question_id, option_text, option_image, pair_text, is_correct, score, "
      "created_at, updated_at) SELECT q.id, t.text, '', t.pair, t.correct, t.score, $11, $11 "
      "FROM q, unnest($12::text[], $13::text[], $14::bool[], $15::numeric[]) WITH ORDINALITY AS t(text, pair, correct, "
      "score, n) ORDER BY t.n) "
      "SELECT id FROM q";
  // The four arrays must have equal length, because unnest pairs entries by position. WITH
  // ORDINALITY with ORDER BY t.n inserts options in input order. Two options give correct {t,f}
  // and scores such as {1,0}, and no options give {} and a question with no option rows.
  std::vector<std::string> texts, pairs;
  std::string correct = "{", scores = "{";
  for (const auto& o : options) {
    texts.push_back(o.text);
    pairs.push_back(o.pair);
    // A size above 1 means an entry is already in, so every entry except the first gets a comma
    // before it.
    if (correct.size() > 1) {
      correct += ",";
      scores += ",";
    }
    correct += o.correct ? "t" : "f";
    scores += Number(o.score);
  }
  correct += "}";
  scores += "}";
  // The passage id goes as text, or as NULL when the question has none.
  const std::optional<std::string> passage =
      q.passage_id ? std::optional<std::string>(std::to_string(*q.passage_id)) : std::nullopt;
  const pqxx::result r =
      database::ExecPrepared(tx, kSql, q.bank_id, passage, q.type, q.content, Number(q.weight), q.explanation,
                             q.answer_key, q.chapter, q.material, q.difficulty, model::FormatRFC3339(now),
                             text::TextArray(texts), text::TextArray(pairs), correct, scores);
  // Gives 0 when no row comes back.
  return r.empty() ? 0 : r[0][0].as<std::uint64_t>();
}

}  // namespace repository::word
