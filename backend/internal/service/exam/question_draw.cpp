/*
 * Draws a session's questions from a loaded pool and then orders them. Drawer walks the pool's
 * banks in stored order. A standard bank takes per-type counts. A mixed bank takes questions only
 * from its composition banks that are listed as parents, either per type or as one total across
 * all types. One seen set spans all banks so that no question is added twice, and an empty draw
 * falls back to every linked question. OrderQuestions groups the draw by type, places the types,
 * and keeps each passage's questions together. The same rng is consumed first by the draw and then
 * by the ordering, so replaying a draw needs both steps in that order.
 */
#include "internal/service/exam/question_draw.h"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_set>

#include "internal/service/exam/question_types.h"

namespace exam {

namespace {

using Questions = std::vector<const QuestionRow*>;

class Drawer {
 public:
  // Only references are kept, so pool and rng must outlive the Drawer. DrawQuestions uses it as a
  // temporary within one expression.
  Drawer(const QuestionPool& pool, bool random, random_order::Engine& rng) : pool_(pool), random_(random), rng_(rng) {}

  // Questions of a bank grouped by type, each group in load order.
  std::map<std::string, Questions> ByType(std::uint64_t bank_id) const {
    std::map<std::string, Questions> out;
    auto it = pool_.bank_questions.find(bank_id);
    // A bank with no loaded questions gives an empty map, so its counts draw nothing.
    if (it == pool_.bank_questions.end()) return out;
    for (auto id : it->second) {
      // Ids with no question row are skipped.
      if (const auto* q = pool_.Question(id)) out[q->type].push_back(q);
    }
    return out;
  }

  // Shuffles `from` when the schedule asks for random questions and takes the
  // first n that were not drawn yet.
  void Take(Questions from, std::int64_t n) {
    if (n <= 0) return;
    // Already drawn questions are removed before counting, so n counts only new questions. For
    // example, with 5 in the group, 2 already drawn and n = 4, only 3 are added.
    from.erase(std::remove_if(from.begin(), from.end(), [&](const QuestionRow* q) { return seen_.count(q->id); }),
               from.end());
    // Without random mode the first n are taken in ascending id order, because Add in the pool
    // sorts each bank's ids. The rng is consumed only when random mode is on.
    if (random_) random_order::Shuffle(from, rng_);
    for (std::int64_t i = 0; i < n && i < static_cast<std::int64_t>(from.size()); ++i) Add(from[i]);
  }

  void Add(const QuestionRow* q) {
    if (seen_.insert(q->id).second) drawn_.push_back(q);
  }

  void Standard(const PoolBank& b) {
    auto groups = ByType(b.bank_id);
    // type_counts were sorted by TypeLess when the config was read, so types are taken in the
    // default type order.
    for (const auto& [type, count] : b.type_counts) {
      auto it = groups.find(type);
      if (it != groups.end()) Take(it->second, count);
    }
  }

  void Mixed(const PoolBank& b) {
    if (b.parent_bank_ids.empty()) return;
    for (const auto& c : b.compositions) {
      // A composition whose bank is not among the parent ids is ignored.
      if (std::find(b.parent_bank_ids.begin(), b.parent_bank_ids.end(), c.bank_id) == b.parent_bank_ids.end()) {
        continue;
      }
      auto groups = ByType(c.bank_id);
      if (c.random_mode) {
        std::vector<std::string> types;
        for (const auto& [type, qs] : groups) types.push_back(type);
        // The type list is re-sorted with TypeLess instead of keeping the map's string order. This
        // makes the concatenated list follow the default type order, both as the shuffle input and
        // as the order the first total_random questions come from.
        std::sort(types.begin(), types.end(), [](const auto& x, const auto& y) { return TypeLess(x, y); });
        Questions all;
        for (const auto& t : types) all.insert(all.end(), groups[t].begin(), groups[t].end());
        // A total_random of zero or below draws nothing, because Take returns early.
        Take(std::move(all), c.total_random);
      } else {
        for (const auto& [type, count] : c.type_counts) {
          auto it = groups.find(type);
          if (it != groups.end()) Take(it->second, count);
        }
      }
    }
  }

  Questions Run() {
    for (const auto& b : pool_.banks) {
      if (b.mixed) {
        Mixed(b);
      } else {
        Standard(b);
      }
    }
    // The fallback also runs when the configured counts matched no questions at all.
    if (drawn_.empty()) {
      // No bank drew anything: every question of every linked bank.
      for (const auto& b : pool_.banks) {
        auto it = pool_.bank_questions.find(b.bank_id);
        if (it == pool_.bank_questions.end()) continue;
        for (auto id : it->second) {
          if (const auto* q = pool_.Question(id)) Add(q);
        }
      }
    }
    return drawn_;
  }

 private:
  const QuestionPool& pool_;
  bool random_;
  random_order::Engine& rng_;
  std::unordered_set<std::uint64_t> seen_;
  Questions drawn_;
};

}  // namespace

std::vector<const QuestionRow*> DrawQuestions(const QuestionPool& pool, bool random_questions,
                                              random_order::Engine& rng) {
  return Drawer(pool, random_questions, rng).Run();
}

std::vector<std::uint64_t> OrderQuestions(const std::vector<const QuestionRow*>& drawn,
                                          const std::vector<std::string>& type_order, bool random_questions,
                                          random_order::Engine& rng) {
  std::map<std::string, Questions> by_type;
  for (const auto* q : drawn) by_type[q->type].push_back(q);

  std::vector<std::string> types;
  std::unordered_set<std::string> placed;
  for (const auto& t : type_order) {
    // A type repeated in type_order is placed once, at its first position. Listed types with no
    // drawn questions are skipped further down.
    if (placed.insert(t).second) types.push_back(t);
  }
  std::vector<std::string> rest;
  for (const auto& [t, qs] : by_type) {
    if (!placed.count(t)) rest.push_back(t);
  }
  // Drawn types missing from type_order follow in the default type order.
  std::sort(rest.begin(), rest.end(), [](const auto& x, const auto& y) { return TypeLess(x, y); });
  types.insert(types.end(), rest.begin(), rest.end());

  std::vector<std::uint64_t> out;
  out.reserve(drawn.size());
  for (const auto& t : types) {
    auto it = by_type.find(t);
    if (it == by_type.end()) continue;
    // Clusters: one per passage, one per question without a passage, in order
    // of their first question.
    std::vector<Questions> clusters;
    std::map<std::uint64_t, std::size_t> passage_cluster;
    for (const auto* q : it->second) {
      if (q->passage_id != 0) {
        // emplace returns the existing cluster index for a passage already seen. For example,
        // A(passage 7), B(no passage), C(passage 7) give the clusters [A, C] and [B].
        auto [pc, fresh] = passage_cluster.emplace(q->passage_id, clusters.size());
        if (fresh) clusters.emplace_back();
        clusters[pc->second].push_back(q);
      } else {
        clusters.push_back({q});
      }
    }
    // Whole clusters are shuffled as units, so a passage's questions stay adjacent and keep their
    // draw order.
    if (random_questions) random_order::Shuffle(clusters, rng);
    for (const auto& c : clusters) {
      for (const auto* q : c) out.push_back(q->id);
    }
  }
  return out;
}

std::vector<std::uint64_t> DrawQuestionSequence(const QuestionPool& pool, bool random_questions,
                                                std::string_view type_order_json, random_order::Engine& rng) {
  auto drawn = DrawQuestions(pool, random_questions, rng);
  // The rng continues from where the draw left it.
  return OrderQuestions(drawn, ResolveTypeOrder(type_order_json), random_questions, rng);
}

}  // namespace exam
