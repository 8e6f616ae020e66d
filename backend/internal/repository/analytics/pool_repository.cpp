/*
 * Builds the question pool of a schedule. PoolBankIDs reads the schedule's bank links and replaces
 * each mixed bank by the parents listed in its JSON configuration. LoadQuestions then reads the
 * questions of those banks in one query and their options in a second, attaching each option to
 * its question through an id-to-position map. QuestionsOfBanks and QuestionsByIDs differ only in
 * the WHERE clause they hand to LoadQuestions, and SchedulePoolQuestions chains PoolBankIDs into
 * QuestionsOfBanks.
 */
#include "internal/repository/analytics/pool_repository.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>
#include <set>
#include <unordered_map>

#include "internal/model/timeutil.h"
#include "internal/utils/text/text.h"

namespace repository::analytics {

namespace {

// A bank id of `parent_bank_ids`: a whole number above 0 (a fraction is cut
// off, as the draw reads it); anything else is skipped.
std::optional<std::uint64_t> ParentID(const nlohmann::json& v) {
  // is_number_integer is also true for unsigned values, so the unsigned case is tested first and
  // the signed branch only has to reject zero and negatives.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() > 0 ? std::optional(v.get<std::uint64_t>()) : std::nullopt;
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    return n > 0 ? std::optional(static_cast<std::uint64_t>(n)) : std::nullopt;
  }
  if (v.is_number_float()) {
    // Truncation decides the id: 2.7 gives 2, while 0.9 gives 0 and fails the d >= 1 test. The
    // upper bound keeps the cast inside the range of std::uint64_t.
    double d = std::trunc(v.get<double>());
    if (std::isfinite(d) && d >= 1 && d < 1.8e19) return static_cast<std::uint64_t>(d);
  }
  return std::nullopt;
}

std::vector<std::uint64_t> Parents(const std::string& config) {
  std::vector<std::uint64_t> out;
  // Parsing with exceptions off turns malformed JSON into a discarded value. That case, a
  // non-object, and a missing or non-array key all give an empty list, so the mixed bank adds no
  // questions.
  auto cfg = nlohmann::json::parse(config, nullptr, false);
  if (cfg.is_discarded() || !cfg.is_object()) return out;
  auto it = cfg.find("parent_bank_ids");
  if (it == cfg.end() || !it->is_array()) return out;
  for (const auto& p : *it) {
    if (auto id = ParentID(p)) out.push_back(*id);
  }
  return out;
}

std::optional<model::Time> TimeFromText(const pqxx::field& f) {
  if (f.is_null()) return std::nullopt;
  return model::ParseDBTime(f.c_str());
}

}  // namespace

std::vector<std::uint64_t> PoolBankIDs(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  // The LEFT JOIN keeps a link whose bank row is gone. Its type reads '', so its id is added as an
  // ordinary bank that simply contributes no questions.
  auto rows = tx.exec_params(
      "SELECT sb.bank_id, COALESCE(b.bank_type, ''), COALESCE(b.question_config::text, '') FROM schedule_banks sb "
      "LEFT JOIN question_banks b ON b.id = sb.bank_id WHERE sb.schedule_id = $1 ORDER BY sb.id",
      schedule_id);
  std::vector<std::uint64_t> out;
  std::set<std::uint64_t> seen;
  for (const auto& r : rows) {
    // A mixed bank contributes only its parents, never its own id. Example: links to bank 3
    // (plain) then bank 9 (mix, parents [3, 5, 2.7, "x"]) give [3, 5, 2]; the second 3 is dropped
    // by seen and "x" by ParentID.
    if (r[1].as<std::string>() == "mix") {
      for (auto parent : Parents(r[2].as<std::string>())) {
        if (seen.insert(parent).second) out.push_back(parent);
      }
    } else {
      auto id = r[0].as<std::uint64_t>();
      if (seen.insert(id).second) out.push_back(id);
    }
  }
  return out;
}

