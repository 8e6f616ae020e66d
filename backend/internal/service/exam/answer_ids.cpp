/*
 * Parses answer texts that name option ids and checks each id against the question's option ids.
 * Both parsers call nlohmann::json without exceptions, so a broken text becomes nullopt or is kept
 * as it is, never thrown. RunnerAnswerText picks the handling by question type and uses
 * KeepKnownPairs and IdList for matching and sorting. Every lookup goes through Has, which needs
 * `options` in ascending order.
 */
#include "internal/service/exam/answer_ids.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "internal/service/exam/exam_records.h"

namespace exam {

namespace {

// binary_search is only correct on a sorted range; unsorted `options` would drop ids the question
// does have.
bool Has(const std::vector<std::uint64_t>& options, std::uint64_t id) {
  return std::binary_search(options.begin(), options.end(), id);
}

}  // namespace

std::optional<std::vector<std::uint64_t>> IdList(std::string_view text) {
  // With exceptions off, a parse error gives a discarded value instead of throwing.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return std::nullopt;
  std::vector<std::uint64_t> out;
  out.reserve(j.size());
  for (const auto& e : j) {
    // One bad element rejects the whole list: [3,-1] and [3,"4"] both give nullopt.
    if (!e.is_number_unsigned()) return std::nullopt;
    out.push_back(e.get<std::uint64_t>());
  }
  return out;
}

IdsKept KeepKnownPairs(std::string& text, const std::vector<std::uint64_t>& options) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  // An empty object names no ids, so it counts as kAll and the text stays unchanged.
  if (j.is_discarded() || !j.is_object() || j.empty()) return IdsKept::kAll;
  nlohmann::json kept = nlohmann::json::object();
  for (auto it = j.begin(); it != j.end(); ++it) {
    const auto id = ParseIdKey(it.key());
    // A key that does not parse as an id is dropped like an unknown option.
    if (id && Has(options, *id)) kept[it.key()] = it.value();
  }
  // The text is rewritten only for kSome: with options [5], {"5":1,"9":2} becomes {"5":1}.
  if (kept.size() == j.size()) return IdsKept::kAll;
  if (kept.empty()) return IdsKept::kNone;
  // Invalid UTF-8 in kept values is replaced rather than making dump throw.
  text = kept.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return IdsKept::kSome;
}

std::optional<std::string> RunnerAnswerText(std::string_view type, const std::string& stored,
                                            const std::vector<std::uint64_t>& options,
                                            const std::function<std::uint64_t(std::uint64_t)>& encode) {
  if (type == "matching") {
    std::string text = stored;
    // Pairs none of whose options the question still has: no pairs at all.
    if (KeepKnownPairs(text, options) == IdsKept::kNone) return std::string("{}");
    return text;
  }
  if (type != "sorting") return stored;
  const auto order = IdList(stored);
  if (!order) return std::nullopt;
  nlohmann::json shown = nlohmann::json::array();
  for (auto id : *order) {
    // Ids the question no longer has are dropped; without `encode` the raw id is kept.
    if (Has(options, id)) shown.push_back(encode ? encode(id) : id);
  }
  return shown.dump();
}

}  // namespace exam
