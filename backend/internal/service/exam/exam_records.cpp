#include "internal/service/exam/exam_records.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "internal/model/jsonutil.h"

namespace exam {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

template <class J>
std::optional<std::uint64_t> UnsignedOf(const J& v) {
  if (v.is_number_unsigned()) return v.template get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.template get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

template <class J>
std::string TextOf(const J& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->template get<std::string>();
}

template <class J>
std::vector<std::string> TextsOf(const J& obj, const char* key) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const auto& e : *it) {
    if (e.is_string()) out.push_back(e.template get<std::string>());
  }
  return out;
}

template <class J>
AnswerState ReadAnswer(const J& j) {
  AnswerState a;
  if (!j.is_object()) return a;
  if (auto it = j.find("selected_option_id"); it != j.end()) a.selected_option_id = UnsignedOf(*it);
  if (auto it = j.find("essay_answer"); it != j.end() && it->is_string())
    a.essay_answer = it->template get<std::string>();
  if (auto it = j.find("is_doubtful"); it != j.end() && it->is_boolean()) a.is_doubtful = it->template get<bool>();
  if (auto it = j.find("score_obtained"); it != j.end() && it->is_number())
    a.score_obtained = it->template get<double>();
  a.ai_feedback = TextOf(j, "ai_feedback");
  a.matched_points = TextsOf(j, "matched_points");
  a.missed_points = TextsOf(j, "missed_points");
  a.confidence = TextOf(j, "confidence");
  a.graded_by = TextOf(j, "graded_by");
  return a;
}

std::string Dump(const ordered_json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string IdKey(std::uint64_t id) { return std::to_string(id); }

std::optional<std::uint64_t> ParseIdKey(std::string_view key) {
  if (key.empty() || (key.size() > 1 && key[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(key.data(), key.data() + key.size(), v);
  if (ec != std::errc{} || p != key.data() + key.size()) return std::nullopt;
  return v;
}

ordered_json AnswerStateToJson(const AnswerState& a) {
  ordered_json j = ordered_json::object();
  j["selected_option_id"] = a.selected_option_id ? ordered_json(*a.selected_option_id) : ordered_json(nullptr);
  j["essay_answer"] = a.essay_answer ? ordered_json(*a.essay_answer) : ordered_json(nullptr);
  j["is_doubtful"] = a.is_doubtful;
  j["score_obtained"] = model::JsonNumber(a.score_obtained);
  if (!a.ai_feedback.empty()) j["ai_feedback"] = a.ai_feedback;
  if (!a.matched_points.empty()) j["matched_points"] = a.matched_points;
  if (!a.missed_points.empty()) j["missed_points"] = a.missed_points;
  if (!a.confidence.empty()) j["confidence"] = a.confidence;
  if (!a.graded_by.empty()) j["graded_by"] = a.graded_by;
  return j;
}

AnswerState AnswerStateFromJson(const json& j) { return ReadAnswer(j); }
AnswerState AnswerStateFromJson(const ordered_json& j) { return ReadAnswer(j); }

AnswerMap AnswersFromJson(const json& j) {
  AnswerMap out;
  if (!j.is_object()) return out;
  for (const auto& [key, value] : j.items()) {
    auto id = ParseIdKey(key);
    if (!id) continue;
    out[*id] = ReadAnswer(value);
  }
  return out;
}

AnswerMap ParseAnswers(std::string_view text) {
  json j = json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return {};
  return AnswersFromJson(j);
}

std::string DumpAnswers(const AnswerMap& answers) {
  // Sorted by the decimal text of the key, as a sorted JSON map is written.
  std::vector<std::pair<std::string, const AnswerState*>> entries;
  entries.reserve(answers.size());
  for (const auto& [id, a] : answers) entries.emplace_back(IdKey(id), &a);
  std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  ordered_json j = ordered_json::object();
  for (const auto& [key, a] : entries) j[key] = AnswerStateToJson(*a);
  return Dump(j);
}

AnswerMap BlankAnswers(const std::vector<std::uint64_t>& question_ids) {
  AnswerMap out;
  for (auto id : question_ids) out[id] = BlankAnswer();
  return out;
}

std::vector<std::uint64_t> ParseQuestionSequence(std::string_view text) {
  std::vector<std::uint64_t> out;
  json j = json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded() || !j.is_array()) return out;
  out.reserve(j.size());
  for (const auto& e : j) {
    if (auto id = UnsignedOf(e)) out.push_back(*id);
  }
  return out;
}

std::string DumpQuestionSequence(const std::vector<std::uint64_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
  out += ']';
  return out;
}

ordered_json VoidedQuestionItemToJson(const VoidedQuestionItem& v) {
  ordered_json j = ordered_json::object();
  j["question_id"] = v.question_id;
  j["policy"] = v.policy;
  j["reason"] = v.reason;
  j["voided_at"] = v.voided_at;
  if (!v.voided_by_name.empty()) j["voided_by_name"] = v.voided_by_name;
  return j;
}

std::vector<VoidedQuestionItem> ParseVoidedQuestions(std::string_view text) {
  std::vector<VoidedQuestionItem> out;
  json j = json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded() || !j.is_array()) return out;
  for (const auto& e : j) {
    if (!e.is_object()) continue;
    auto qid = e.find("question_id");
    if (qid == e.end()) continue;
    auto id = UnsignedOf(*qid);
    if (!id) continue;
    VoidedQuestionItem v;
    v.question_id = *id;
    v.policy = TextOf(e, "policy");
    v.reason = TextOf(e, "reason");
    v.voided_at = TextOf(e, "voided_at");
    v.voided_by_name = TextOf(e, "voided_by_name");
    out.push_back(std::move(v));
  }
  return out;
}

std::string DumpVoidedQuestions(const std::vector<VoidedQuestionItem>& items) {
  ordered_json j = ordered_json::array();
  for (const auto& v : items) j.push_back(VoidedQuestionItemToJson(v));
  return Dump(j);
}

}  // namespace exam
