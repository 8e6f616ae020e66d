/*
 * Saves a bank's questions and their options, one database transaction per call. Create and Update
 * check media addresses and derive the cleaned column values before opening the transaction.
 * Inside it they check bank access and the passage, fill and write the question row, then rewrite
 * its options through StoreOptions, which keeps stored option ids while the sent options name them
 * in ascending order. Update hands the resulting SavedQuestion to saved_ once the transaction call
 * has returned. GetByBankID pages a bank's questions and attaches their options.
 */
#include "internal/service/bank/question_service.h"

#include <cctype>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "internal/database/database.h"
#include "internal/repository/bank/bank_repository.h"
#include "internal/repository/bank/passage_repository.h"
#include "internal/repository/bank/question_repository.h"
#include "internal/service/bank/bank_access.h"
#include "internal/service/bank/normalize.h"
#include "internal/service/errors.h"
#include "internal/service/importing/answer_keys.h"
#include "internal/service/importing/import_limits.h"
#include "internal/utils/html/sanitize.h"

namespace bank {

namespace repo = repository::bank;

namespace {

// Strips whitespace by isspace on both ends; the cast to unsigned char keeps bytes above 127 from
// being passed as negative values.
std::string Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// The values a question row gets from the request (the same for create and update).
struct Derived {
  std::string type;
  std::string difficulty;
  double weight = 1;
  std::string content;
  std::string explanation;
  std::string answer_key = "[]";
};

// Done before any transaction, so a refusal while cleaning aborts the request without touching the
// database.
Derived Derive(const QuestionInput& in) {
  Derived d;
  d.type = SanitizeQuestionType(in.type);
  d.difficulty = SanitizeDifficulty(in.difficulty_level);
  d.weight = in.weight;
  // A weight that is NaN, infinite, zero or negative becomes 1, and one above 999 becomes 999: -3
  // gives 1, 1500 gives 999, 0.5 stays 0.5.
  if (!std::isfinite(d.weight) || d.weight <= 0) d.weight = 1;
  if (d.weight > 999) d.weight = 999;
  d.content = Trim(importing::CleanText(in.content));
  if (d.content.empty()) d.content = "Pertanyaan";
  // Only short answers with a sent key get a JSON list of answers; every other question keeps
  // "[]". The replace handler makes invalid UTF-8 come out replaced rather than throwing.
  if (d.type == "short_answer" && !in.short_answer_key.empty()) {
    d.answer_key = nlohmann::json(importing::ShortAnswerKeys(in.short_answer_key))
                       .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  d.explanation = in.explanation;
  // An essay without an explanation takes the short answer key as its rubric text.
  if (d.type == "essay" && d.explanation.empty() && !in.short_answer_key.empty()) d.explanation = in.short_answer_key;
  d.explanation = importing::Named("Pembahasan", [&] { return importing::CleanText(d.explanation); });
  return d;
}

// Empty addresses pass; one bad address among the audio, the video or any option image refuses the
// whole request.
void CheckMediaAddresses(const QuestionInput& in) {
  auto ok = [](const std::string& v) { return v.empty() || html::IsSafeURL(v); };
  bool good = ok(in.audio_path) && ok(in.video_url);
  for (const auto& o : in.options) good = good && ok(o.image);
  if (!good) throw service::BadRequest(kBadMediaAddress);
}

// No passage id passes. A passage outside the bank raises std::runtime_error, not a BadRequest.
void CheckPassage(pqxx::transaction_base& tx, const std::optional<std::uint64_t>& passage_id, std::uint64_t bank_id) {
  if (passage_id && !repo::PassageInBank(tx, *passage_id, bank_id)) throw std::runtime_error(kPassageMissing);
}

// Leaves id and bank_id alone, so an update keeps the question where it was.
void Fill(model::Question& q, const QuestionInput& in, const Derived& d) {
  q.passage_id = in.passage_id;
  q.type = d.type;
  q.content = d.content;
  q.weight = d.weight;
  q.explanation = d.explanation;
  q.audio_path = in.audio_path;
  q.video_url = in.video_url;
  q.answer_key = d.answer_key;
  q.chapter = in.chapter;
  q.material = in.material;
  q.difficulty_level = d.difficulty;
}

// An option row as the layout of the question's type makes it.
model::QuestionOption OptionRow(const std::string& type, const QuestionInput& in, std::size_t position,
                                const OptionInput& o) {
  model::QuestionOption row;
  // The second field is read only when the first is blank after trimming; text and option_text
  // below work the same way.
  std::string pair = Trim(o.pair);
  if (pair.empty()) pair = Trim(o.pair_text);
  // A refusal names the option by the letter the editor shows.
  const std::string letter =
      position < 26 ? std::string(1, static_cast<char>('A' + position)) : std::to_string(position + 1);
  pair = Trim(importing::Named("Pasangan opsi " + letter, [&] { return importing::CleanText(pair); }));

  // A NaN or infinite score counts as 0 and scores are capped at 999; negative scores are kept.
  double score = o.score;
  if (!std::isfinite(score)) score = 0;
  if (score > 999) score = 999;

  std::string text = Trim(o.text);
  if (text.empty()) text = Trim(o.option_text);
  text = Trim(importing::Named("Opsi " + letter, [&] { return importing::CleanText(text); }));
  // A lone "-" stands for an option with no text.
  if (text == "-") text.clear();

  bool correct = o.is_correct;
  // Positions are compared as zero-based decimal strings, so correct_option_index "2" marks the
  // third option. For both choice types the option's own flag also counts, while the other cases
  // override it and types not listed keep it.
  const std::string pos = std::to_string(position);
  if (type == "multiple_choice") {
    if (in.correct_option_index == pos) correct = true;
  } else if (type == "complex_multiple_choice") {
    for (const auto& c : in.correct_options) {
      if (c == pos) correct = true;
    }
  } else if (type == "true_false" || type == "agree_disagree") {
    if (pair == "true" || pair == "Benar" || pair == "Setuju") correct = true;
    if (pair == "false" || pair == "Salah" || pair == "Tidak Setuju") correct = false;
  } else if (type == "weighted_choice") {
    correct = false;
  } else if (type == "sorting") {
    correct = true;
  } else if (type == "matching") {
    correct = !text.empty();
  }

  row.option_text = text;
  row.option_image = o.image;
  row.pair_text = pair;
  row.is_correct = correct;
  row.score = score;
  return row;
}

// The stored option each sent one continues: the one whose id it names, or,
// when it names none, the one stored with the same text, image and pair,
// where both are the only ones so (an option a teacher left as it was). None
// for the others.
std::vector<std::optional<std::uint64_t>> Continued(const std::vector<model::QuestionOption>& stored,
                                                    const std::vector<model::QuestionOption>& rows,
                                                    const QuestionInput& in) {
  // First pass: a sent id that belongs to this question is taken by its first sender only, so a
  // duplicated id continues one option. Second pass, for options sent without an id: the row
  // matches by text, image and pair when exactly one unsent row and exactly one unclaimed stored
  // option have that content. Two sent rows both reading "A" give sent 2, so neither is matched.
  // An option sent with a foreign id is skipped by both passes.
  std::vector<std::optional<std::uint64_t>> out(rows.size());
  std::set<std::uint64_t> own, claimed;
  for (const auto& o : stored) own.insert(o.id);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& id = in.options[i].id;
    if (id && own.count(*id) && claimed.insert(*id).second) out[i] = *id;
  }
  auto same = [](const model::QuestionOption& a, const model::QuestionOption& b) {
    return a.option_text == b.option_text && a.option_image == b.option_image && a.pair_text == b.pair_text;
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (in.options[i].id) continue;
    std::size_t sent = 0;
    for (std::size_t j = 0; j < rows.size(); ++j)
      if (!in.options[j].id && same(rows[i], rows[j])) ++sent;
    std::optional<std::uint64_t> match;
    std::size_t found = 0;
    for (const auto& o : stored) {
      if (claimed.count(o.id) || !same(rows[i], o)) continue;
      ++found;
      match = o.id;
    }
    if (sent == 1 && found == 1) {
      out[i] = match;
      claimed.insert(*match);
    }
  }
  return out;
}

// Writes the options of a stored question (storeOptions), keeping the ids of
// the stored options the request continues while they stay in ascending id
// order; an option moved before another gets a new id (returned as renamed).
SavedQuestion StoreOptions(pqxx::transaction_base& tx, const model::Question& q, const QuestionInput& in,
                           const model::Clock& clock) {
  SavedQuestion saved;
  saved.id = q.id;
  saved.type = q.type;
  const auto stored = repo::OptionsOfQuestion(tx, q.id);
  // These types store no option rows: any stored ones are deleted and the saved list stays empty.
  if (q.type == "essay" || q.type == "short_answer") {
    if (!stored.empty()) repo::DeleteOptionsExcept(tx, q.id, {});
    return saved;
  }
  std::vector<model::QuestionOption> rows;
  rows.reserve(in.options.size());
  for (std::size_t i = 0; i < in.options.size(); ++i) rows.push_back(OptionRow(q.type, in, i, in.options[i]));
  const auto continued = Continued(stored, rows, in);

  // The kept prefix: continued ids of this question in ascending order.
  std::vector<std::uint64_t> kept;
  // The prefix stops at the first row without a continued id or whose id is not above the last
  // kept. With continued ids [5, 7, 3, 9], kept is [5, 7], first_new is 2, and rows 2 and 3 are
  // inserted with renames (3, new) and (9, new).
  std::size_t first_new = 0;
  for (; first_new < rows.size(); ++first_new) {
    const auto& id = continued[first_new];
    if (!id || (!kept.empty() && *id <= kept.back())) break;
    kept.push_back(*id);
  }
  // Runs before the inserts, so every stored option outside the prefix, including those continued
  // out of order, is removed first.
  repo::DeleteOptionsExcept(tx, q.id, kept);

  bool any_correct = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    model::QuestionOption& row = rows[i];
    row.question_id = q.id;
    any_correct = any_correct || row.is_correct;
    // Rows before first_new take their kept id in order and are updated in place; all later rows
    // are inserted even when they continued a stored option.
    if (i < first_new) {
      row.id = kept[i];
      repo::UpdateOption(tx, row, clock);
    } else {
      repo::InsertOption(tx, row, clock);
      if (continued[i]) saved.renamed.emplace_back(*continued[i], row.id);
    }
    saved.options.push_back(row.id);
  }
  // A multiple choice question sent with options but none marked correct gets its first stored
  // option marked correct.
  if (q.type == "multiple_choice" && !in.options.empty() && !any_correct) {
    repo::MarkFirstOptionCorrect(tx, q.id, clock);
  }
  return saved;
}

}  // namespace

