/*
 * Builds the prompts sent to a language model for the bank audit and for the explanation of one
 * question, and turns the model's audit reply back into findings. AiAuditPrompt sends at most the
 * first kAiAuditLimit questions as a compact JSON list, each with its id and its 1-based position.
 * ReadAiAudit parses the reply and keeps only the items whose question_id names one of those same
 * sent questions. It then fills each finding's number, type, snippet and weights from the stored
 * question. Both sides number from the same prefix, so a finding's question_number matches the
 * number the model saw.
 */
#include "internal/service/bank/bank_ai_audit.h"

#include <map>
#include <nlohmann/json.hpp>

#include "internal/utils/text/text.h"

namespace bank {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Shared cap for the prompt and the reply. ReadAiAudit rebuilds its id-to-position map from the
// same prefix, so changing this changes both sides.
constexpr std::size_t kAiAuditLimit = 40;

// Unknown type codes fall back to the plain multiple choice label, so every item sent still
// carries a type.
std::string AuditTypeLabel(const std::string& type) {
  static const std::map<std::string, std::string> labels = {
      {"multiple_choice", "Pilihan Ganda (1 Kunci Benar)"},
      {"complex_multiple_choice", "Pilihan Ganda Kompleks (Multi Kunci Benar)"},
      {"true_false", "Benar / Salah"},
      {"agree_disagree", "Setuju / Tidak Setuju"},
      {"short_answer", "Isian Singkat"},
      {"essay", "Esai / Uraian"},
      {"weighted_choice", "Pilihan Ganda Berbobot"},
      {"sorting", "Mengurutkan / Skala"},
      {"matching", "Menjodohkan"},
  };
  auto it = labels.find(type);
  return it == labels.end() ? "Pilihan Ganda" : it->second;
}

struct AiItem {
  std::uint64_t question_id = 0;
  std::string issue_type, description, severity, cognitive_level;
  double suggested_weight = 0;
};

// An absent or null member reads as empty. Any other non-string kind throws, and ReadAiAudit's
// catch turns that into an unreadable reply.
std::string TextMember(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return "";
  if (!it->is_string()) throw std::runtime_error("wrong kind");
  return it->get<std::string>();
}

}  // namespace

