/*
 * Converts the stored JSON text of a session's answers, its question order and a schedule's voided
 * questions to and from their in-memory forms. Readers accept damaged input: UnsignedOf, TextOf
 * and TextsOf give empty values for wrong types, and ReadAnswer builds one AnswerState from them.
 * ParseAnswers reads the answers text with AnswersReader, which tracks nesting depth instead of
 * building a document and must give the same map as AnswersFromJson. Writers emit fixed key
 * orders, and IdKey and ParseIdKey form the pair that turns question ids into object keys and
 * back.
 */
#include "internal/service/exam/exam_records.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "internal/model/jsonutil.h"

namespace exam {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Accepts an unsigned number or a non-negative signed one; -3, 2.0, "5" and null all give nullopt,
// because floats are not integers here.
template <class J>
std::optional<std::uint64_t> UnsignedOf(const J& v) {
  if (v.is_number_unsigned()) return v.template get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.template get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

// A missing key and a value of another type both give "", so a field holding a number reads as
// blank.
template <class J>
std::string TextOf(const J& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->template get<std::string>();
}

// Only the non-string elements are dropped, not the whole list: ["a",1,"b"] gives {"a","b"}. A
// value that is not a list gives an empty vector.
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

// Templated so that json and ordered_json share one reading. Starting from a default AnswerState
// means any key that is missing or of the wrong type keeps its default.
template <class J>
AnswerState ReadAnswer(const J& j) {
  AnswerState a;
  if (!j.is_object()) return a;
  // A key that is present but not a non-negative integer yields nullopt, not an error.
  if (auto it = j.find("selected_option_id"); it != j.end()) a.selected_option_id = UnsignedOf(*it);
  if (auto it = j.find("essay_answer"); it != j.end() && it->is_string())
    a.essay_answer = it->template get<std::string>();
  if (auto it = j.find("is_doubtful"); it != j.end() && it->is_boolean()) a.is_doubtful = it->template get<bool>();
  // is_number admits integers and floats alike, so a score of 7 reads as 7.0.
  if (auto it = j.find("score_obtained"); it != j.end() && it->is_number())
    a.score_obtained = it->template get<double>();
  // A negative or non-integer revision reads as 0, the same as "none sent".
  if (auto it = j.find("revision"); it != j.end()) a.revision = UnsignedOf(*it).value_or(0);
  if (auto it = j.find("epoch"); it != j.end()) a.epoch = UnsignedOf(*it).value_or(0);
  a.ai_feedback = TextOf(j, "ai_feedback");
  a.matched_points = TextsOf(j, "matched_points");
  a.missed_points = TextsOf(j, "missed_points");
  a.confidence = TextOf(j, "confidence");
  a.graded_by = TextOf(j, "graded_by");
  return a;
}

// Writes compactly without escaping non-ASCII; invalid UTF-8 bytes are replaced instead of making
// dump throw.
std::string Dump(const ordered_json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string IdKey(std::uint64_t id) { return std::to_string(id); }

// Strips white space everywhere, not only at the ends, before comparing: "[ ]" becomes "[]" and
// holds no answer, while " a b " becomes "ab" and does.
bool HoldsAnswerText(std::string_view essay_answer) {
  std::string bare;
  for (char ch : essay_answer)
    if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r' && ch != '\f' && ch != '\v') bare.push_back(ch);
  return !bare.empty() && bare != "[]" && bare != "{}";
}

std::optional<std::uint64_t> ParseIdKey(std::string_view key) {
  // Leading zeros are refused so each id has exactly one key text: "007" is rejected and "0" alone
  // is accepted.
  if (key.empty() || (key.size() > 1 && key[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  // from_chars for an unsigned type takes no sign, so "-1" and "+1" fail; a value above 64 bits
  // reports out of range.
  auto [p, ec] = std::from_chars(key.data(), key.data() + key.size(), v);
  // A partly numeric key such as "12a" stops early and is rejected.
  if (ec != std::errc{} || p != key.data() + key.size()) return std::nullopt;
  return v;
}

// The first four keys are always written, with null for an absent option or essay. The rest appear
// only when not 0 or empty, and ReadAnswer reads an absent key back as that same default.
ordered_json AnswerStateToJson(const AnswerState& a) {
  ordered_json j = ordered_json::object();
  j["selected_option_id"] = a.selected_option_id ? ordered_json(*a.selected_option_id) : ordered_json(nullptr);
  j["essay_answer"] = a.essay_answer ? ordered_json(*a.essay_answer) : ordered_json(nullptr);
  j["is_doubtful"] = a.is_doubtful;
  j["score_obtained"] = model::JsonNumber(a.score_obtained);
  if (a.revision != 0) j["revision"] = a.revision;
  if (a.epoch != 0) j["epoch"] = a.epoch;
  if (!a.ai_feedback.empty()) j["ai_feedback"] = a.ai_feedback;
  if (!a.matched_points.empty()) j["matched_points"] = a.matched_points;
  if (!a.missed_points.empty()) j["missed_points"] = a.missed_points;
  if (!a.confidence.empty()) j["confidence"] = a.confidence;
  if (!a.graded_by.empty()) j["graded_by"] = a.graded_by;
  return j;
}

AnswerState AnswerStateFromJson(const json& j) { return ReadAnswer(j); }
AnswerState AnswerStateFromJson(const ordered_json& j) { return ReadAnswer(j); }

// Keys that ParseIdKey rejects are skipped. Their values are still valid JSON, so they are not an
// error.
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

namespace {

// Reads the `answers` text straight into the map, without building a JSON
// document first (scoring reads every answer of every finished session, and
// the document was most of its time). It reads exactly as AnswersFromJson
// reads the parsed document: of a repeated key or field the last one counts,
// a field of the wrong type reads as blank, an entry that is not an object
// reads as a blank entry, and text that is not a JSON object reads as empty.
class AnswersReader : public nlohmann::json_sax<json> {
 public:
  // Filled as each entry's object closes; ParseAnswers hands it out only when the whole text
  // parsed.
  AnswerMap out;
  // Set by the first object at depth 0. ParseAnswers uses it so that a top-level list or scalar
  // gives an empty map.
  bool top_is_object = false;

  // Goes through Scalar like every scalar: at depth 2 it blanks the field, so "essay_answer": null
  // reads as nullopt. At depth 1 it stores a blank entry.
  bool null() override { return Scalar(Value::kNull); }
  bool boolean(bool v) override {
    bool_ = v;
    return Scalar(Value::kBool);
  }
  bool number_integer(number_integer_t v) override {
    // Only "-0" and negative numbers arrive here; "-0" reads as the id 0.
    unsigned_ = v >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(v)) : std::nullopt;
    number_ = static_cast<double>(v);
    return Scalar(Value::kInteger);
  }
  bool number_unsigned(number_unsigned_t v) override {
    unsigned_ = v;
    number_ = static_cast<double>(v);
    return Scalar(Value::kInteger);
  }
  // Only number_ is used for floats, so 5.0 never becomes an option id or a revision.
  bool number_float(number_float_t v, const string_t&) override {
    unsigned_.reset();
    number_ = v;
    return Scalar(Value::kFloat);
  }
  // At depth 3, while a matched or missed list is open, each string is appended to it. Otherwise
  // text_ keeps the parser's string only for the Scalar call below, which moves out of it.
  bool string(string_t& v) override {
    if (depth_ == 3 && collecting_ && points_) {
      points_->push_back(std::move(v));
      return true;
    }
    text_ = &v;
    return Scalar(Value::kString);
  }
  // Text input carries no binary values; one is read as a null.
  bool binary(binary_t&) override { return Scalar(Value::kNull); }

  // depth_ counts the containers already open: 1 means inside the top object, where entry keys
  // are, and 2 means inside an entry, where fields are.
  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      top_is_object = true;
    } else if (depth_ == 1) {
      // Each entry object starts from a default, so a repeated id replaces the earlier entry as a
      // whole.
      entry_ = AnswerState{};  // an entry: its fields follow
    } else if (depth_ == 2) {
      Blank();  // a field holding an object reads as blank
    }
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    // An entry is stored only when its object closes and its key was a valid id; entries under
    // other keys are read and dropped.
    if (depth_ == 1 && entry_id_) out[*entry_id_] = std::move(entry_);
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 1) {
      // An entry held in a list is stored blank at once. Its contents sit at depth 2 or deeper and
      // never reach out, because only an object's end stores entry_.
      if (entry_id_) out[*entry_id_] = AnswerState{};  // not an object: blank
    } else if (depth_ == 2) {
      Blank();
      // Blank first clears the field, so a repeated matched_points key keeps only its last list. A
      // list under any other field leaves that field blank.
      points_ = field_ == Field::kMatched  ? &entry_.matched_points
                : field_ == Field::kMissed ? &entry_.missed_points
                                           : nullptr;
      collecting_ = points_ != nullptr;
    }
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    // Only the closing of the field's own list stops collecting. Strings in nested lists arrive at
    // depth 4 and are never collected, just as TextsOf drops non-strings.
    if (depth_ == 2) collecting_ = false;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) {
      // A key that is not a decimal id gives nullopt, which makes end_object drop that entry.
      entry_id_ = ParseIdKey(k);
    } else if (depth_ == 2) {
      // Keys deeper than depth 2 are ignored, so an object nested inside a field cannot change
      // which field is current.
      field_ = FieldOf(k);
    }
    return true;
  }
  // Returning false ends the parse, so sax_parse returns false and ParseAnswers discards
  // everything read so far. This matches a failed document parse in AnswersFromJson.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Value { kNull, kBool, kInteger, kFloat, kString };
  enum class Field {
    kOther,
    kSelected,
    kEssay,
    kDoubtful,
    kScore,
    kRevision,
    kEpoch,
    kFeedback,
    kMatched,
    kMissed,
    kConfidence,
    kGradedBy
  };

  // Unknown keys map to kOther, whose values Scalar and Blank ignore.
  static Field FieldOf(std::string_view k) {
    if (k == "selected_option_id") return Field::kSelected;
    if (k == "essay_answer") return Field::kEssay;
    if (k == "is_doubtful") return Field::kDoubtful;
    if (k == "score_obtained") return Field::kScore;
    if (k == "revision") return Field::kRevision;
    if (k == "epoch") return Field::kEpoch;
    if (k == "ai_feedback") return Field::kFeedback;
    if (k == "matched_points") return Field::kMatched;
    if (k == "missed_points") return Field::kMissed;
    if (k == "confidence") return Field::kConfidence;
    if (k == "graded_by") return Field::kGradedBy;
    return Field::kOther;
  }

  // The current field of the current entry as a value of another type reads.
  void Blank() {
    switch (field_) {
      case Field::kSelected:
        entry_.selected_option_id.reset();
        break;
      case Field::kEssay:
        entry_.essay_answer.reset();
        break;
      case Field::kDoubtful:
        entry_.is_doubtful = false;
        break;
      case Field::kScore:
        entry_.score_obtained = 0;
        break;
      case Field::kRevision:
        entry_.revision = 0;
        break;
      case Field::kEpoch:
        entry_.epoch = 0;
        break;
      case Field::kFeedback:
        entry_.ai_feedback.clear();
        break;
      case Field::kMatched:
        entry_.matched_points.clear();
        break;
      case Field::kMissed:
        entry_.missed_points.clear();
        break;
      case Field::kConfidence:
        entry_.confidence.clear();
        break;
      case Field::kGradedBy:
        entry_.graded_by.clear();
        break;
      case Field::kOther:
        break;
    }
  }

  // Each scalar at depth 2 first blanks the field and then sets it only when the type fits. For
  // example, "is_doubtful": "yes" gives false, "revision": -2 gives 0 and "matched_points": "x"
  // leaves the list empty.
  bool Scalar(Value v) {
    if (depth_ == 1) {
      if (entry_id_) out[*entry_id_] = AnswerState{};  // not an object: blank
      return true;
    }
    // Scalars inside nested values, including non-strings in a points list, are ignored.
    if (depth_ != 2) return true;  // the top value, or inside a nested value
    Blank();
    switch (field_) {
      case Field::kSelected:
        if (v == Value::kInteger) entry_.selected_option_id = unsigned_;
        break;
      case Field::kEssay:
        if (v == Value::kString) entry_.essay_answer = std::move(*text_);
        break;
      case Field::kDoubtful:
        if (v == Value::kBool) entry_.is_doubtful = bool_;
        break;
      case Field::kScore:
        if (v == Value::kInteger || v == Value::kFloat) entry_.score_obtained = number_;
        break;
      case Field::kRevision:
        if (v == Value::kInteger) entry_.revision = unsigned_.value_or(0);
        break;
      case Field::kEpoch:
        if (v == Value::kInteger) entry_.epoch = unsigned_.value_or(0);
        break;
      case Field::kFeedback:
        if (v == Value::kString) entry_.ai_feedback = std::move(*text_);
        break;
      case Field::kConfidence:
        if (v == Value::kString) entry_.confidence = std::move(*text_);
        break;
      case Field::kGradedBy:
        if (v == Value::kString) entry_.graded_by = std::move(*text_);
        break;
      default:
        break;
    }
    return true;
  }

  // Most fields hold the last scalar seen: string and the number callbacks set them, and Scalar
  // reads them within the same callback.
  int depth_ = 0;
  std::optional<std::uint64_t> entry_id_;
  AnswerState entry_;
  Field field_ = Field::kOther;
  // Points into entry_ and is valid only while collecting_ is set; start_object at depth 1
  // replaces entry_.
  std::vector<std::string>* points_ = nullptr;
  bool collecting_ = false;
  bool bool_ = false;
  std::optional<std::uint64_t> unsigned_;
  double number_ = 0;
  string_t* text_ = nullptr;
};

}  // namespace

AnswerMap ParseAnswers(std::string_view text) {
  AnswersReader reader;
  // sax_parse is strict, so trailing text after the object also fails and gives an empty map.
  if (!json::sax_parse(text.begin(), text.end(), &reader) || !reader.top_is_object) return {};
  return std::move(reader.out);
}

std::string DumpAnswers(const AnswerMap& answers) {
  // Sorted by the decimal text of the key, as a sorted JSON map is written.
  std::vector<std::pair<std::string, const AnswerState*>> entries;
  entries.reserve(answers.size());
  for (const auto& [id, a] : answers) entries.emplace_back(IdKey(id), &a);
  // Sorts by text, not by number: the ids 9, 10 and 100 are written as "10", "100", "9".
  std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  ordered_json j = ordered_json::object();
  // ordered_json keeps insertion order, so the sort above decides the written order.
  for (const auto& [key, a] : entries) j[key] = AnswerStateToJson(*a);
  return Dump(j);
}

AnswerMap BlankAnswers(const std::vector<std::uint64_t>& question_ids) {
  AnswerMap out;
  // A repeated id yields a single entry.
  for (auto id : question_ids) out[id] = BlankAnswer();
  return out;
}

std::vector<std::uint64_t> ParseQuestionSequence(std::string_view text) {
  std::vector<std::uint64_t> out;
  // allow_exceptions false makes invalid text come back discarded instead of throwing.
  json j = json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded() || !j.is_array()) return out;
  out.reserve(j.size());
  for (const auto& e : j) {
    // Order and duplicates are kept; only elements that are not non-negative integers are dropped.
    if (auto id = UnsignedOf(e)) out.push_back(*id);
  }
  return out;
}

// Built by hand, giving the same text as a compact dump of the list: {3,1} gives "[3,1]".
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
  // policy, reason and voided_at are written even when empty; only voided_by_name is left out.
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
  // Items that are not objects, or that lack a usable question_id, are skipped; duplicates are
  // kept in order.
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
