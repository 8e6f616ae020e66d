/*
 * Builds the exam the load tool seeds and the answers its simulated students give. ExamQuestions
 * makes one bank with every question type, passages and media. MakeAnswer turns one of those
 * questions into a random right or wrong answer in the form the runner sends, together with the
 * points the tool expects for it. Total turns those points into the percentage the tool compares
 * with the stored score. Seeding must fill the question and option ids before MakeAnswer runs,
 * because every answer carries them.
 */
#include "exam.h"

#include <algorithm>
#include <cmath>

namespace examload {

using nlohmann::json;

// For weighted choice, the maximum is the best option score (options scored 0 to 3 give 3). With
// no positive score, and for every other type, it is the weight.
double QuestionSpec::Maximum() const {
  if (type == "weighted_choice") {
    double best = 0;
    for (const auto& o : options) best = std::max(best, o.score);
    if (best > 0) return best;
  }
  return weight;
}

// A true/false or agree/disagree question holds several statements when any option carries a
// verdict in pair; the single-statement ones keep pair empty.
bool QuestionSpec::Statements() const {
  return (type == "true_false" || type == "agree_disagree") &&
         std::any_of(options.begin(), options.end(), [](const OptionSpec& o) { return !o.pair.empty(); });
}

std::vector<QuestionSpec> ExamQuestions() {
  std::vector<QuestionSpec> qs;
  auto choice = [](const std::string& type, const std::string& content, int n, std::vector<int> correct) {
    QuestionSpec q;
    q.type = type;
    q.content = content;
    for (int i = 0; i < n; ++i) {
      OptionSpec o;
      o.text = "<p>Pilihan " + std::string(1, static_cast<char>('A' + i)) + " untuk " + content + "</p>";
      o.correct = std::find(correct.begin(), correct.end(), i) != correct.end();
      q.options.push_back(o);
    }
    return q;
  };
  for (int i = 1; i <= 5; ++i) {
    // The correct option is index i % 4: i = 1 gives B, i = 4 gives A, and i = 5 gives B again.
    auto q = choice("multiple_choice", "Soal pilihan ganda " + std::to_string(i), 4, {i % 4});
    q.with_passage = i <= 2;
    if (i == 3) q.image_path = "/uploads/questions/gambar-3.png";
    if (i == 4) q.audio_path = "/uploads/questions/audio-4.mp3";
    qs.push_back(q);
  }
  // Options A and C of five are correct, so a right answer must send exactly two ids.
  for (int i = 1; i <= 2; ++i)
    qs.push_back(choice("complex_multiple_choice", "Soal kompleks " + std::to_string(i), 5, {0, 2}));
  {
    auto q = choice("true_false", "Pernyataan tunggal", 2, {0});
    q.options[0].text = "Benar";
    q.options[1].text = "Salah";
    qs.push_back(q);
    auto a = choice("agree_disagree", "Sikap tunggal", 2, {1});
    a.options[0].text = "Setuju";
    a.options[1].text = "Tidak Setuju";
    qs.push_back(a);
  }
  {
    QuestionSpec q;
    q.type = "true_false";
    q.content = "Tentukan benar atau salah";
    // Each statement's verdict goes into pair, which makes Statements() true for this question.
    for (const char* v : {"benar", "salah", "benar"})
      q.options.push_back({"<p>Pernyataan " + std::string(v) + "</p>", v});
    qs.push_back(q);
    QuestionSpec a;
    a.type = "agree_disagree";
    a.content = "Setuju atau tidak";
    for (const char* v : {"setuju", "tidak setuju", "setuju"})
      a.options.push_back({"<p>Sikap " + std::string(v) + "</p>", v});
    qs.push_back(a);
  }
  for (int i = 1; i <= 3; ++i) {
    QuestionSpec q;
    q.type = "short_answer";
    q.content = "Proses tumbuhan membuat makanan disebut? (" + std::to_string(i) + ")";
    q.answer_key = R"(["fotosintesis", "proses fotosintesis"])";
    qs.push_back(q);
  }
  for (int i = 1; i <= 2; ++i) {
    QuestionSpec q;
    q.type = "essay";
    q.content = "Jelaskan siklus air secara lengkap (" + std::to_string(i) + ")";
    q.weight = 2;
    qs.push_back(q);
  }
  for (int i = 1; i <= 2; ++i) {
    QuestionSpec q;
    q.type = "weighted_choice";
    q.content = "Pilih sikap terbaik (" + std::to_string(i) + ")";
    q.weight = 3;
    // Option s scores s points (0 to 3), and none is marked correct, so only the score decides.
    for (int s = 0; s < 4; ++s)
      q.options.push_back({"<p>Sikap bernilai " + std::to_string(s) + "</p>", "", false, 1.0 * s});
    qs.push_back(q);
  }
  {
    QuestionSpec q;
    q.type = "sorting";
    q.content = "Urutkan langkah percobaan";
    // The options are seeded in the right order; a right sorting answer sends them as they stand.
    for (int s = 1; s <= 4; ++s) q.options.push_back({"Langkah " + std::to_string(s), ""});
    qs.push_back(q);
  }
  {
    QuestionSpec q;
    q.type = "matching";
    q.content = "Jodohkan negara dengan ibu kotanya";
    // The "[pengecoh]" option is a distractor: MakeAnswer gives it no row, so its pair "Roma" is
    // never the right pair.
    q.options = {{"Indonesia", "Jakarta"}, {"Jepang", "Tokyo"}, {"Prancis", "Paris"}, {"[pengecoh]", "Roma"}};
    qs.push_back(q);
  }
  return qs;
}

namespace {

std::string EssayText(std::mt19937_64& rng, int bytes) {
  // The word list holds non-ASCII UTF-8 and a quoted word, so essays carry multibyte characters
  // and characters JSON must escape.
  static const char* const kWords[] = {"air",  "menguap", "karena",  "panas",      "matahari", "lalu",   "mengembun",
                                       "awan", "hujan",   "turun",   "ke",         "bumi",     "sungai", "laut",
                                       "dan",  "tanah",   "résapan", "\"siklus\"", "berulang", "terus",  "—"};
  std::string out;
  // Words are added until the text reaches bytes, so it can run past bytes by up to one separator
  // and one word.
  while (static_cast<int>(out.size()) < bytes) {
    // About one separator in 17 ends a sentence with ".\n" instead of a space.
    if (!out.empty()) out += (rng() % 17 == 0) ? ".\n" : " ";
    out += kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
  }
  return out;
}

}  // namespace

Answer MakeAnswer(const QuestionSpec& q, const OpaqueIds& opaque, std::mt19937_64& rng, int essay_bytes) {
  Answer a;
  a.option_id = nullptr;
  a.essay_text = nullptr;
  a.stored_essay = nullptr;
  // About one answer in ten is marked doubtful and six in ten are right. Both draws happen for
  // every type, so the rng advances the same way whatever the question.
  a.doubtful = rng() % 10 == 0;
  const bool right = rng() % 10 < 6;
  const std::string& t = q.type;
  if (t == "weighted_choice") {
    const auto& o = q.options[rng() % q.options.size()];
    a.option_id = o.id;
    a.points = o.score;
  } else if (t == "multiple_choice" || ((t == "true_false" || t == "agree_disagree") && !q.Statements())) {
    std::vector<const OptionSpec*> pick;
    // The pick is among the correct options when right, else among the wrong ones; the question
    // needs at least one option of the chosen kind.
    for (const auto& o : q.options)
      if (o.correct == right) pick.push_back(&o);
    a.option_id = pick[rng() % pick.size()]->id;
    a.points = right ? q.weight : 0;
  } else if (t == "complex_multiple_choice") {
    json ids = json::array();
    for (const auto& o : q.options)
      if (right ? o.correct : !o.correct) {
        ids.push_back(o.id);
        if (!right) break;
      }
    a.essay_text = ids.dump();
    a.points = right ? q.weight : 0;
  } else if (t == "true_false" || t == "agree_disagree") {
    json verdicts = json::object();
    for (const auto& o : q.options) {
      std::string v = o.pair;
      // A wrong answer flips every statement's verdict, and the verdicts are keyed by option id as
      // text.
      if (!right)
        v = t == "true_false" ? (v == "benar" ? "salah" : "benar") : (v == "setuju" ? "tidak setuju" : "setuju");
      verdicts[std::to_string(o.id)] = v;
    }
    a.essay_text = verdicts.dump();
    a.points = right ? q.weight : 0;
  } else if (t == "short_answer") {
    // Both right texts differ in case and spacing from the key's "fotosintesis", and the tool
    // gives both full points.
    a.essay_text = right ? (rng() % 2 ? "Fotosintesis" : "  proses   FOTOSINTESIS ") : "respirasi";
    a.points = right ? q.weight : 0;
  } else if (t == "essay") {
    a.essay_text = EssayText(rng, essay_bytes);
    a.points = 0;  // essays wait for a grader
  } else if (t == "sorting") {
    std::vector<const OptionSpec*> order;
    for (const auto& o : q.options) order.push_back(&o);
    if (!right) std::reverse(order.begin(), order.end());
    json sent = json::array(), stored = json::array();
    // The text sent uses the session's opaque ids when the runner payload gave them for this
    // question, and stored keeps the real ids. at() throws when an option text is missing from the
    // map.
    auto ids = opaque.find(q.id);
    for (const auto* o : order) {
      stored.push_back(o->id);
      sent.push_back(ids == opaque.end() ? o->id : ids->second.at(o->text));
    }
    a.essay_text = sent.dump();
    a.stored_essay = stored.dump();
    a.points = right ? q.weight : 0;
  } else if (t == "matching") {
    json chosen = json::object();
    std::vector<const OptionSpec*> rows;
    for (const auto& o : q.options)
      if (o.text != "[pengecoh]") rows.push_back(&o);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // A wrong answer gives each row the next row's pair, wrapping around: Indonesia gets Tokyo,
      // Jepang gets Paris, and Prancis gets Jakarta.
      const auto* pair_of = right ? rows[i] : rows[(i + 1) % rows.size()];
      chosen[std::to_string(rows[i]->id)] = pair_of->pair;
    }
    a.essay_text = chosen.dump();
    a.points = right ? q.weight : 0;
  }
  return a;
}

// Percent of the maximum, clamped to 0..100 and rounded to two decimals. For example, 7 of 9 gives
// 77.777..., scaled to 7777.78, rounded to 7778, and returns 77.78. A maximum of zero gives 0.
double Total(double points, double maximum) {
  double total = maximum > 0 ? points / maximum * 100.0 : 0;
  total = std::clamp(total, 0.0, 100.0);
  double scaled = total * 100.0;
  scaled = scaled < 0 ? -std::round(-scaled) : std::round(scaled);
  return scaled / 100.0;
}

}  // namespace examload