ai::Prompt AiAuditPrompt(const std::vector<model::Question>& questions) {
  ojson list = ojson::array();
  const std::size_t n = std::min(questions.size(), kAiAuditLimit);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& q = questions[i];
    ojson item = ojson::object();
    item["id"] = q.id;
    item["number"] = i + 1;
    item["type"] = AuditTypeLabel(q.type);
    item["question"] = CleanFullContent(q.content);
    std::vector<std::string> options, correct;
    for (const auto& o : q.options) {
      // Matching rows with both sides become a pair and a correct answer. A row with only the
      // right side is sent as a distractor. A row with only a premise, or with neither side, is
      // left out.
      if (q.type == "matching") {
        const std::string premise = CleanSnippet(o.option_text), pair = CleanSnippet(o.pair_text);
        if (!premise.empty() && !pair.empty()) {
          options.push_back("[Pasangan]: " + premise + " -> " + pair);
          correct.push_back(premise + " = " + pair);
        } else if (!pair.empty()) {
          options.push_back("[Pengecoh/Distractor Opsi Kanan]: " + pair);
        }
        continue;
      }
      // Every other type lists all options; the options marked correct are repeated in
      // correct_answers.
      options.push_back(CleanSnippet(o.option_text));
      if (o.is_correct) correct.push_back(CleanSnippet(o.option_text));
    }
    // Empty lists are left out rather than sent as empty arrays, so an essay without options has
    // neither member.
    if (!options.empty()) item["options"] = options;
    if (!correct.empty()) item["correct_answers"] = correct;
    item["current_weight"] = q.weight;
    list.push_back(std::move(item));
  }
  ai::Prompt p;
  p.system =
      "Anda adalah Pakar Kurasi Ujian CBT dan Asesmen Pendidikan Indonesia. Analisis butir soal CBT dan kembalikan "
      "temuan dalam format JSON.";
  // The list is dumped compactly, with invalid UTF-8 replaced rather than thrown on, so broken
  // bytes in a question cannot abort the prompt.
  p.user =
      "Sebagai kurator ahli ujian berbasis komputer dan asesmen pendidikan Indonesia, periksa butir-butir soal "
      "berikut (format JSON):\n\n" +
      list.dump(-1, ' ', false, json::error_handler_t::replace) +
      "\n\nPeriksa empat hal:\n"
      "1. Pengecoh lemah: opsi salah yang nilai atau maknanya sama dengan opsi lain, atau tidak masuk akal.\n"
      "2. Kunci jawaban yang mungkin keliru secara keilmuan atau matematis.\n"
      "3. Kalimat soal yang ambigu atau membingungkan.\n"
      "4. Level kognitif (LOTS, MOTS atau HOTS) dan apakah current_weight sesuai dengan level dan tipenya. Bobot "
      "standar: pilihan ganda biasa dan benar/salah 1.0; isian singkat dan mengurutkan 2.0; pilihan ganda kompleks dan "
      "menjodohkan 2.5 sampai 3.0; esai dan soal analisis tingkat tinggi 4.0 sampai 5.0. Bobot yang tidak sesuai "
      "diberi usulan pada suggested_weight; bobot yang sudah sesuai, atau temuan yang bukan tentang bobot, wajib "
      "bernilai suggested_weight 0.\n\n"
      "Catatan: pengecoh sisi kanan tanpa premis adalah bagian sah dari soal menjodohkan, bukan pasangan yang hilang. "
      "Teks yang merujuk gambar, peta atau tabel ditampilkan bersama gambarnya di layar siswa dan tidak terpotong. "
      "Laporkan hanya masalah nyata tentang kebenaran kunci, pengecoh lemah, atau keambiguan.\n\n"
      "Balas HANYA dengan array JSON murni (tanpa markdown) berisi objek: {\"question_id\": angka, \"issue_type\": "
      "salah satu dari \"Pengecoh Lemah\", \"Potensi Kunci Keliru\", \"Pertanyaan Ambigu\", \"Bobot Tidak "
      "Proporsional\", \"description\": \"penjelasan singkat dan spesifik\", \"severity\": \"danger\", \"warning\" "
      "atau \"info\", \"cognitive_level\": \"LOTS\", \"MOTS\" atau \"HOTS\", \"suggested_weight\": angka}. Cantumkan "
      "hanya soal yang bermasalah.";
  p.json = false;
  p.max_tokens = 3000;
  p.temperature = 0.1;
  return p;
}