namespace {

// The questions of `where` ($1 the id list) with options and bank, ascending id.
std::vector<model::Question> LoadQuestions(pqxx::transaction_base& tx, const char* where,
                                           const std::vector<std::uint64_t>& ids_in) {
  std::vector<model::Question> out;
  // An empty id list returns at once without querying.
  if (ids_in.empty()) return out;
  const std::string list = text::IdArray(ids_in);
  auto rows = tx.exec_params(
      "SELECT q.id, q.bank_id, q.passage_id, q.type::text, COALESCE(q.content, ''), COALESCE(q.weight, 0)::float8, "
      "COALESCE(q.explanation, ''), COALESCE(q.answer_key::text, ''), b.id, COALESCE(b.owner_id, 0), "
      "COALESCE(b.complex_scoring_mode, ''), COALESCE(b.bank_type, '') "
      "FROM questions q LEFT JOIN question_banks b ON b.id = q.bank_id "
      "WHERE " +
          std::string(where) + " ORDER BY q.id",
      list);
  out.reserve(rows.size());
  // Maps a question id to its index in out, so each option row finds its question in one lookup.
  std::unordered_map<std::uint64_t, std::size_t> at;
  for (const auto& r : rows) {
    model::Question q;
    q.id = r[0].as<std::uint64_t>();
    // bank_id and type fall back to 0 and "" when the column is null. The bank object is made only
    // when the joined bank row exists.
    q.bank_id = r[1].as<std::uint64_t>(0);
    if (!r[2].is_null()) q.passage_id = r[2].as<std::uint64_t>();
    q.type = r[3].as<std::string>("");
    q.content = r[4].as<std::string>();
    q.weight = r[5].as<double>();
    q.explanation = r[6].as<std::string>();
    q.answer_key = r[7].as<std::string>();
    if (!r[8].is_null()) {
      q.bank = std::make_shared<model::QuestionBank>();
      q.bank->id = r[8].as<std::uint64_t>();
      q.bank->owner_id = r[9].as<std::uint64_t>();
      q.bank->complex_scoring_mode = r[10].as<std::string>();
      q.bank->bank_type = r[11].as<std::string>();
    }
    at.emplace(q.id, out.size());
    out.push_back(std::move(q));
  }
  // No questions means no options query.
  if (out.empty()) return out;
  std::vector<std::uint64_t> ids;
  ids.reserve(out.size());
  for (const auto& q : out) ids.push_back(q.id);
  auto opts = tx.exec_params(
      "SELECT id, question_id, COALESCE(option_text, ''), COALESCE(option_image, ''), COALESCE(pair_text, ''), "
      "COALESCE(is_correct, false), COALESCE(score, 0)::float8, created_at, updated_at FROM question_options "
      "WHERE question_id = ANY($1::bigint[]) ORDER BY question_id, id",
      text::IdArray(ids));
  for (const auto& r : opts) {
    auto it = at.find(r[1].as<std::uint64_t>());
    // An option row for a question not loaded above is skipped.
    if (it == at.end()) continue;
    model::QuestionOption o;
    o.id = r[0].as<std::uint64_t>();
    o.question_id = it->first;
    o.option_text = r[2].as<std::string>();
    o.option_image = r[3].as<std::string>();
    o.pair_text = r[4].as<std::string>();
    o.is_correct = r[5].as<bool>();
    o.score = r[6].as<double>();
    o.created_at = TimeFromText(r[7]);
    o.updated_at = TimeFromText(r[8]);
    out[it->second].options.push_back(std::move(o));
  }
  return out;
}

}  // namespace

std::vector<model::Question> QuestionsOfBanks(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& bank_ids) {
  return LoadQuestions(tx, "q.bank_id = ANY($1::bigint[])", bank_ids);
}

std::vector<model::Question> QuestionsByIDs(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids) {
  return LoadQuestions(tx, "q.id = ANY($1::bigint[])", ids);
}

std::vector<model::Question> SchedulePoolQuestions(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  return QuestionsOfBanks(tx, PoolBankIDs(tx, schedule_id));
}

}  // namespace repository::analytics
