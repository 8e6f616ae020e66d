/*
 * Builds the JSON objects the exam runner receives, one per question, stripped of anything that
 * reveals the answer. Matching rows are split into left-hand rows and a separate list of
 * right-hand texts. Sorting options get per-session encoded ids, and option orders are shuffled
 * with a seed from the session and the question. RunnerQuestions walks the sequence, looks up each
 * question, passage and answer through the caller's lookups and map, and hands each question to
 * RunnerQuestion. Trim and SpaceAt serve the matching split and the distractor test.
 */
#include "internal/service/exam/runner_payload.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "internal/service/exam/answer_ids.h"
#include "internal/utils/random/shuffle.h"

namespace exam {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Length of the white-space character at s[i] (ASCII and the Unicode spaces),
// 0 when it is none.
std::size_t SpaceAt(std::string_view s, std::size_t i) {
  // The ASCII blank, and tab through carriage return, are one byte each.
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // Reads past the end as 0, which matches no continuation byte, so a space sequence cut short at
  // the end is not a space.
  auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && at(1) == 0x80 &&
      ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
    return 3;                                                 // U+2000..U+200A, U+2028, U+2029, U+202F
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Strips white space at both ends as SpaceAt recognises it, removing each multibyte space whole.
std::string_view Trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    auto n = SpaceAt(s, b);
    if (!n) break;
    b += n;
  }
  s.remove_prefix(b);
  // From the end: step back over whole characters.
  for (;;) {
    if (s.empty()) break;
    // Finds the lead byte of the last character by stepping back over at most three continuation
    // bytes (10xxxxxx), never below index 0.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    auto n = SpaceAt(s, start);
    // Stops unless the last character is a space ending exactly at the view's end, so a truncated
    // space sequence is kept.
    if (n == 0 || start + n != s.size()) break;
    s.remove_suffix(n);
  }
  return s;
}

// Case folding is ASCII-only, byte by byte; multibyte characters must match exactly.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

ordered_json OptionJson(std::uint64_t id, const std::string& text, const std::string& pair_text) {
  ordered_json o = ordered_json::object();
  o["id"] = id;
  o["text"] = text;
  o["pair_text"] = pair_text;
  return o;
}

// XORed into the option seed so a matching question's pairs are shuffled independently of its
// rows, yet stay stable per session.
constexpr std::uint64_t kPairsSeedMix = 0x9E3779B97F4A7C15ull;

}  // namespace

bool ShufflesOptions(std::string_view type, std::size_t option_count) {
  // Zero or one option has nothing to reorder.
  if (option_count <= 1) return false;
  if (type == "multiple_choice" || type == "complex_multiple_choice" || type == "matching" || type == "sorting" ||
      type == "weighted_choice") {
    return true;
  }
  // Two-option true/false and agree/disagree questions keep their stored order; with three or more
  // options they shuffle.
  return (type == "true_false" || type == "agree_disagree") && option_count > 2;
}

bool IsDistractorRow(std::string_view left_text) {
  auto t = Trim(left_text);
  return t.empty() || t == "-" || t == "\xE2\x80\x93" || t == "\xE2\x80\x94" || EqualsIgnoreCase(t, "[PENGECOH]") ||
         EqualsIgnoreCase(t, "[DISTRACTOR]");
}

RunnerOption SplitMatchingOption(const OptionRow& o) {
  RunnerOption r{o.id, o.option_text, o.pair_text};
  // The "::" form is tried only when the stored pair text is empty. The split is at the first
  // "::", so "a :: b :: c" gives "a" and "b :: c".
  if (o.pair_text.empty()) {
    auto pos = o.option_text.find("::");
    if (pos != std::string::npos) {
      r.text = std::string(Trim(std::string_view(o.option_text).substr(0, pos)));
      r.pair_text = std::string(Trim(std::string_view(o.option_text).substr(pos + 2)));
    }
  }
  return r;
}

bool IsStatementForm(const QuestionRow& q) {
  if (q.type != "true_false" && q.type != "agree_disagree") return false;
  // One option with a pair text is enough to mark statement form; that pair text is the verdict
  // RunnerQuestion blanks.
  return std::any_of(q.options.begin(), q.options.end(), [](const OptionRow& o) { return !o.pair_text.empty(); });
}

