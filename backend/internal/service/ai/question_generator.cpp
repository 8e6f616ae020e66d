/*
 * Builds the prompts sent to a language model for generating questions, writing answer options,
 * writing explanations and producing question variants, and reads the model's answers back into
 * data. GenerationTotal and GenerationPrompt turn a GenerationRequest into one system text: a
 * header chosen by prompt_id, fixed output rules, and a JSON shape with per-type payload lines.
 * The options and explanation prompts first pass the question content through Strip. Variant
 * answers go through CleanAndSanitizeJson and then ReadVariantQuestions, and ReadVariants fills in
 * type, weight and difficulty from the source question. The only shared state is constant tables.
 */
#include "internal/service/ai/question_generator.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "internal/logger/console.h"
#include "internal/utils/text/text.h"

namespace ai {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// Markdown code fence marker; CleanAndSanitizeJson cuts the answer between the first two of these
// when no "```json" fence exists.
constexpr std::string_view kFence = "```";

// Trims before lowercasing so that padded words such as " Easy " still match the exact lists in
// the normalizers.
std::string Lowered(std::string_view s) { return text::AsciiLower(text::Trim(s)); }

// Exact comparison against each listed word; callers lowercase and trim first.
bool In(const std::string& w, std::initializer_list<const char*> words) {
  return std::any_of(words.begin(), words.end(), [&](const char* x) { return w == x; });
}

// Fills placeholders left to right: only the first %d takes n, the first %s takes a, and every
// later %s takes b. For example, "%d soal %s '%s'" with 5, "Benar/Salah", "sulit" gives "5 soal
// Benar/Salah 'sulit'". A second %d and a trailing lone % are copied literally, and ++p skips the
// conversion letter.
std::string Format(const char* fmt, long long n, const std::string& a, const std::string& b = "") {
  std::string out;
  // Placeholders in order: %d, then %s (a), then %s (b).
  bool used_n = false, used_a = false;
  for (const char* p = fmt; *p; ++p) {
    if (p[0] == '%' && p[1] == 'd' && !used_n) {
      out += std::to_string(n);
      used_n = true;
      ++p;
    } else if (p[0] == '%' && p[1] == 's') {
      out += used_a ? b : a;
      used_a = true;
      ++p;
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

// The key of a JSON object member, matched exactly or without letter case.
const json* Member(const json& obj, std::string_view key) {
  // Keeps the first case-insensitive match, but an exact match anywhere wins. With keys "Content"
  // and "content", looking up "content" returns the second one. Callers must pass an object,
  // because it.key() is only valid on object iterators.
  const json* loose = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (it.key() == key) return &it.value();
    if (!loose && text::EqualsAsciiFold(it.key(), key)) loose = &it.value();
  }
  return loose;
}

// A missing or null member leaves out unchanged, so the struct default stays. Any other non-string
// kind throws, and the message names the field and the expected type.
void ReadText(const json& obj, std::string_view key, std::string& out) {
  const json* v = Member(obj, key);
  if (!v || v->is_null()) return;
  if (!v->is_string())
    throw std::runtime_error("json: cannot unmarshal into field " + std::string(key) + " of type string");
  out = v->get<std::string>();
}

// Same rule as ReadText: missing or null keeps the default 0, and a non-number throws. Integers
// are accepted and read as double.
void ReadNumber(const json& obj, std::string_view key, double& out) {
  const json* v = Member(obj, key);
  if (!v || v->is_null()) return;
  if (!v->is_number())
    throw std::runtime_error("json: cannot unmarshal into field " + std::string(key) + " of type float64");
  out = v->get<double>();
}

// Missing or null keeps the default false. Strings such as "true" are not booleans here and throw.
void ReadFlag(const json& obj, std::string_view key, bool& out) {
  const json* v = Member(obj, key);
  if (!v || v->is_null()) return;
  if (!v->is_boolean())
    throw std::runtime_error("json: cannot unmarshal into field " + std::string(key) + " of type bool");
  out = v->get<bool>();
}

// Removes every "<p>" and turns every "</p>" and "<br>" into a line break. Matching is exact, so
// "<P>" or "<br/>" pass through unchanged. Each search restarts from the start, which cannot loop
// because the "\n" replacement never forms a tag.
std::string Strip(std::string_view content) {
  std::string s(content);
  for (std::size_t at; (at = s.find("<p>")) != std::string::npos;) s.erase(at, 3);
  for (const char* tag : {"</p>", "<br>"}) {
    const std::size_t len = std::char_traits<char>::length(tag);
    for (std::size_t at; (at = s.find(tag)) != std::string::npos;) s.replace(at, len, "\n");
  }
  return s;
}

// ---- generation prompt pieces ----

struct Head {
  // Both templates fill placeholders through Format. Because a mixed template has only one %s, the
  // difficulty is passed as Format's first string.
  const char* single;  // %d total, %s label, %s difficulty
  const char* mixed;   // %d total, %s difficulty
};

// prompt_id 1 to 3 select their own header; every other id, including 0, negative values and 99,
// selects the fourth, plain header.
const Head& HeadOf(long long pattern) {
  static const Head kHeads[] = {
      {"Sebagai penulis soal berpengalaman, buatlah %d soal %s berbasis studi kasus dengan tingkat kesulitan '%s'. "
       "Gunakan studi kasus yang autentik, dan setiap soal diawali dengan stimulus atau wacana.",
       "Sebagai tim penyusun soal asesmen nasional yang profesional, buatlah paket soal \"CAMPURAN / MULTI-TIPE\" "
       "berisi %d soal berbasis studi kasus dengan tingkat kesulitan '%s'. Setiap soal diawali dengan stimulus "
       "kontekstual atau studi kasus yang autentik."},
      {"Sebagai penulis soal berpengalaman, ubahlah materi berikut menjadi %d soal %s dengan tingkat kesulitan '%s' "
       "yang menuntut kemampuan analisis.",
       "Sebagai penulis soal profesional, ubahlah materi berikut menjadi paket soal \"CAMPURAN / MULTI-TIPE\" berisi "
       "%d soal dengan tingkat kesulitan '%s' yang menuntut kemampuan analisis dan berpikir kritis (HOTS)."},
      {"Sebagai penulis soal berpengalaman, buatlah %d soal %s tentang materi yang diberikan dengan tingkat kesulitan "
       "'%s'.",
       "Sebagai penulis soal asesmen kompetensi, buatlah paket soal \"CAMPURAN / MULTI-TIPE\" berisi %d soal tentang "
       "materi yang diberikan dengan tingkat kesulitan '%s'."},
      {"Buatlah %d soal %s dengan tingkat kesulitan '%s'.",
       "Buatlah paket soal \"CAMPURAN / MULTI-TIPE\" berisi %d butir dengan tingkat kesulitan '%s'."},
  };
  // Ids are 1-based, so id 1 maps to kHeads[0].
  if (pattern >= 1 && pattern <= 3) return kHeads[pattern - 1];
  return kHeads[3];
}

// The order here is the order in which type keys are listed in generation prompts and in which
// mixed prompts print the payloads.
constexpr const char* kTypeKeys[] = {
    "multiple_choice", "complex_multiple_choice", "true_false", "agree_disagree", "short_answer", "essay", "matching",
    "sorting",         "weighted_choice"};

// Clamps to the range A to Z, so 4 gives "D", and 0 or 30 give "A" or "Z".
std::string Letter(long long n) {
  if (n < 1) n = 1;
  if (n > 26) n = 26;
  return std::string(1, static_cast<char>('A' + n - 1));
}

// The payload lines of one type; mixed requests phrase a few differently.
std::string Payload(std::string_view type, long long n, bool mixed) {
  // n is the option count. In mixed mode multiple_choice names the last label and index, so n=4
  // gives "A sampai D" and "0 sampai 3". Only the option-list types use n. An unknown type returns
  // "", which GenerationPrompt then omits.
  const std::string count = std::to_string(n);
  if (type == "multiple_choice") {
    if (mixed)
      return "  \"options\": [daftar " + count + " teks opsi berlabel A sampai " + Letter(n) +
             "],\n  \"correct_option_index\": indeks opsi yang benar (0 sampai " + std::to_string(n - 1) + ")";
    return "  \"options\": [daftar " + count +
           " teks opsi jawaban],\n  \"correct_option_index\": indeks opsi yang benar (dimulai dari 0)";
  }
  if (type == "complex_multiple_choice")
    return "  \"options\": [daftar " + count +
           " pernyataan],\n  \"correct_options\": [indeks semua opsi yang benar, lebih dari satu]";
  if (type == "true_false")
    return std::string("  \"content\": \"instruksi pengantar\",\n") + "  \"statements\": [" +
           (mixed ? "3 sampai 4 objek" : "misalnya tiga objek") +
           " {\"text\": \"pernyataan\", \"pair\": \"Benar\" atau \"Salah\", \"is_correct\": true/false}]";
  if (type == "agree_disagree")
    return std::string("  \"content\": \"instruksi pengantar\",\n") + "  \"statements\": [" +
           (mixed ? "3 sampai 4 objek" : "misalnya tiga objek") +
           " {\"text\": \"pernyataan sikap\", \"pair\": \"Setuju\" atau \"Tidak Setuju\", \"is_correct\": "
           "true/false}]";
  if (type == "matching")
    return "  \"matching_pairs\": [3 sampai 4 objek {\"left\": \"premis\", \"right\": \"pasangannya\"}],\n"
           "  \"matching_distractors\": [1 sampai 2 teks tanpa pasangan]";
  if (type == "short_answer")
    return "  \"short_answer_key\": \"kunci jawaban singkat; jawaban alternatif dipisahkan koma\"";
  if (type == "essay")
    return "  \"explanation\": \"kunci jawaban lengkap, rubrik penilaian, atau langkah penyelesaian\"";
  if (type == "sorting") return "  \"sorting_items\": [butir-butir yang sudah dalam urutan yang benar]";
  if (type == "weighted_choice")
    return "  \"weighted_options\": [" + (mixed ? std::string("objek") : count + " objek") +
           " {\"text\": \"opsi\", \"score\": skor 1 sampai 10}]";
  return "";
}

}  // namespace

// ---------------------------------------------------------------- readers

std::string SanitizeJsonControlChars(std::string_view s) {
  // A small state machine tracks whether the current byte is inside a JSON string. Bytes outside
  // strings are all copied, since raw line breaks there are valid JSON whitespace.
  std::string out;
  out.reserve(s.size());
  bool in_string = false, escaped = false;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (!in_string) {
      out.push_back(ch);
      if (ch == '"') in_string = true;
      continue;
    }
    // The byte after a backslash is copied verbatim, so an escaped quote such as \" does not end
    // the string.
    if (escaped) {
      out.push_back(ch);
      escaped = false;
    } else if (ch == '\\') {
      out.push_back(ch);
      escaped = true;
    } else if (ch == '"') {
      out.push_back(ch);
      in_string = false;
    } else if (ch == '\t') {
      out += "\\t";
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      // dropped
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// A "```json" fence is preferred and its 7 characters are skipped. If the closing fence is
// missing, the rest of the text is kept.
std::string CleanAndSanitizeJson(std::string_view answer, bool expect_list) {
  std::string s = text::Trim(answer);
  const auto json_fence = s.find("```json");
  if (json_fence != std::string::npos) {
    s = s.substr(json_fence + 7);
    auto end = s.find(kFence);
    if (end != std::string::npos) s = s.substr(0, end);
  } else if (auto first = s.find(kFence); first != std::string::npos) {
    s = s.substr(first + 3);
    auto second = s.find(kFence);
    if (second != std::string::npos) s = s.substr(0, second);
  }
  s = text::Trim(s);
  const char open = expect_list ? '[' : '{', close = expect_list ? ']' : '}';
  const auto a = s.find(open), b = s.rfind(close);
  // Keeps the text from the first opening bracket to the last closing one, dropping chatter around
  // the JSON. If either bracket is missing or they are out of order, the text stays as it is and
  // parsing fails later.
  if (a != std::string::npos && b != std::string::npos && a < b) s = s.substr(a, b - a + 1);
  return SanitizeJsonControlChars(s);
}

// Empty and unrecognised words, including "2" and "medium", give "sedang".
std::string NormalizeDifficultyLevel(std::string_view word) {
  const std::string w = Lowered(word);
  if (In(w, {"1", "low", "easy", "mudah", "gampang"})) return "mudah";
  if (In(w, {"3", "high", "hots", "hard", "sukar", "sulit", "tinggi"})) return "sulit";
  return "sedang";
}

// The log keeps at most kLoggedAnswerBytes of the raw answer. The loop then drops bytes while the
// byte just past the cut is a UTF-8 continuation byte (10xxxxxx), so the cut falls before a
// character's lead byte. The full size is appended when the answer was shortened. The error is
// returned for the caller to throw.
std::runtime_error UnreadableAnswer(const std::string& sentence, std::string_view why, std::string_view raw) {
  std::string logged(raw.substr(0, kLoggedAnswerBytes));
  // Never end the log line inside a character.
  while (logged.size() < raw.size() && !logged.empty() &&
         (static_cast<unsigned char>(raw[logged.size()]) & 0xC0) == 0x80)
    logged.pop_back();
  if (logged.size() < raw.size()) logged += "... (" + std::to_string(raw.size()) + " byte)";
  logger::PrintWarning(sentence + ": " + std::string(why) + "\nJawaban model: " + logged);
  return std::runtime_error(sentence);
}

// Only the listed words are recognised. Any other word gives the fallback, or multiple_choice when
// the fallback is empty.
std::string NormalizeQuestionType(std::string_view word, std::string_view fallback) {
  const std::string w = Lowered(word);
  if (In(w, {"pg", "pilihan_ganda", "single_choice", "multiple_choice"})) return "multiple_choice";
  if (In(w, {"bs", "boolean", "benar_salah", "true_false"})) return "true_false";
  if (In(w, {"match", "matching", "menjodohkan"})) return "matching";
  if (In(w, {"short", "isian", "isian_singkat", "short_answer"})) return "short_answer";
  if (In(w, {"essay", "uraian"})) return "essay";
  if (In(w, {"sorting", "mengurutkan"})) return "sorting";
  if (In(w, {"pg_berbobot", "pilihan_berbobot", "weighted_choice"})) return "weighted_choice";
  if (In(w, {"setuju_tidak", "setuju_tidak_setuju", "agree_disagree"})) return "agree_disagree";
  return fallback.empty() ? "multiple_choice" : std::string(fallback);
}

// multiple_choice and every unknown key share the final label.
std::string TypeLabel(std::string_view type) {
  if (type == "complex_multiple_choice") return "Pilihan Ganda Kompleks";
  if (type == "true_false") return "Benar/Salah";
  if (type == "agree_disagree") return "Setuju/Tidak Setuju";
  if (type == "short_answer") return "Isian Singkat";
  if (type == "essay") return "Uraian/Essay";
  if (type == "matching") return "Menjodohkan";
  if (type == "sorting") return "Mengurutkan";
  if (type == "weighted_choice") return "Pilihan Ganda Berbobot";
  return "Pilihan Ganda";
}

// ordered_json keeps insertion order, so keys come out in this order. option_text and is_correct
// are always written, while text, score, pair_text and pair are written only when non-empty or
// non-zero.
ojson VariantOption::ToJSON() const {
  ojson j = ojson::object();
  j["option_text"] = option_text;
  if (!text.empty()) j["text"] = text;
  j["is_correct"] = is_correct;
  if (score != 0) j["score"] = score;
  if (!pair_text.empty()) j["pair_text"] = pair_text;
  if (!pair.empty()) j["pair"] = pair;
  return j;
}

// The five scalar fields are always written. Options, short_answer_key and variant_note appear
// only when non-empty.
ojson VariantQuestion::ToJSON() const {
  ojson j = ojson::object();
  j["content"] = content;
  j["type"] = type;
  j["weight"] = weight;
  j["explanation"] = explanation;
  j["difficulty_level"] = difficulty_level;
  if (!options.empty()) {
    ojson list = ojson::array();
    for (const auto& o : options) list.push_back(o.ToJSON());
    j["options"] = std::move(list);
  }
  if (!short_answer_key.empty()) j["short_answer_key"] = short_answer_key;
  if (!variant_note.empty()) j["variant_note"] = variant_note;
  return j;
}

// Keys are read through Member, so letter case is ignored and unknown keys are skipped.
// json::parse throws its own exception type on malformed text.
std::vector<VariantQuestion> ReadVariantQuestions(const std::string& json_text) {
  const json list = json::parse(json_text);  // throws on text that is no JSON
  if (!list.is_array()) throw std::runtime_error("json: cannot unmarshal object into a list of questions");
  std::vector<VariantQuestion> out;
  for (const auto& item : list) {
    // A null item keeps its slot as a default question rather than being dropped.
    if (item.is_null()) {
      out.emplace_back();
      continue;
    }
    if (!item.is_object()) throw std::runtime_error("json: cannot unmarshal a list item into a question");
    VariantQuestion q;
    ReadText(item, "content", q.content);
    ReadText(item, "type", q.type);
    ReadNumber(item, "weight", q.weight);
    ReadText(item, "explanation", q.explanation);
    ReadText(item, "difficulty_level", q.difficulty_level);
    ReadText(item, "short_answer_key", q.short_answer_key);
    ReadText(item, "variant_note", q.variant_note);
    if (const json* opts = Member(item, "options"); opts && !opts->is_null()) {
      if (!opts->is_array()) throw std::runtime_error("json: cannot unmarshal into field options of type list");
      // Each option that is null also keeps its slot as a default option. Any non-object, non-null
      // option throws.
      for (const auto& o : *opts) {
        VariantOption v;
        if (o.is_object()) {
          ReadText(o, "option_text", v.option_text);
          ReadText(o, "text", v.text);
          ReadFlag(o, "is_correct", v.is_correct);
          ReadNumber(o, "score", v.score);
          ReadText(o, "pair_text", v.pair_text);
          ReadText(o, "pair", v.pair);
        } else if (!o.is_null()) {
          throw std::runtime_error("json: cannot unmarshal into an option");
        }
        q.options.push_back(std::move(v));
      }
    }
    out.push_back(std::move(q));
  }
  return out;
}

// ---------------------------------------------------------------- generation

long long GenerationTotal(const GenerationRequest& req) {
  // A request is mixed when its type is "mixed" or it has any composition entry. Counts are summed
  // as given, so {multiple_choice: 3, essay: 2} gives 5, while {essay: 0} falls back to
  // question_count.
  const bool mixed = req.question_type == "mixed" || !req.composition.empty();
  if (!mixed) return req.question_count;
  long long sum = 0;
  for (const auto& [type, count] : req.composition) sum += count;
  return sum < 1 ? req.question_count : sum;
}

Prompt GenerationPrompt(const GenerationRequest& req) {
  const bool mixed = req.question_type == "mixed" || !req.composition.empty();
  const long long total = GenerationTotal(req);
  // An option count below 1 defaults to 4 options.
  const long long n = req.option_count < 1 ? 4 : req.option_count;
  // The custom text replaces the header only for id 99 with non-empty text. Id 99 with empty text
  // falls to the plain header.
  const bool custom = req.prompt_id == 99 && !req.custom_prompt.empty();
  std::string sys;
  if (custom) {
    sys = req.custom_prompt;
  } else {
    const Head& head = HeadOf(req.prompt_id);
    if (mixed) {
      sys = Format(head.mixed, total, req.difficulty);
      sys += "\n\nRincian Komposisi Tipe Soal:";
      // std::map iterates in key order, so composition lines are listed alphabetically by type
      // key. Counts of zero or less are left out.
      for (const auto& [type, count] : req.composition) {
        if (count <= 0) continue;
        sys += "\n- " + TypeLabel(type) + " ('" + type + "'): " + std::to_string(count) + " butir";
      }
    } else {
      sys = Format(head.single, total, TypeLabel(req.question_type), req.difficulty);
    }
  }
  // prompt_id 1 never gets the shared-passage sentence. The sentence is appended after a custom
  // prompt as well.
  const bool passage = req.include_passage && req.prompt_id != 1;
  if (passage)
    sys += " Sertakan juga satu wacana/bacaan atau stimulus yang panjang dan relevan untuk seluruh soal tersebut.";

  sys +=
      "\n\nATURAN OUTPUT (WAJIB):\n"
      "- Jawaban harus berupa JSON yang 100% valid.\n"
      "- Teks soal dan opsi ditulis polos, tanpa kalimat pembuka atau penutup apa pun.\n"
      "- Jangan menulis tanda kutip ganda (\") tanpa escape di dalam nilai string; gunakan tanda kutip tunggal atau "
      "tanda kutip miring untuk istilah khusus.\n"
      "- Dalam LaTeX, setiap backslash ditulis ganda (\\\\).\n"
      "- Jangan menulis \\{ atau \\} di dalam string JSON; gunakan \\\\{ dan \\\\} atau kurung kurawal biasa.";

  // With a passage the expected answer is an object wrapping the questions array. The closing text
  // at the end must mirror this choice.
  sys += passage ? "\n\nFORMAT JAWABAN: satu objek JSON\n{\n\"passage_title\": \"judul wacana\",\n\"passage_content\": "
                   "\"isi wacana\",\n\"questions\": [\n"
                 : "\n\nFORMAT JAWABAN: sebuah array JSON berisi objek soal\n[\n";
  sys += "{\n  \"type\": salah satu dari ";
  for (std::size_t i = 0; i < std::size(kTypeKeys); ++i) {
    if (i) sys += ", ";
    sys += std::string("\"") + kTypeKeys[i] + "\"";
  }
  sys +=
      ",\n  \"content\": \"teks pertanyaan\",\n"
      "  \"weight\": bobot berupa angka desimal sesuai bobot pedagogis: 1.0 untuk pilihan ganda, benar/salah dan "
      "setuju/tidak setuju; 2.0 untuk isian singkat dan mengurutkan; 2.5 sampai 3.0 untuk pilihan ganda kompleks dan "
      "menjodohkan; 4.0 sampai 5.0 untuk uraian dan soal HOTS";
  if (req.include_explanation)
    sys += ",\n  \"explanation\": \"alasan jawaban benar, paling banyak dua kalimat singkat\"";
  // Mixed prompts describe the payload of every type key, not just the types named in the
  // composition.
  if (mixed) {
    sys += "\n  ... ditambah isian sesuai tipe soalnya:";
    for (const char* type : kTypeKeys) sys += "\n  Untuk \"" + std::string(type) + "\":\n" + Payload(type, n, true);
  } else {
    const std::string payload = Payload(req.question_type, n, false);
    if (!payload.empty()) sys += ",\n" + payload;
  }
  // Closes the item, the array, and, with a passage, the outer object.
  sys += passage ? "\n}\n]\n}" : "\n}\n]";

  Prompt p;
  p.system = std::move(sys);
  p.user = "Topik/Materi: " + req.topic;
  p.json = false;
  // 220 tokens per question, clamped to 4096..8192: 10 questions give 2200, raised to 4096; 30
  // give 6600; 50 give 11000, cut to 8192.
  p.max_tokens = static_cast<int>(std::clamp<long long>(total * 220, 4096, 8192));
  p.temperature = 1.0;
  return p;
}

// ---------------------------------------------------------------- the editor

Prompt OptionsPrompt(std::string_view content, std::string type) {
  // The type is taken by value so the empty case can default in place. Unknown types fall to the
  // final, single-correct shape.
  if (type.empty()) type = "multiple_choice";
  std::string shape;
  if (type == "sorting") {
    shape =
        "Buat 5 butir yang SUDAH dalam urutan yang benar.\nContoh:\n[{\"text\": \"Langkah 1\"}, {\"text\": \"Langkah "
        "2\"}, {\"text\": \"Langkah 3\"}, {\"text\": \"Langkah 4\"}, {\"text\": \"Langkah 5\"}]";
  } else if (type == "matching") {
    shape =
        "Buat 5 pasangan premis dan jawabannya.\nContoh:\n[{\"text\": \"Premis 1\", \"pair\": \"Pasangan 1\"}, "
        "{\"text\": \"Premis 2\", \"pair\": \"Pasangan 2\"}]";
  } else if (type == "true_false") {
    shape =
        "Buat 3 sampai 4 pernyataan, masing-masing berkunci \"Benar\" (is_correct true) atau \"Salah\" (is_correct "
        "false).\nContoh:\n[{\"text\": \"Pernyataan 1\", \"pair\": \"Benar\", \"is_correct\": true}, {\"text\": "
        "\"Pernyataan 2\", \"pair\": \"Salah\", \"is_correct\": false}]";
  } else if (type == "agree_disagree") {
    shape =
        "Buat 3 sampai 4 pernyataan sikap, masing-masing berkunci \"Setuju\" (is_correct true) atau \"Tidak Setuju\" "
        "(is_correct false).\nContoh:\n[{\"text\": \"Pernyataan 1\", \"pair\": \"Setuju\", \"is_correct\": true}, "
        "{\"text\": \"Pernyataan 2\", \"pair\": \"Tidak Setuju\", \"is_correct\": false}]";
  } else if (type == "weighted_choice") {
    shape =
        "Buat 5 opsi, masing-masing dengan skor 1 sampai 10.\nContoh:\n[{\"text\": \"Opsi A\", \"score\": 10}, "
        "{\"text\": \"Opsi B\", \"score\": 8}, {\"text\": \"Opsi C\", \"score\": 6}, {\"text\": \"Opsi D\", \"score\": "
        "4}, {\"text\": \"Opsi E\", \"score\": 2}]";
  } else if (type == "complex_multiple_choice") {
    shape =
        "Buat 5 opsi A sampai E dengan LEBIH DARI SATU jawaban benar (misalnya 2 atau 3).\nContoh:\n[{\"text\": "
        "\"Opsi A\", \"is_correct\": true}, {\"text\": \"Opsi B\", \"is_correct\": false}, {\"text\": \"Opsi C\", "
        "\"is_correct\": true}, {\"text\": \"Opsi D\", \"is_correct\": false}, {\"text\": \"Opsi E\", \"is_correct\": "
        "false}]";
  } else {
    shape =
        "Buat 5 opsi A sampai E dengan TEPAT SATU jawaban benar dan 4 pengecoh yang masuk akal.\nContoh:\n[{\"text\": "
        "\"Opsi A\", \"is_correct\": true}, {\"text\": \"Opsi B\", \"is_correct\": false}, {\"text\": \"Opsi C\", "
        "\"is_correct\": false}, {\"text\": \"Opsi D\", \"is_correct\": false}, {\"text\": \"Opsi E\", "
        "\"is_correct\": false}]";
  }
  Prompt p;
  p.system = "Anda adalah guru ahli yang menulis soal ujian berbasis komputer (CBT). " + shape +
             "\n\nBalas HANYA dengan JSON persis dalam struktur di atas, tanpa teks lain.";
  // Content is passed through Strip, but options and other fields are not.
  p.user = "Buatkan opsi jawaban untuk soal berikut:\n\n" + Strip(content);
  p.json = true;
  p.max_tokens = 2048;
  p.temperature = 0.7;
  return p;
}

// Every fence marker anywhere in the text is removed, not only a surrounding pair. There is no
// bracket cut and no control-character escaping here.
json ReadOptions(std::string_view answer) {
  std::string s(answer);
  for (std::size_t at; (at = s.find("```json")) != std::string::npos;) s.erase(at, 7);
  for (std::size_t at; (at = s.find("```")) != std::string::npos;) s.erase(at, 3);
  s = text::Trim(s);
  // Parsing with exceptions off yields a discarded value on failure. The error message then
  // carries the whole cleaned text.
  json v = json::parse(s, nullptr, false);
  if (v.is_discarded()) throw std::runtime_error("AI returned invalid JSON: " + s);
  return v;
}

// The options and answer-key sections are added only when non-empty, and are inserted without
// passing through Strip.
Prompt ExplanationPrompt(std::string_view content, std::string_view options, std::string_view answer_key) {
  std::string user = "Berikan pembahasan untuk soal berikut:\n\n**Soal:**\n" + Strip(content);
  if (!options.empty()) user += "\n\n**Pilihan Jawaban:**\n" + std::string(options);
  if (!answer_key.empty()) user += "\n\n**Kunci Jawaban:** " + std::string(answer_key);
  Prompt p;
  p.system =
      "Anda adalah guru ahli yang menulis pembahasan dan langkah penyelesaian soal. Tulis pembahasan yang rinci, "
      "terstruktur, mendidik, dan mudah dipahami siswa. Untuk soal hitungan atau logika, jelaskan langkah demi "
      "langkah. Tulis HANYA pembahasannya, dalam HTML (elemen p, b, i, ol, ul, li), dan akhiri dengan kesimpulan yang "
      "mengarah ke jawaban yang benar. Tulis rumus dalam LaTeX di antara \\\\( dan \\\\) untuk rumus dalam baris atau "
      "\\\\[ dan \\\\] untuk rumus blok, dengan backslash yang di-escape.";
  p.user = std::move(user);
  p.json = false;
  p.max_tokens = 3072;
  p.temperature = 0.5;
  return p;
}

// ---------------------------------------------------------------- variants

int VariantCount(long long requested) {
  // Zero or negative counts give 2, 1 stays 1, and anything above 3 is cut to 3.
  if (requested <= 0) return 2;
  return static_cast<int>(std::min<long long>(requested, 3));
}

// The count is used as given, so callers limit it through VariantCount.
Prompt VariantPrompt(const VariantSource& s, int count, std::string_view instruction) {
  std::string options_block;
  if (!s.options.empty()) {
    options_block = "\nOpsi Jawaban Soal Acuan:\n";
    for (std::size_t i = 0; i < s.options.size(); ++i) {
      const auto& o = s.options[i];
      if (i) options_block += "\n";
      // Options are numbered from 1, for example "  1. 'x' -> Pasangan: 'y' [KUNCI BENAR]".
      options_block += "  " + std::to_string(i + 1) + ". '" + o.text + "'";
      if (!o.pair.empty()) options_block += " -> Pasangan: '" + o.pair + "'";
      if (o.correct) options_block += " [KUNCI BENAR]";
    }
  }
  std::string passage_block;
  if (!s.passage.empty()) passage_block = "\nWacana/Bacaan Pendukung:\n" + s.passage + "\n";
  char weight[64];
  // The weight is printed with two decimals, so 1 becomes "1.00".
  std::snprintf(weight, sizeof weight, "%.2f", s.weight);
  std::string user = "Buatkan " + std::to_string(count) + " butir VARIAN SOAL SETARA dari soal acuan berikut:\n";
  user += "Tipe Soal: " + s.type + "\n";
  user += "Tingkat Kesulitan: " + s.difficulty + "\n";
  user += std::string("Bobot Nilai: ") + weight + "\n";
  user += passage_block;
  user += "Teks Pertanyaan Acuan:\n" + s.content + "\n";
  user += options_block + "\n";
  user += "Penjelasan/Kunci Acuan:\n" + s.explanation + "\n";
  // The instruction section is always present, even when the instruction is empty.
  user += "Instruksi Tambahan Guru:\n" + std::string(instruction) + "\n\n";
  user += "Jawab sekarang dalam bentuk daftar JSON yang diminta.";

  Prompt p;
  p.system =
      "Anda adalah pakar asesmen pendidikan yang menulis varian soal isomorfik (setara) dari satu soal acuan.\n"
      "Aturan:\n"
      "1. Pertahankan indikator kompetensi yang sama dan level kognitif Bloom yang sama (C1 sampai C6).\n"
      "2. Untuk matematika dan sains, ubah angka secara konsisten lalu hitung ulang kunci dan pengecohnya (jangan ada "
      "pecahan yang mustahil).\n"
      "3. Untuk bahasa, IPS, humaniora dan agama, ubah kasus, nama, tempat atau kalimat stimulus tanpa mengubah inti "
      "yang diuji.\n"
      "4. Struktur opsi per tipe: multiple_choice tepat satu is_correct true; complex_multiple_choice dua atau lebih "
      "is_correct true; true_false dan agree_disagree dengan kunci ditandai; matching dengan option_text sebagai "
      "premis dan pair_text sebagai pasangannya; sorting dengan opsi dalam urutan yang benar; short_answer dengan "
      "short_answer_key; essay dengan explanation sebagai rubrik penilaian; weighted_choice dengan skor bertingkat.\n"
      "5. Rumus ditulis dalam LaTeX di antara \\( dan \\) untuk dalam baris atau \\[ dan \\] untuk blok.\n"
      "6. Jika soal acuan berbahasa Arab, gunakan tata bahasa dan harakat yang benar.\n"
      "7. Keluarkan HANYA daftar JSON murni tanpa markdown, seperti contoh berikut:\n"
      "[{\"content\": \"teks soal\", \"type\": \"multiple_choice\", \"weight\": 1, \"difficulty_level\": \"sedang\", "
      "\"explanation\": \"pembahasan\", \"variant_note\": \"yang diubah dari soal acuan\", \"short_answer_key\": \"\", "
      "\"options\": [{\"option_text\": \"A\", \"is_correct\": true, \"score\": 0, \"pair_text\": \"\"}, "
      "{\"option_text\": \"B\", \"is_correct\": false, \"score\": 0, \"pair_text\": \"\"}, {\"option_text\": \"C\", "
      "\"is_correct\": false, \"score\": 0, \"pair_text\": \"\"}, {\"option_text\": \"D\", \"is_correct\": false, "
      "\"score\": 0, \"pair_text\": \"\"}, {\"option_text\": \"E\", \"is_correct\": false, \"score\": 0, "
      "\"pair_text\": \"\"}]}]";
  p.user = std::move(user);
  p.json = false;
  p.max_tokens = 4096;
  p.temperature = 0.7;
  return p;
}

std::vector<VariantQuestion> ReadVariants(const std::string& answer, const VariantSource& source) {
  std::vector<VariantQuestion> items;
  try {
    // Any failure in cleaning or reading is rethrown with the full raw answer appended, unlike
    // UnreadableAnswer, which shortens it.
    items = ReadVariantQuestions(CleanAndSanitizeJson(answer, true));
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("gagal memproses output JSON AI: ") + e.what() + "\nRaw: " + answer);
  }
  for (auto& q : items) {
    // Unknown type words take the source's type as fallback.
    q.type = NormalizeQuestionType(q.type, source.type);
    // A missing weight stays 0, so it is replaced by the source weight, as is any negative weight.
    if (q.weight <= 0) q.weight = source.weight;
    // An empty difficulty copies the source's value unchanged, while a model-given word is
    // normalised to mudah, sedang or sulit.
    q.difficulty_level = q.difficulty_level.empty() ? source.difficulty : NormalizeDifficultyLevel(q.difficulty_level);
  }
  return items;
}

}  // namespace ai
