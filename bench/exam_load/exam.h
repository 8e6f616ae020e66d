#pragma once
// The exam the load tool seeds and answers: one bank with every question type,
// the keys the tool knows, the answers a simulated student gives and the score
// the tool expects for them.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace examload {

struct OptionSpec {
  std::string text;
  std::string pair;
  bool correct = false;
  double score = 0;
  std::uint64_t id = 0;  // filled once seeded
};

struct QuestionSpec {
  std::string type;
  std::string content;
  double weight = 1;
  std::string answer_key = "[]";
  bool with_passage = false;
  std::string audio_path, image_path;
  std::vector<OptionSpec> options;
  std::uint64_t id = 0;  // filled once seeded

  double Maximum() const;
  bool Statements() const;
};

// The questions of the bank (every type, passages and media).
std::vector<QuestionSpec> ExamQuestions();

// One answer as the runner keeps it, with what it is worth.
struct Answer {
  nlohmann::json option_id;   // number or null
  nlohmann::json essay_text;  // text or null
  bool doubtful = false;
  // When the device gave the answer, as the runner keeps it: the epoch of
  // the load it was given in, and its revision, one up with every change the
  // student makes to the question within that load (1 in a new load).
  std::uint64_t revision = 0;
  std::uint64_t epoch = 0;
  double points = 0;
  // The form the server stores the answer text in when it differs from what
  // was sent (sorting answers travel in per-session opaque ids).
  nlohmann::json stored_essay;  // null: the same as essay_text
};

// The ids of the runner payload: opaque ids of sorting options by option
// text, for one session.
using OpaqueIds = std::map<std::uint64_t, std::map<std::string, std::uint64_t>>;

// A fresh answer to `q`: right or wrong at random, essays of about
// `essay_bytes`.
Answer MakeAnswer(const QuestionSpec& q, const OpaqueIds& opaque, std::mt19937_64& rng, int essay_bytes);

// A total as the server gives it: points over maximum in percent, two decimals.
double Total(double points, double maximum);

}  // namespace examload