std::vector<AuditFinding> ReadAiAudit(const std::string& reply, const std::vector<model::Question>& questions,
                                      bool* readable) {
  // readable stays false on every early return. This lets a caller tell an unparsable reply from a
  // parsed list that matched no question.
  if (readable) *readable = false;
  std::string s = text::Trim(reply);
  bool fenced = false;
  // Strips one leading ```json or ``` fence and, only if one was stripped, a trailing ```. For
  // example, "```json\n[]\n```" becomes "\n[]\n", which trims to "[]".
  if (s.rfind("```json", 0) == 0) {
    s.erase(0, 7);
    fenced = true;
  } else if (s.rfind("```", 0) == 0) {
    s.erase(0, 3);
    fenced = true;
  }
  if (fenced && s.size() >= 3 && s.compare(s.size() - 3, 3, "```") == 0) s.resize(s.size() - 3);
  s = text::Trim(s);
  std::vector<AiItem> items;
  try {
    const json list = json::parse(s);
    // Any mismatch discards the whole reply rather than keeping the good items: a non-array top
    // level, a non-object item, a non-unsigned id or a non-number weight.
    if (!list.is_array()) return {};
    for (const auto& o : list) {
      if (!o.is_object()) return {};
      AiItem it;
      if (auto id = o.find("question_id"); id != o.end() && !id->is_null()) {
        // A negative or fractional id rejects the reply. A missing id stays 0 and is dropped below
        // unless a sent question has id 0.
        if (!id->is_number_unsigned()) return {};
        it.question_id = id->get<std::uint64_t>();
      }
      it.issue_type = TextMember(o, "issue_type");
      it.description = TextMember(o, "description");
      it.severity = TextMember(o, "severity");
      it.cognitive_level = TextMember(o, "cognitive_level");
      if (auto w = o.find("suggested_weight"); w != o.end() && !w->is_null()) {
        if (!w->is_number()) return {};
        it.suggested_weight = w->get<double>();
      }
      items.push_back(std::move(it));
    }
  } catch (const std::exception&) {
    return {};
  }
  if (readable) *readable = true;
  std::map<std::uint64_t, std::size_t> sent;
  // emplace keeps the first position when two sent questions share an id.
  for (std::size_t i = 0; i < std::min(questions.size(), kAiAuditLimit); ++i) sent.emplace(questions[i].id, i);
  std::vector<AuditFinding> out;
  for (const auto& it : items) {
    auto at = sent.find(it.question_id);
    // Items about questions that were not sent, or with ids the model made up, are skipped without
    // notice.
    if (at == sent.end()) continue;
    const auto& q = questions[at->second];
    AuditFinding f;
    f.question_id = q.id;
    f.question_number = static_cast<int>(at->second) + 1;
    f.question_type = q.type;
    f.snippet = CleanSnippet(q.content);
    f.issue_type = it.issue_type;
    f.description = it.description;
    f.severity = it.severity;
    f.cognitive_level = it.cognitive_level;
    f.source = "ai";
    // Weight findings, and anything the model rates HOTS, count as pedagogy; all other items count
    // as ai_quality.
    f.category =
        it.issue_type == "Bobot Tidak Proporsional" || it.cognitive_level == "HOTS" ? "pedagogy" : "ai_quality";
    f.current_weight = q.weight;
    // A suggestion equal to the current weight is zeroed, so AuditFinding::ToJSON leaves it out.
    // For example, 2.0 suggested for a weight of 2.0 becomes 0.
    f.suggested_weight = it.suggested_weight > 0 && it.suggested_weight == q.weight ? 0 : it.suggested_weight;
    f.has_explanation = !text::Trim(q.explanation).empty();
    out.push_back(std::move(f));
  }
  return out;
}

// Options are cut to snippets and joined with commas, and the correct ones are listed again as the
// key. The question content goes in as stored, not cleaned.
ai::Prompt QuickExplanationPrompt(const model::Question& q) {
  std::string options, key;
  for (const auto& o : q.options) {
    const std::string s = CleanSnippet(o.option_text);
    if (!options.empty()) options += ", ";
    options += s;
    if (o.is_correct) {
      if (!key.empty()) key += ", ";
      key += s;
    }
  }
  ai::Prompt p;
  p.system = "Anda adalah Guru dan Ahli Materi Pembelajaran. Buat pembahasan soal yang edukatif dan akurat.";
  p.user =
      "Tuliskan PEMBAHASAN dan PENJELASAN SOLUSI yang jelas, runtut, dan mendidik untuk butir soal berikut:\nSoal: " +
      q.content + "\nPilihan: " + options + "\nKunci Benar: " + key +
      "\n\nFormat: Tuliskan langkah logis atau konsep inti mengapa jawaban tersebut benar secara padat dan mudah "
      "dipahami siswa (maksimal 2 paragraf singkat). Gunakan MathJax LaTeX untuk rumus matematika jika ada.";
  p.json = false;
  p.max_tokens = 800;
  p.temperature = 0.3;
  return p;
}

}  // namespace bank
