#pragma once
// The questions of the runner payload: what a student's browser receives for
// each question of the sequence, without anything that gives an answer away.
//
// - No option flags, scores or images, no weights, explanations or keys.
// - Matching: rows in `options` with an empty `pair_text`; the right-hand
//   texts (distractor rows' included, each once) in `pairs`, in an order of
//   their own; distractor rows are not sent as rows.
// - True/false and agree/disagree in statement form: `statement_form` true
//   and each statement's verdict left out (`pair_text` empty).
// - Sorting: options under opaque per-session ids (OpaqueOptionIDs), always
//   shuffled (their stored order is the answer); a stored answer is sent in
//   the same opaque ids.
//
// Option orders are stable per session and keyed: seeded with
// OpaqueOptionIDs::OrderSeed of the session and the question.

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/service/exam/exam_records.h"
#include "internal/service/exam/option_ids.h"
#include "internal/service/exam/question_pool.h"

namespace exam {

// One option as the runner shows it.
struct RunnerOption {
  std::uint64_t id = 0;
  std::string text;
  std::string pair_text;
};

// Whether the options of a question of this type and size are shuffled when
// the schedule asks for random options.
bool ShufflesOptions(std::string_view type, std::size_t option_count);

// A matching row whose left side is empty, "-", an en or em dash,
// "[PENGECOH]" or "[DISTRACTOR]" (any case) only lends its right side.
bool IsDistractorRow(std::string_view left_text);

// A matching option written "left :: right" with no pair text, split and
// trimmed; other options as stored.
RunnerOption SplitMatchingOption(const OptionRow& o);

// True/false and agree/disagree questions whose options carry verdicts.
bool IsStatementForm(const QuestionRow& q);

struct PayloadContext {
  std::uint64_t session_id = 0;
  bool random_options = false;
  const OpaqueOptionIDs* option_ids = nullptr;  // required: sorting ids and order seeds
  // A restore wrote the session at this epoch: its answers count as given
  // then at the least (live_sessions.h).
  std::uint64_t restored_epoch = 0;
};

// The question object of one question with its answer (a missing entry gives
// null, null, false) and its passage (nullptr: none).
nlohmann::ordered_json RunnerQuestion(const QuestionRow& q, const PassageRow* passage, const AnswerState* answer,
                                      const PayloadContext& ctx);

// The question list of the payload in sequence order; ids that `question`
// does not find are skipped. null when no question is left.
nlohmann::ordered_json RunnerQuestions(const std::vector<std::uint64_t>& sequence,
                                       const std::function<const QuestionRow*(std::uint64_t)>& question,
                                       const std::function<const PassageRow*(std::uint64_t)>& passage,
                                       const AnswerMap& answers, const PayloadContext& ctx);

}  // namespace exam
