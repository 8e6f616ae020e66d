#include "internal/service/analytics/export_answers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "internal/service/exam/exam_records.h"

namespace analytics {

namespace {

using nlohmann::json;

// Reads the answers object event by event. Depth 1 is inside the outer
// object (an entry per key), depth 2 inside one entry (its fields); anything
// deeper only moves the depth.
class AnswerReader {
 public:
  std::vector<StoredAnswer> out;

  bool null() { return Value(Type::kOther); }
  bool boolean(bool) { return Value(Type::kOther); }
  bool number_integer(json::number_integer_t v) {
    int_ = v;
    return Value(Type::kInt);
  }
  bool number_unsigned(json::number_unsigned_t v) {
    uint_ = v;
    return Value(Type::kUnsigned);
  }
  bool number_float(json::number_float_t v, const json::string_t&) {
    float_ = v;
    return Value(Type::kFloat);
  }
  bool string(json::string_t& v) {
    text_ = &v;
    return Value(Type::kString);
  }
  bool binary(json::binary_t&) { return Value(Type::kOther); }
  bool start_object(std::size_t) { return Value(Type::kObject); }
  bool start_array(std::size_t) { return Value(Type::kArray); }
  bool end_object() { return End(); }
  bool end_array() { return End(); }
  bool key(json::string_t& k) {
    if (depth_ == 1 && root_object_) {
      pending_id_ = exam::ParseIdKey(k);
    } else if (depth_ == 2 && entry_open_) {
      field_ = k == "selected_option_id" ? Field::kSelected
               : k == "essay_answer"     ? Field::kEssay
               : k == "score_obtained"   ? Field::kScore
               : k == "graded_by"        ? Field::kGradedBy
                                         : Field::kOther;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Type { kOther, kInt, kUnsigned, kFloat, kString, kObject, kArray };
  enum class Field { kOther, kSelected, kEssay, kScore, kGradedBy };

  bool Value(Type t) {
    if (depth_ == 0) {
      root_object_ = t == Type::kObject;
    } else if (depth_ == 1 && root_object_) {
      // A new entry; one that is not an object stays blank.
      if (pending_id_) {
        out.emplace_back();
        out.back().question_id = *pending_id_;
      }
      entry_open_ = pending_id_ && t == Type::kObject;
      pending_id_.reset();
    } else if (depth_ == 2 && entry_open_) {
      StoredAnswer& a = out.back();
      switch (field_) {
        case Field::kSelected:
          a.selected_option_id.reset();
          if (t == Type::kUnsigned) a.selected_option_id = uint_;
          if (t == Type::kInt && int_ >= 0) a.selected_option_id = static_cast<std::uint64_t>(int_);
          break;
        case Field::kEssay:
          a.essay_answer.reset();
          // A copy, so the parser keeps its buffer for the next text.
          if (t == Type::kString) a.essay_answer = *text_;
          break;
        case Field::kScore:
          a.score_obtained = t == Type::kInt        ? static_cast<double>(int_)
                             : t == Type::kUnsigned ? static_cast<double>(uint_)
                             : t == Type::kFloat    ? float_
                                                    : 0;
          break;
        case Field::kGradedBy:
          a.graded_by.clear();
          if (t == Type::kString) a.graded_by = *text_;
          break;
        case Field::kOther:
          break;
      }
      field_ = Field::kOther;
    }
    if (t == Type::kObject || t == Type::kArray) ++depth_;
    return true;
  }

  bool End() {
    --depth_;
    if (depth_ == 1) entry_open_ = false;
    return true;
  }

  int depth_ = 0;
  bool root_object_ = false;
  bool entry_open_ = false;
  std::optional<std::uint64_t> pending_id_;
  Field field_ = Field::kOther;
  json::number_integer_t int_ = 0;
  json::number_unsigned_t uint_ = 0;
  json::number_float_t float_ = 0;
  json::string_t* text_ = nullptr;
};

// Reads a list of ids: entries at depth 1 of an outer list.
class IdListReader {
 public:
  std::vector<std::uint64_t> ids;
  bool root_array = false;

  bool null() { return Value(); }
  bool boolean(bool) { return Value(); }
  bool number_integer(json::number_integer_t v) {
    if (depth_ == 1 && root_array && v >= 0) ids.push_back(static_cast<std::uint64_t>(v));
    return Value();
  }
  bool number_unsigned(json::number_unsigned_t v) {
    if (depth_ == 1 && root_array) ids.push_back(v);
    return Value();
  }
  bool number_float(json::number_float_t, const json::string_t&) { return Value(); }
  bool string(json::string_t& v) {
    if (depth_ == 1 && root_array) {
      if (auto id = exam::ParseIdKey(v)) ids.push_back(*id);
    }
    return Value();
  }
  bool binary(json::binary_t&) { return Value(); }
  bool start_object(std::size_t) { return Open(false); }
  bool start_array(std::size_t) { return Open(true); }
  bool end_object() { return --depth_, true; }
  bool end_array() { return --depth_, true; }
  bool key(json::string_t&) { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool Value() { return true; }
  bool Open(bool array) {
    if (depth_ == 0) root_array = array;
    ++depth_;
    return true;
  }
  int depth_ = 0;
};

}  // namespace

std::optional<std::vector<std::uint64_t>> ReadIdList(std::string_view json_text) {
  IdListReader reader;
  if (!json::sax_parse(json_text.begin(), json_text.end(), &reader) || !reader.root_array) return std::nullopt;
  return std::move(reader.ids);
}

namespace {

bool ById(const StoredAnswer& a, const StoredAnswer& b) { return a.question_id < b.question_id; }

// A quick scanner for the form answers are stored in: an object of objects
// whose fields are null, true, false, numbers and strings of printable ASCII
// without escapes. It gives the reader the same events the JSON parser would
// and answers false at anything else (an escape, a byte beyond ASCII, a
// nested list, a number out of range, a syntax error), so the caller can
// leave that text to the full parser.
class QuickScan {
 public:
  QuickScan(std::string_view text, AnswerReader& reader)
      : p_(text.data()), end_(text.data() + text.size()), r_(reader) {}

  bool Run() {
    Space();
    if (!Object(1)) return false;
    Space();
    return p_ == end_;
  }

 private:
  void Space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool Take(char ch) {
    if (p_ == end_ || *p_ != ch) return false;
    ++p_;
    return true;
  }

  // An object at `level` 1 (the answers) or 2 (one entry, scalars only).
  bool Object(int level) {
    if (!Take('{')) return false;
    r_.start_object(static_cast<std::size_t>(-1));
    Space();
    if (Take('}')) return r_.end_object();
    for (;;) {
      if (!String(text_)) return false;
      r_.key(text_);
      Space();
      if (!Take(':')) return false;
      Space();
      if (level == 1) {
        if (!Object(2)) return false;
      } else if (!Scalar()) {
        return false;
      }
      Space();
      if (Take('}')) return r_.end_object();
      if (!Take(',')) return false;
      Space();
    }
  }

  bool String(std::string& out) {
    if (!Take('"')) return false;
    const char* start = p_;
    while (p_ != end_) {
      const auto b = static_cast<unsigned char>(*p_);
      if (b == '"') break;
      if (b < 0x20 || b >= 0x80 || b == '\\') return false;
      ++p_;
    }
    if (p_ == end_) return false;
    out.assign(start, p_);
    ++p_;
    return true;
  }

  bool Word(std::string_view w) {
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  bool Scalar() {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
        return String(text_) && r_.string(text_);
      case 'n':
        return Word("null") && r_.null();
      case 't':
        return Word("true") && r_.boolean(true);
      case 'f':
        return Word("false") && r_.boolean(false);
      default:
        return Number();
    }
  }

  static bool Digit(char ch) { return ch >= '0' && ch <= '9'; }

  // A JSON number: a whole one as an integer (negative) or unsigned, any
  // other as a double, as the full parser reads them.
  bool Number() {
    const char* start = p_;
    const bool negative = Take('-');
    if (p_ == end_ || !Digit(*p_)) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && Digit(*p_)) ++p_;
    }
    bool whole = true;
    if (p_ != end_ && *p_ == '.') {
      whole = false;
      ++p_;
      if (p_ == end_ || !Digit(*p_)) return false;
      while (p_ != end_ && Digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      whole = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !Digit(*p_)) return false;
      while (p_ != end_ && Digit(*p_)) ++p_;
    }
    if (whole && negative) {
      json::number_integer_t v = 0;
      auto [q, ec] = std::from_chars(start, p_, v);
      return ec == std::errc{} && q == p_ && r_.number_integer(v);
    }
    if (whole) {
      json::number_unsigned_t v = 0;
      auto [q, ec] = std::from_chars(start, p_, v);
      return ec == std::errc{} && q == p_ && r_.number_unsigned(v);
    }
    double v = 0;
    auto [q, ec] = std::from_chars(start, p_, v);
    return ec == std::errc{} && q == p_ && std::isfinite(v) && r_.number_float(v, text_);
  }

  const char* p_;
  const char* end_;
  AnswerReader& r_;
  std::string text_;
};

std::vector<StoredAnswer> Read(std::string_view answers_json) {
  // Every entry is an object, so the count of "{" bounds the entries.
  const auto bound = static_cast<std::size_t>(std::count(answers_json.begin(), answers_json.end(), '{'));
  {
    AnswerReader reader;
    reader.out.reserve(bound);
    if (QuickScan(answers_json, reader).Run()) return std::move(reader.out);
  }
  AnswerReader reader;
  reader.out.reserve(bound);
  if (!json::sax_parse(answers_json.begin(), answers_json.end(), &reader)) return {};
  return std::move(reader.out);
}

}  // namespace

std::vector<StoredAnswer> ReadStoredAnswers(std::string_view answers_json) {
  std::vector<StoredAnswer> out = Read(answers_json);
  std::sort(out.begin(), out.end(), ById);
  if (std::adjacent_find(out.begin(), out.end(), [](const StoredAnswer& a, const StoredAnswer& b) {
        return a.question_id == b.question_id;
      }) == out.end()) {
    return out;
  }
  // A repeated key (rare): read again keeping the stored order among equal
  // ids, and keep the last entry of each.
  out = Read(answers_json);
  std::stable_sort(out.begin(), out.end(), ById);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i + 1 < out.size() && out[i + 1].question_id == out[i].question_id) continue;
    if (kept != i) out[kept] = std::move(out[i]);
    ++kept;
  }
  out.resize(kept);
  return out;
}

const StoredAnswer* FindStoredAnswer(const std::vector<StoredAnswer>& answers, std::uint64_t question_id) {
  auto it = std::lower_bound(answers.begin(), answers.end(), question_id,
                             [](const StoredAnswer& a, std::uint64_t id) { return a.question_id < id; });
  return it != answers.end() && it->question_id == question_id ? &*it : nullptr;
}

}  // namespace analytics
