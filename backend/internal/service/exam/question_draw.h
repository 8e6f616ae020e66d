#pragma once
// The draw of an exam session's questions from its schedule's pool, and
// their order: types in the schedule's order, questions of one passage kept
// together inside their type's block.
//
// Orders the rules leave free are fixed here so that a draw is replayable
// from its random source: bank links by ascending link id, mixed-bank
// compositions by ascending parent bank id, configuration entries and types
// outside the schedule's order in the default type order (TypeLess). A
// question reachable through two banks (a parent bank and a mixed bank of
// it) is drawn once.

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/service/exam/question_pool.h"
#include "internal/utils/random/shuffle.h"

namespace exam {

// The drawn questions in draw order (before the type order is applied).
std::vector<const QuestionRow*> DrawQuestions(const QuestionPool& pool, bool random_questions,
                                              random_order::Engine& rng);

// Places drawn questions: types of `type_order` first, then the other drawn
// types; within a type, passage clusters in order of their first question
// (shuffled as units when random_questions is on).
std::vector<std::uint64_t> OrderQuestions(const std::vector<const QuestionRow*>& drawn,
                                          const std::vector<std::string>& type_order, bool random_questions,
                                          random_order::Engine& rng);

// Both steps: the question sequence of a new exam session.
std::vector<std::uint64_t> DrawQuestionSequence(const QuestionPool& pool, bool random_questions,
                                                std::string_view type_order_json, random_order::Engine& rng);

}  // namespace exam
