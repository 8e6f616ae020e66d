/*
 * Grades one essay answer by asking a language model through the gateway and turning its JSON
 * reply into a GradingResult. A blank answer is answered at once with a fixed result, before any
 * prompt is built. Otherwise EssayPrompt builds the request, GatewayService::Generate runs it, and
 * ReadGradingResult parses the reply and holds the score within the maximum. GradeEssay reads the
 * user's chain, takes an admission slot, and wraps the callback-based GradeAsync in a promise so
 * the caller can block until the result arrives.
 */
#include "internal/service/ai/essay_grader.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <stdexcept>

#include "internal/model/jsonutil.h"
#include "internal/service/ai/question_generator.h"
#include "internal/utils/text/text.h"

namespace ai {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// Reads an optional array of strings. A missing or null field gives an empty list, while a
// non-array or any non-string element throws, which ReadGradingResult turns into an
// unreadable-reply error.
std::vector<std::string> PointsOf(const json& j, const char* key) {
  std::vector<std::string> out;
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return out;
  if (!it->is_array()) throw std::runtime_error(std::string("json: cannot unmarshal into field ") + key);
  for (const auto& v : *it) {
    if (!v.is_string()) throw std::runtime_error(std::string("json: cannot unmarshal into field ") + key);
    out.push_back(v.get<std::string>());
  }
  return out;
}

// A missing or null field reads as 0, so a reply without "percentage" later has it computed from
// the score.
double GradeNumber(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return 0;
  if (!it->is_number()) throw std::runtime_error(std::string("json: cannot unmarshal into field ") + key);
  return it->get<double>();
}

// A missing or null field reads as an empty string; any other non-string type throws.
std::string GradeText(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return "";
  if (!it->is_string()) throw std::runtime_error(std::string("json: cannot unmarshal into field ") + key);
  return it->get<std::string>();
}

// Zero or negative maxima fall back to 10, so every later division by the maximum has a positive
// divisor: MaxOf(0) is 10, MaxOf(4) is 4.
double MaxOf(double max_score) { return max_score <= 0 ? 10 : max_score; }

}  // namespace

// Keys are written in insertion order because ordered_json is used, and the three numbers go
// through model::JsonNumber.
ojson GradingResult::ToJSON() const {
  ojson j = ojson::object();
  j["score"] = model::JsonNumber(score);
  j["max_score"] = model::JsonNumber(max_score);
  j["percentage"] = model::JsonNumber(percentage);
  j["reason"] = reason;
  j["matched_points"] = matched_points;
  j["missed_points"] = missed_points;
  j["confidence"] = confidence;
  return j;
}

std::optional<GradingResult> BlankAnswerResult(const std::string& answer, double max_score) {
  const std::string trimmed = text::Trim(answer);
  // Only an answer that trims to nothing or to a lone "-" counts as blank. The score keeps its
  // default of 0.
  if (!trimmed.empty() && trimmed != "-") return std::nullopt;
  GradingResult r;
  r.max_score = MaxOf(max_score);
  r.reason = "Siswa tidak mengisi jawaban (jawaban kosong).";
  r.missed_points = {"Jawaban belum diisi sama sekali"};
  r.confidence = "Tinggi";
  return r;
}

Prompt EssayPrompt(const std::string& question, const std::string& key, const std::string& answer, double max_score) {
  char max_text[64];
  // The maximum goes into the prompt with two decimals after the fallback, so 0 is sent as
  // "10.00".
  std::snprintf(max_text, sizeof max_text, "%.2f", MaxOf(max_score));
  std::string rubric = text::Trim(key);
  // An empty or whitespace-only key is replaced by an instruction to grade against the subject's
  // usual academic standard, so the model always gets a rubric section.
  if (rubric.empty())
    rubric =
        "(Guru tidak menyertakan kunci jawaban atau rubrik. Nilailah jawaban berdasarkan standar akademik mata "
        "pelajaran yang berlaku.)";
  Prompt p;
  p.system =
      "Anda adalah penilai ujian dan asesor pendidikan yang objektif, teliti, dan suportif. Tugas Anda adalah menilai "
      "jawaban esai siswa secara semantik terhadap soal, kunci jawaban atau rubrik, dan skor maksimal butir soal.\n"
      "Aturan penilaian:\n"
      "1. Nilai substansi konsepnya: jawaban yang benar dengan kata-kata siswa sendiri tetap mendapat nilai yang "
      "proporsional.\n"
      "2. Abaikan salah ketik dan ejaan kecil yang tidak mengubah istilah atau makna.\n"
      "3. Terima jawaban berbahasa Indonesia, bahasa Inggris, tulisan Arab, serta notasi matematika atau sains.\n"
      "4. Tuliskan 1 sampai 3 matched_points (poin yang sudah tepat) dan 1 sampai 3 missed_points (poin yang kurang "
      "atau keliru).\n"
      "5. Hitung skor desimal dari 0.0 sampai skor maksimal dan tulis umpan balik yang membangun.\n"
      "Balas HANYA dengan JSON murni tanpa markdown, seperti contoh:\n"
      "{\"score\": 7.5, \"percentage\": 75, \"reason\": \"umpan balik\", \"matched_points\": [\"poin\"], "
      "\"missed_points\": [\"poin\"], \"confidence\": \"Tinggi\"}";
  p.user = "Pertanyaan/Soal:\n" + question + "\n\nKunci Jawaban / Rubrik Penilaian:\n" + rubric +
           "\n\nJawaban Siswa:\n" + text::Trim(answer) + "\n\nSkor Maksimal Butir Soal: " + max_text +
           "\nBerikan evaluasi yang objektif dalam format JSON di atas.";
  // JSON mode is off, so only the system text asks for bare JSON; ReadGradingResult has to cope
  // with whatever the model wraps around it.
  p.json = false;
  p.max_tokens = 1500;
  p.temperature = 0.2;
  return p;
}