ordered_json RunnerQuestion(const QuestionRow& q, const PassageRow* passage, const AnswerState* answer,
                            const PayloadContext& ctx) {
  const bool matching = q.type == "matching";
  const bool sorting = q.type == "sorting";
  const bool statements = IsStatementForm(q);

  std::vector<RunnerOption> options;
  std::vector<std::string> pairs;
  options.reserve(q.options.size());
  if (matching) {
    // Right-hand texts come from every row, distractors included. They are trimmed, empty ones
    // dropped and repeats removed, in first-seen order before the shuffle.
    std::unordered_set<std::string> seen;
    for (const auto& o : q.options) {
      RunnerOption r = SplitMatchingOption(o);
      std::string right(Trim(r.pair_text));
      if (!right.empty() && seen.insert(right).second) pairs.push_back(std::move(right));
      if (IsDistractorRow(r.text)) continue;
      // A row's right side is sent only through pairs, never beside the row.
      r.pair_text.clear();
      options.push_back(std::move(r));
    }
  } else {
    for (const auto& o : q.options) {
      // Statement verdicts are dropped; other types keep their pair text.
      RunnerOption r{o.id, o.option_text, statements ? std::string() : o.pair_text};
      // Sorting ids are encoded per session, since the stored option order is the answer.
      if (sorting) r.id = ctx.option_ids->Encode(ctx.session_id, o.id);
      options.push_back(std::move(r));
    }
  }

  // One seed per session and question, so reloading the payload gives the same order.
  const std::uint64_t seed = ctx.option_ids->OrderSeed(ctx.session_id, q.id);
  // Sorting shuffles whenever it has two or more options, whatever the schedule says. Other types
  // shuffle only when the schedule asks for random options and ShufflesOptions allows it.
  if (sorting ? options.size() > 1 : (ctx.random_options && ShufflesOptions(q.type, options.size()))) {
    random_order::Shuffle(options, seed);
  }
  // Pairs are shuffled even when the schedule does not ask for random options.
  if (matching) random_order::Shuffle(pairs, seed ^ kPairsSeedMix);

  ordered_json j = ordered_json::object();
  j["id"] = q.id;
  j["type"] = q.type;
  j["content"] = q.content;
  j["audio_path"] = q.audio_path;
  j["video_url"] = q.video_url;
  j["image_path"] = q.image_path;
  ordered_json opts = ordered_json::array();
  for (const auto& o : options) opts.push_back(OptionJson(o.id, o.text, o.pair_text));
  j["options"] = std::move(opts);
  if (matching) j["pairs"] = pairs;
  if (statements) j["statement_form"] = true;

  AnswerState blank;
  const AnswerState& a = answer ? *answer : blank;
  j["selected_option_id"] = a.selected_option_id ? ordered_json(*a.selected_option_id) : ordered_json(nullptr);
  if (a.essay_answer && (sorting || matching)) {
    // Only ids the question has (a teacher may have replaced its options
    // since), a sorting order in the ids this session sees.
    std::vector<std::uint64_t> ids;
    ids.reserve(q.options.size());
    for (const auto& o : q.options) ids.push_back(o.id);
    std::sort(ids.begin(), ids.end());
    std::optional<std::string> essay = RunnerAnswerText(
        q.type, *a.essay_answer, ids, [&](std::uint64_t id) { return ctx.option_ids->Encode(ctx.session_id, id); });
    // When RunnerAnswerText returns nothing, the stored answer goes out as null.
    j["essay_answer"] = essay ? ordered_json(std::move(*essay)) : ordered_json(nullptr);
  } else {
    j["essay_answer"] = a.essay_answer ? ordered_json(*a.essay_answer) : ordered_json(nullptr);
  }
  j["is_doubtful"] = a.is_doubtful;
  // When the answer held was given: the runner's next change of the question
  // is given after it.
  j["revision"] = a.revision;
  // The later of the two epochs is sent: answer epoch 2 with restored_epoch 5 sends 5.
  j["epoch"] = std::max(a.epoch, ctx.restored_epoch);
  if (passage) {
    ordered_json p = ordered_json::object();
    p["id"] = passage->id;
    p["title"] = passage->title;
    p["content"] = passage->content;
    j["passage"] = std::move(p);
  }
  return j;
}

ordered_json RunnerQuestions(const std::vector<std::uint64_t>& sequence,
                             const std::function<const QuestionRow*(std::uint64_t)>& question,
                             const std::function<const PassageRow*(std::uint64_t)>& passage, const AnswerMap& answers,
                             const PayloadContext& ctx) {
  ordered_json list = ordered_json::array();
  for (auto id : sequence) {
    const QuestionRow* q = question(id);
    if (!q) continue;
    // A passage id of 0 means no passage; an id the lookup cannot find also gives nullptr.
    const PassageRow* p = q->passage_id ? passage(q->passage_id) : nullptr;
    auto it = answers.find(id);
    list.push_back(RunnerQuestion(*q, p, it == answers.end() ? nullptr : &it->second, ctx));
  }
  // Returns a JSON null rather than an empty array.
  if (list.empty()) return nullptr;
  return list;
}

}  // namespace exam
