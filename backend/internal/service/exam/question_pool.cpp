/*
 * Loads a schedule's question pool. Each bank link's JSON config becomes a PoolBank, questions are
 * fetched for the linked banks and for the parent banks of mixed banks, and the passages those
 * questions reference are fetched too. A malformed or missing config yields a bank with no counts
 * instead of an error. QuestionPool::Add then indexes the rows by id and by bank, with each bank's
 * ids ascending so the draw does not depend on row order.
 */
#include "internal/service/exam/question_pool.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "internal/service/exam/exam_records.h"
#include "internal/service/exam/question_types.h"

namespace exam {

namespace {

using nlohmann::json;

// A whole number from a JSON number (a fraction is cut off); nullopt otherwise.
std::optional<std::int64_t> WholeNumber(const json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // Unsigned values above INT64_MAX are clamped rather than wrapped.
    return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    // 9.2e18 lies just below 2^63, so larger magnitudes are clamped before the cast, which could
    // otherwise overflow. Within range, 3.9 gives 3 and -3.9 gives -3.
    if (d >= 9.2e18) return INT64_MAX;
    if (d <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(std::trunc(d));
  }
  return std::nullopt;
}

void SortTypes(TypeCounts& tc) {
  // Sorting by TypeLess fixes the order regardless of the JSON key order.
  std::sort(tc.begin(), tc.end(), [](const auto& a, const auto& b) { return TypeLess(a.first, b.first); });
}

}  // namespace

void QuestionPool::Add(std::vector<QuestionRow> rows, std::vector<PassageRow> passage_rows) {
  // For a duplicate passage id, the first row is kept.
  for (auto& p : passage_rows) passages.emplace(p.id, std::move(p));
  for (auto& q : rows) {
    const auto id = q.id;
    const auto bank = q.bank_id;
    // A duplicate question id is listed only under the bank of its first row.
    if (questions.emplace(id, std::move(q)).second) bank_questions[bank].push_back(id);
  }
  for (auto& [bank, ids] : bank_questions) std::sort(ids.begin(), ids.end());
}

PoolBank ReadBankConfig(const repository::exam::BankLinkRow& link) {
  PoolBank b;
  b.bank_id = link.bank_id;
  b.mixed = link.bank_type == "mix";
  // Parsing with exceptions off gives a discarded value on bad JSON, which is checked next.
  json cfg = json::parse(link.question_config, nullptr, false);
  if (cfg.is_discarded() || !cfg.is_object()) return b;

  if (!b.mixed) {
    for (const auto& [type, entry] : cfg.items()) {
      if (!entry.is_object()) continue;
      auto it = entry.find("count");
      if (it == entry.end()) continue;
      auto n = WholeNumber(*it);
      // Zero, negative and non-numeric counts are dropped. For example, {"count": 2.7} gives 2.
      if (n && *n > 0) b.type_counts.emplace_back(type, *n);
    }
    SortTypes(b.type_counts);
    return b;
  }

  auto parents = cfg.find("parent_bank_ids");
  if (parents == cfg.end() || !parents->is_array()) return b;
  std::set<std::uint64_t> seen;
  for (const auto& p : *parents) {
    auto n = WholeNumber(p);
    // Parent ids are deduplicated in order of first appearance, and non-positive ids are dropped.
    if (n && *n > 0 && seen.insert(static_cast<std::uint64_t>(*n)).second) {
      b.parent_bank_ids.push_back(static_cast<std::uint64_t>(*n));
    }
  }
  auto comps = cfg.find("bank_compositions");
  if (comps == cfg.end() || !comps->is_object()) return b;
  for (const auto& [key, entry] : comps->items()) {
    // Keys that ParseIdKey rejects are skipped.
    auto bank_id = ParseIdKey(key);
    if (!bank_id || !entry.is_object()) continue;
    MixComposition mc;
    mc.bank_id = *bank_id;
    auto mode = entry.find("mode");
    // Any mode other than the string "random" means per-type counts.
    mc.random_mode = mode != entry.end() && mode->is_string() && mode->get<std::string>() == "random";
    // A non-numeric total_random becomes 0.
    if (auto t = entry.find("total_random"); t != entry.end()) mc.total_random = WholeNumber(*t).value_or(0);
    if (auto tc = entry.find("type_compositions"); tc != entry.end() && tc->is_object()) {
      for (const auto& [type, v] : tc->items()) {
        auto n = WholeNumber(v);
        if (n && *n > 0) mc.type_counts.emplace_back(type, *n);
      }
      SortTypes(mc.type_counts);
    }
    b.compositions.push_back(std::move(mc));
  }
  // Sorting by bank id fixes the order in which Mixed visits the compositions.
  std::sort(b.compositions.begin(), b.compositions.end(),
            [](const auto& x, const auto& y) { return x.bank_id < y.bank_id; });
  return b;
}

std::shared_ptr<const QuestionPool> LoadQuestionPool(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  auto pool = std::make_shared<QuestionPool>();
  std::vector<std::uint64_t> bank_ids;
  std::set<std::uint64_t> seen;
  // bank_ids lists each linked bank and each mixed-bank parent once, in first-seen order, so a
  // single query fetches all their questions.
  for (const auto& link : repository::exam::ScheduleBankLinks(tx, schedule_id)) {
    pool->banks.push_back(ReadBankConfig(link));
    if (seen.insert(link.bank_id).second) bank_ids.push_back(link.bank_id);
    for (auto parent : pool->banks.back().parent_bank_ids) {
      if (seen.insert(parent).second) bank_ids.push_back(parent);
    }
  }
  auto questions = repository::exam::QuestionsOfBanks(tx, bank_ids);
  std::set<std::uint64_t> passage_ids;
  for (const auto& q : questions) {
    // A passage_id of 0 means the question has no passage.
    if (q.passage_id) passage_ids.insert(q.passage_id);
  }
  auto passages = repository::exam::PassagesByIDs(tx, {passage_ids.begin(), passage_ids.end()});
  pool->Add(std::move(questions), std::move(passages));
  return pool;
}

}  // namespace exam