GradingResult ReadGradingResult(const std::string& raw, double max_score) {
  const double max = MaxOf(max_score);
  GradingResult r;
  try {
    const json j = json::parse(CleanAndSanitizeJson(raw, false));
    // A top-level array or scalar is rejected here. This and every parse or type error inside the
    // try are rethrown as UnreadableAnswer carrying the cause and the raw reply.
    if (!j.is_object()) throw std::runtime_error("json: cannot unmarshal into a grading result");
    r.score = GradeNumber(j, "score");
    r.percentage = GradeNumber(j, "percentage");
    r.reason = GradeText(j, "reason");
    r.matched_points = PointsOf(j, "matched_points");
    r.missed_points = PointsOf(j, "missed_points");
    r.confidence = GradeText(j, "confidence");
  } catch (const std::exception& e) {
    throw UnreadableAnswer(kUnreadableGrade, e.what(), raw);
  }
  r.max_score = max;
  // Clamping happens after parsing, so an out-of-range score is held: with max 10, a reply of 12
  // becomes 10 and -1 becomes 0.
  r.score = std::clamp(r.score, 0.0, max);
  // A missing, zero or negative percentage is recomputed from the clamped score, so 7.5 of 10
  // gives 75. A positive percentage from the model is kept as given, even if it disagrees with the
  // score.
  if (r.percentage <= 0) r.percentage = r.score / max * 100;
  return r;
}

EssayGraderService::EssayGraderService(std::shared_ptr<GatewayService> gateway) : gateway_(std::move(gateway)) {}

std::shared_ptr<Operation> EssayGraderService::GradeAsync(const std::vector<FallbackConfig>& chain,
                                                          GatewayService::Slot slot, const std::string& question,
                                                          const std::string& key, const std::string& answer,
                                                          double max_score, Done done) {
  // For a blank answer, done runs synchronously on the calling thread and the slot is released
  // unused. A null Operation is returned, which callers must allow for.
  if (auto blank = BlankAnswerResult(answer, max_score)) {
    done(std::move(*blank), "");
    return nullptr;
  }
  return gateway_->Generate(chain, EssayPrompt(question, key, answer, max_score), std::move(slot),
                            [done = std::move(done), max_score](Outcome o) {
                              if (!o.ok) return done(std::nullopt, o.error);
                              try {
                                done(ReadGradingResult(o.text, max_score), "");
                              } catch (const std::exception& e) {
                                done(std::nullopt, e.what());
                              }
                            });
}

GradingResult EssayGraderService::GradeEssay(std::uint64_t user_id, const std::string& question, const std::string& key,
                                             const std::string& answer, double max_score) {
  // The blank check comes before UserChain and Admit, so a blank answer never takes an admission
  // slot.
  if (auto blank = BlankAnswerResult(answer, max_score)) return *blank;
  auto chain = gateway_->UserChain(user_id);
  auto slot = gateway_->Admit();
  // An empty slot means admission was refused; the call fails at once with kBusy instead of
  // waiting.
  if (!slot) throw std::runtime_error(kBusy);
  // The promise is shared with the callback so it stays alive until done fires. fut.get blocks
  // this thread until the loop thread delivers the pair.
  auto result = std::make_shared<std::promise<std::pair<std::optional<GradingResult>, std::string>>>();
  auto fut = result->get_future();
  GradeAsync(chain, std::move(slot), question, key, answer, max_score,
             [result](std::optional<GradingResult> r, std::string error) {
               result->set_value({std::move(r), std::move(error)});
             });
  auto [r, error] = fut.get();
  // An empty result turns the error text into a runtime_error for the caller.
  if (!r) throw std::runtime_error(error);
  return *r;
}

}  // namespace ai