QuestionService::QuestionService(std::shared_ptr<database::DB> db, model::Clock clock)
    : db_(std::move(db)), clock_(std::move(clock)) {}

repository::Page<model::Question> QuestionService::GetByBankID(const Caller& caller, std::uint64_t bank_id,
                                                               std::uint64_t after, repository::PageBound bound) {
  // Access is checked inside each page's transaction. A missing bank gives an empty page, while a
  // refused one throws.
  return db_->Tx([&](pqxx::work& tx) {
    const BankReach reach = CheckBankAccess(tx, caller.id, caller.role, bank_id);
    if (reach == BankReach::Refused) throw service::Forbidden(kNoBankAccess);
    repository::Page<model::Question> page;
    if (reach == BankReach::Missing) return page;
    page = repo::QuestionsOfBankAfter(tx, bank_id, after, bound, false);
    repo::AttachOptions(tx, page.items);
    return page;
  });
}

// Unlike Update, only a Refused reach stops here; for a missing bank the insert fails on the
// question's reference.
model::Question QuestionService::Create(const Caller& caller, std::uint64_t bank_id, const QuestionInput& in) {
  CheckMediaAddresses(in);
  const Derived d = Derive(in);
  return db_->Tx([&](pqxx::work& tx) {
    // A bank that does not exist fails at the insert, on the question's reference.
    if (CheckBankAccess(tx, caller.id, caller.role, bank_id) == BankReach::Refused) {
      throw service::Forbidden(kNoBankAccess);
    }
    CheckPassage(tx, in.passage_id, bank_id);
    model::Question q;
    q.bank_id = bank_id;
    Fill(q, in, d);
    repo::InsertQuestion(tx, q, clock_);
    // The option ids are dropped: saved_ is told only of updates.
    StoreOptions(tx, q, in, clock_);
    // The bank's question counter is raised in the same transaction as the insert, so a failed
    // insert leaves it unchanged.
    repo::AddTotalQuestions(tx, bank_id, 1);
    return q;
  });
}

model::Question QuestionService::Update(const Caller& caller, std::uint64_t question_id, const QuestionInput& in) {
  CheckMediaAddresses(in);
  const Derived d = Derive(in);
  auto result = db_->Tx([&](pqxx::work& tx) {
    auto found = repo::FindQuestion(tx, question_id);
    if (!found) throw service::NotFound(kRecordNotFound);
    model::Question q = std::move(*found);
    // Any reach but Allowed is refused, since the bank comes from the stored question.
    if (CheckBankAccess(tx, caller.id, caller.role, q.bank_id) != BankReach::Allowed) {
      throw service::Forbidden(kNoBankAccess);
    }
    CheckPassage(tx, in.passage_id, q.bank_id);
    Fill(q, in, d);
    repo::UpdateQuestion(tx, q, clock_);
    SavedQuestion saved = StoreOptions(tx, q, in, clock_);
    return std::make_pair(std::move(q), std::move(saved));
  });
  // Called outside the transaction lambda, only once Tx has returned without throwing, and skipped
  // when no listener was set.
  if (saved_) saved_(result.second);
  return std::move(result.first);
}

}  // namespace bank
