#pragma once
// Answers that name option ids of their question: a sorting order (a JSON
// list of ids) and matching pairs (a JSON object keyed by option id in
// decimal). A teacher who corrects such a question while the exam runs
// gives its options new ids (saving a question writes its options anew), so
// an answer given before names ids the question no longer has. Such ids are
// left out wherever an answer crosses: the runner's payload hands out only
// ids the question has, and an answer a device sends keeps the ids the
// question still has; one that keeps none is not taken (live_sessions.h).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace exam {

// What became of an answer's ids.
enum class IdsKept {
  kAll,   // every id is one of the question's (or the text names no ids)
  kSome,  // some were left out
  kNone,  // it named ids, none of them the question's (or, for an order, it is no list of ids)
};

// The ids of a JSON list of unsigned numbers; nullopt for anything else.
std::optional<std::vector<std::uint64_t>> IdList(std::string_view text);

// Leaves out of a matching answer the pairs of options not in `options`
// (ascending). A text that is not a JSON object is kept as it is.
IdsKept KeepKnownPairs(std::string& text, const std::vector<std::uint64_t>& options);

// A stored answer text as the runner is given it: a sorting order keeps the
// ids among `options` (ascending), each through `encode` (the runner orders
// opaque ids); an order that is no list of ids gives nullopt. Matching pairs
// keep the options the question has ("{}" when none). Other texts stay as
// they are.
std::optional<std::string> RunnerAnswerText(std::string_view type, const std::string& stored,
                                            const std::vector<std::uint64_t>& options,
                                            const std::function<std::uint64_t(std::uint64_t)>& encode);

}  // namespace exam
