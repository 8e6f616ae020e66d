/*
 * Builds two Excel workbooks for a schedule: the item-analysis workbook from an AnalysisService
 * result, and the results workbook with a ranking sheet and an answer-matrix sheet.
 * ExportResultsExcel gathers the schedule, the caller's visible sessions, the questions for
 * scoring, the bank titles and the pool questions into a ResultsInput in one database call.
 * WriteResultsWorkbook then parses each session's stored answers once, judges every
 * session-question pair once through Evaluate and a per-question QuestionPlan, and writes both
 * sheets top to bottom. The ranking sheet's right, wrong and partial counts come from
 * exam::CountOutcomes over each session's own question sequence. The matrix cells come from
 * Evaluate.
 */
#include "internal/service/analytics/export_service.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>
#include <set>

#include "internal/database/database.h"
#include "internal/repository/analytics/pool_repository.h"
#include "internal/repository/exam/scoring_repository.h"
#include "internal/repository/schedule/schedule_repository.h"
#include "internal/service/analytics/analysis_service.h"
#include "internal/service/analytics/export_answers.h"
#include "internal/service/analytics/result_service.h"
#include "internal/service/errors.h"
#include "internal/service/exam/exam_records.h"
#include "internal/service/exam/scoring_engine.h"
#include "internal/utils/text/text.h"
#include "internal/utils/xlsx/workbook.h"

namespace analytics {

namespace {

std::string Printf(const char* fmt, double v) {
  char buf[64];
  // Output that does not fit the 64-byte buffer is cut off by snprintf. The formats used here stay
  // far below that.
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// An empty size or color does not leave a value; it sets the matching default flag so the
// workbook's default is used. Fill, align and border are passed on as optionals.
xlsx::StyleSpec Spec(bool bold, std::optional<double> size, std::optional<std::uint32_t> color,
                     std::optional<std::uint32_t> fill, std::optional<xlsx::Align> align, bool vcenter,
                     std::optional<std::uint32_t> border, bool wrap = false) {
  xlsx::StyleSpec s;
  s.bold = bold;
  if (size) {
    s.size = *size;
  } else {
    s.default_size = true;
  }
  if (color) {
    s.color = *color;
  } else {
    s.default_color = true;
  }
  s.fill = fill;
  s.align = align;
  s.vcenter = vcenter;
  s.border = border;
  s.wrap = wrap;
  return s;
}

// Tags removed, four entities decoded, trimmed, cut to 85 bytes with "...".
std::string CleanPreview(const std::string& preview) {
  std::string out;
  out.reserve(preview.size());
  std::size_t i = 0;
  while (i < preview.size()) {
    // Everything from '<' up to the next '>' is dropped, so "<p>a &amp; b</p>" becomes "a &amp; b"
    // before entity decoding turns it into "a & b".
    if (preview[i] == '<') {
      const auto close = preview.find('>', i + 1);
      if (close == std::string::npos) {
        // With no closing '>' the rest of the text is kept as it is, '<' included.
        out.append(preview, i, std::string::npos);  // no tag without its ">"
        break;
      }
      i = close + 1;
      continue;
    }
    out.push_back(preview[i++]);
  }
  // Replaces left to right without overlap; the search resumes just past each match, so a
  // replacement is never scanned again in the same pass.
  auto replace_all = [&](const std::string& from, const std::string& to) {
    std::string r;
    std::size_t pos = 0;
    for (std::size_t f; (f = out.find(from, pos)) != std::string::npos; pos = f + from.size()) {
      r.append(out, pos, f - pos);
      r += to;
    }
    r.append(out, pos, std::string::npos);
    out.swap(r);
  };
  replace_all("&nbsp;", " ");
  replace_all("&amp;", "&");
  replace_all("&lt;", "<");
  replace_all("&gt;", ">");
  out = text::Trim(out);
  // The cut is done by xlsx::CutBytes at 85 bytes, so the result is at most 88 bytes with the
  // dots.
  if (out.size() > 85) return xlsx::CutBytes(out, 85) + "...";
  return out;
}

std::string TypeLabel(const std::string& type) {
  // Compared in lower case; any type not listed is shown upper-cased as given, so "hotspot"
  // becomes "HOTSPOT".
  const std::string t = text::AsciiLower(type);
  if (t == "essay") return "Uraian / Esai";
  if (t == "sorting") return "Mengurutkan";
  if (t == "matching") return "Menjodohkan (JD)";
  if (t == "true_false") return "Benar / Salah (SBK)";
  if (t == "short_answer") return "Isian Singkat";
  if (t == "agree_disagree") return "Setuju / Tidak (SBK)";
  if (t == "multiple_choice") return "Pilihan Ganda (PG)";
  if (t == "weighted_choice") return "Pilihan Berbobot";
  if (t == "complex_multiple_choice") return "PG Kompleks (PGX)";
  return text::AsciiUpper(type);
}

}  // namespace

std::string SanitizeSheetName(const std::string& name) {
  // Made valid UTF-8 first, so that byte replacements and the cut work on well-formed text.
  std::string out = text::ValidUtf8(name);
  for (char& ch : out) {
    const auto b = static_cast<unsigned char>(ch);
    // The seven characters Excel does not allow in sheet names become '_', and control bytes
    // become spaces. The same result is also used in download file names.
    if (ch == '\\' || ch == '/' || ch == '*' || ch == '?' || ch == ':' || ch == '[' || ch == ']') {
      ch = '_';
    } else if (b < 0x20 || b == 0x7F) {
      ch = ' ';
    }
  }
  // Cut to 30 bytes, inside Excel's 31-character limit for sheet names.
  return xlsx::CutBytes(out, 30);
}

ExportService::ExportService(std::shared_ptr<database::DB> db, std::shared_ptr<AnalysisService> analysis,
                             model::Clock clock)
    : db_(std::move(db)), analysis_(std::move(analysis)), clock_(std::move(clock)) {}

Workbook ExportService::ExportItemAnalysisExcel(const Caller& caller, std::uint64_t schedule_id) {
  const std::string title = db_->Run([&](pqxx::transaction_base& tx) {
    // The caller's reach is checked before the title is read; a schedule that passes the check but
    // has no row still throws NotFound.
    RequireSchedule(tx, ResultsReach(tx, caller), schedule_id);
    auto s = repository::schedule::FindSchedule(tx, schedule_id);
    if (!s) throw service::NotFound(kRecordNotFound);
    return s->title;
  });
  // The analysis is generated only after the access check above has passed.
  const ScheduleAnalysisResult r = analysis_->GenerateItemAnalysis(caller, schedule_id);
  return Workbook{WriteItemAnalysisWorkbook(title, r), "ANALISIS_BUTIR_" + SanitizeSheetName(title) + ".xlsx"};
}

std::string WriteItemAnalysisWorkbook(const std::string& title, const ScheduleAnalysisResult& r) {
  using xlsx::Align;
  constexpr std::uint32_t kBody = 0xE2E8F0;
  xlsx::Builder b(xlsx::Kind::kFree, "Analisis Butir Soal");
  // Each style is registered once, and the returned id is reused for every cell that needs it.
  const auto header = b.AddStyle(Spec(true, 10, 0xFFFFFF, 0x0F766E, Align::kCenter, true, 0xCBD5E1, true));
  const auto title_style = b.AddStyle(Spec(true, 14, 0x0F172A, std::nullopt, std::nullopt, false, std::nullopt));
  const auto subtitle = b.AddStyle(Spec(false, 10, 0x475569, std::nullopt, std::nullopt, false, std::nullopt));
  const auto summary = b.AddStyle(Spec(true, 10, 0x0F766E, 0xF0FDFA, std::nullopt, true, 0x99F6E4));
  const auto data = b.AddStyle(Spec(false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, kBody));
  const auto centred = b.AddStyle(Spec(false, std::nullopt, std::nullopt, std::nullopt, Align::kCenter, true, kBody));
  const auto good = b.AddStyle(Spec(true, 9, 0x15803D, 0xDCFCE7, Align::kCenter, true, kBody));
  const auto fair = b.AddStyle(Spec(true, 9, 0x854D0E, 0xFEF9C3, Align::kCenter, true, kBody));
  const auto poor = b.AddStyle(Spec(true, 9, 0xB91C1C, 0xFEE2E2, Align::kCenter, true, kBody));
  const auto key = b.AddStyle(Spec(true, 9, 0x854D0E, 0xFEF08A, Align::kCenter, true, kBody));
  const auto weak = b.AddStyle(Spec(false, 9, 0x9A3412, 0xFFEDD5, Align::kCenter, true, kBody));

  const auto& st = r.stats;
  b.WriteText(0, 0, "ANALISIS BUTIR SOAL & DAYA PEMBEDA PSIKOMETRIK", title_style);
  std::string line2 = "Jadwal Ujian: " + title;
  if (!r.metadata.subject_name.empty()) line2 += " | Mata Pelajaran: " + r.metadata.subject_name;
  b.WriteText(1, 0, line2, subtitle);
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "Peserta Selesai: %lld Siswa | Nilai Rata-rata: %.2f | Skor Maks: %.1f | Skor Min: %.1f",
                static_cast<long long>(st.total_participants), st.avg_score, st.max_score, st.min_score);
  b.WriteText(2, 0, buf, subtitle);
  std::snprintf(buf, sizeof buf,
                "\xF0\x9F\x93\x8A REKAPITULASI: Total Soal: %lld Butir | \xE2\x9C\x85 Diterima Baik: %lld | "
                "\xE2\x9A\xA0\xEF\xB8\x8F Perlu Revisi: %lld | \xE2\x9D\x8C Ditolak/Cacat: %lld | Distribusi: "
                "Mudah (%lld), Sedang (%lld), Sukar (%lld)",
                static_cast<long long>(st.total_questions), static_cast<long long>(st.accepted_count),
                static_cast<long long>(st.revised_count), static_cast<long long>(st.rejected_count),
                static_cast<long long>(st.easy_count), static_cast<long long>(st.medium_count),
                static_cast<long long>(st.hard_count));
  // The summary spans columns 0 to 13, the full width of the 14 header columns below it.
  b.MergeText(3, 0, 3, 13, buf, summary);
  b.SetRowHeight(3, 24);

  const char* const headers[] = {"No",
                                 "Tipe Soal",
                                 "Cuplikan Soal",
                                 "Jml Benar",
                                 "Indeks Kesukaran (P)",
                                 "Kategori Kesukaran",
                                 "Daya Pembeda (D)",
                                 "Kategori Daya Beda",
                                 "Rekomendasi Butir",
                                 "Opsi A (%)",
                                 "Opsi B (%)",
                                 "Opsi C (%)",
                                 "Opsi D (%)",
                                 "Opsi E (%)"};
  const double widths[] = {6, 22, 48, 13, 18, 16, 18, 18, 24, 14, 14, 14, 14, 14};
  // The bound 14 must match the lengths of both headers and widths.
  for (int c = 0; c < 14; ++c) {
    b.WriteText(5, c, headers[c], header);
    b.SetColumnWidth(c, widths[c]);
  }
  b.SetRowHeight(5, 26);

  // Item rows start right under the header row 5; the row counter moves with the item index.
  int row = 6;
  for (std::size_t i = 0; i < r.items.size(); ++i, ++row) {
    const auto& it = r.items[i];
    b.WriteNumber(row, 0, static_cast<double>(i + 1), centred);
    b.WriteText(row, 1, TypeLabel(it.type), data);
    b.WriteText(row, 2, CleanPreview(it.preview), data);
    // Over the sessions that held the question, like P and the option shares;
    // when not every participant had it, the sheet says so.
    std::string correct = std::to_string(it.correct_count) + "/" + std::to_string(it.takers);
    // Example: 18 correct of 25 takers with 30 participants reads "18/25 dari 30 peserta"; when
    // every participant had the question it reads just "18/25".
    if (it.takers != st.total_participants) correct += " dari " + std::to_string(st.total_participants) + " peserta";
    b.WriteText(row, 3, correct, centred);
    b.WriteText(row, 4, Printf("%.2f", it.difficulty_index), centred);
    b.WriteText(row, 5, it.difficulty_label, centred);
    // D of 0.3 or more takes the good style, 0.2 up to 0.3 fair, and anything lower poor; 0.25 is
    // fair. One style covers D, its label and the recommendation.
    const auto disc = it.discrimination_index >= 0.3 ? good : it.discrimination_index >= 0.2 ? fair : poor;
    b.WriteText(row, 6, Printf("%.2f", it.discrimination_index), disc);
    b.WriteText(row, 7, it.discrimination_label, disc);
    b.WriteText(row, 8, it.recommendation, disc);
    if (!it.options.empty()) {
      // Only the first five options get a column; fewer than five are padded with "-".
      for (int k = 0; k < 5; ++k) {
        if (k >= static_cast<int>(it.options.size())) {
          b.WriteText(row, 9 + k, "-", centred);
          continue;
        }
        // The figure the screen shows for the row; a row of a statement,
        // matching or sorting question is no distractor, however few got it right.
        const auto& o = it.options[k];
        const std::string figure = Printf("%.1f%%", o.share);
        if (o.is_correct) {
          b.WriteText(row, 9 + k, figure + " \xF0\x9F\x94\x91", key);
        } else if (!o.answers && it.takers >= 10 && o.share < 5) {
          b.WriteText(row, 9 + k, figure + " \xE2\x9A\xA0\xEF\xB8\x8F", weak);
        } else {
          b.WriteText(row, 9 + k, figure, centred);
        }
      }
    } else if (it.score_distribution) {
      const auto& d = *it.score_distribution;
      b.WriteText(row, 9, "Sempurna: " + std::to_string(d.full_score_count), centred);
      b.WriteText(row, 10, "Parsial: " + std::to_string(d.partial_score_count), centred);
      b.WriteText(row, 11, "Nol: " + std::to_string(d.zero_score_count), centred);
      b.WriteText(row, 12, Printf("Rerata: %.1f", d.average_score), centred);
      b.WriteText(row, 13, Printf("Bobot: %.1f", it.weight), centred);
    } else {
      // With neither options nor a distribution, all five columns read "-".
      for (int k = 0; k < 5; ++k) b.WriteText(row, 9 + k, "-", centred);
    }
    b.SetRowHeight(row, 22);
  }
  return b.Finish();
}

// ---- the results workbook ----

namespace {

// Position 0 gives "A" and 2 gives "C".
std::string Letter(std::size_t pos) { return std::string(1, static_cast<char>('A' + pos)); }

// A present but empty text counts as no answer.
bool Present(const std::optional<std::string>& s) { return s && !s->empty(); }

std::string Norm(const std::string& s) { return text::NormalizeForCompare(s); }

// One option with a pair text is enough to put the whole question in statement form.
bool StatementForm(const model::Question& q) {
  for (const auto& o : q.options) {
    if (!o.pair_text.empty()) return true;
  }
  return false;
}

// Called with normalised text; "b" and "s" are accepted as short forms next to the full words.
bool SaysTrue(const std::string& g) { return g == "benar" || g == "true" || g == "b" || g == "setuju"; }
bool SaysFalse(const std::string& g) { return g == "salah" || g == "false" || g == "s" || g == "tidak setuju"; }

// An option whose text contains "salah" or "tidak" in any case reads as S; any other reads as B.
std::string SingleFormLetter(const model::QuestionOption& o) {
  const std::string t = text::AsciiLower(o.option_text);
  return t.find("salah") != std::string::npos || t.find("tidak") != std::string::npos ? "S" : "B";
}

// What judging a question needs beyond its record, worked out once per
// question rather than once per answer.
struct QuestionPlan {
  bool statement_form = false;
  std::vector<std::string> expected;       // statement form: each option's expected answer, normalised
  std::vector<std::string> option_keys;    // statement form: each option's id as an object key
  std::vector<std::string> short_keys;     // short answer: the accepted answers, normalised, none empty
  std::vector<std::uint64_t> correct_ids;  // complex choice: the correct options' distinct ids, ascending
};

// Built once per question in the workbook, so per-answer judging only looks things up.
QuestionPlan PlanOf(const model::Question& q) {
  QuestionPlan p;
  const std::string& t = q.type;
  if (t == "true_false" || t == "agree_disagree") {
    p.statement_form = StatementForm(q);
    for (const auto& o : q.options) {
      // The expected answer is the normalised pair text. When it is blank, "benar" or "salah"
      // follows the option's is_correct.
      std::string expected = Norm(o.pair_text);
      if (expected.empty()) expected = o.is_correct ? "benar" : "salah";
      p.expected.push_back(std::move(expected));
      // The option id in decimal, the key used to look the option up in the answer's JSON object.
      p.option_keys.push_back(std::to_string(o.id));
    }
  } else if (t == "complex_multiple_choice") {
    for (const auto& o : q.options) {
      if (o.is_correct) p.correct_ids.push_back(o.id);
    }
    // Sorted and deduplicated, so Evaluate can binary_search it and divide by the number of
    // distinct correct ids.
    std::sort(p.correct_ids.begin(), p.correct_ids.end());
    p.correct_ids.erase(std::unique(p.correct_ids.begin(), p.correct_ids.end()), p.correct_ids.end());
  } else if (t == "short_answer") {
    // Parsed without exceptions. Text that is not valid JSON yields a discarded value, which is no
    // array, so the question gets no keys; entries that are not strings or are empty after
    // normalising are skipped.
    auto keys = nlohmann::json::parse(q.answer_key, nullptr, false);
    if (keys.is_array()) {
      for (const auto& k : keys) {
        if (!k.is_string()) continue;
        std::string key = Norm(k.get<std::string>());
        if (!key.empty()) p.short_keys.push_back(std::move(key));
      }
    }
  }
  return p;
}

bool GradedByTeacher(const StoredAnswer& a) { return a.graded_by == exam::kGradedByTeacher; }

template <class Answer>
AnswerEvaluation JudgeTrueFalse(const model::Question& q, const QuestionPlan& plan, const Answer& a, double weight) {
  AnswerEvaluation e{"-", 0, weight};
  // Statement mode applies when the question is in statement form, or when the trimmed answer text
  // starts with '{'. So an object answer is judged statement by statement even if no option has a
  // pair text.
  const bool statement =
      plan.statement_form || (Present(a.essay_answer) && text::Trim(*a.essay_answer).rfind('{', 0) == 0);
  if (!statement) {
    // Single form: no selection, or a selected id that matches no option, leaves "-" and 0.
    if (!a.selected_option_id) return e;
    for (std::size_t i = 0; i < q.options.size(); ++i) {
      if (q.options[i].id != *a.selected_option_id) continue;
      e.text = SingleFormLetter(q.options[i]);
      e.score = q.options[i].is_correct ? weight : 0;
      return e;
    }
    return e;
  }
  nlohmann::json given = nlohmann::json::object();
  if (Present(a.essay_answer)) {
    auto j = nlohmann::json::parse(*a.essay_answer, nullptr, false);
    // Answer text that is not a JSON object is judged as an empty object: every statement is
    // unanswered.
    if (j.is_object()) given = std::move(j);
  }
  // Returning here with no options avoids dividing by zero below.
  if (q.options.empty()) return e;
  std::string pieces;
  int right = 0;
  for (std::size_t i = 0; i < q.options.size(); ++i) {
    const std::string& expected = plan.expected[i];
    std::string g;
    auto it = given.find(plan.option_keys[i]);
    if (it != given.end() && it->is_string()) g = Norm(it->get<std::string>());
    if (i) pieces += ",";
    // Each statement adds B, S or "-" to the cell text, in option order, separated by commas.
    pieces += SaysTrue(g) ? "B" : SaysFalse(g) ? "S" : "-";
    // A match counts when the answer equals the expected text, or when a true-like expectation
    // meets any true word (likewise for false).
    const bool ok = g == expected || ((expected == "benar" || expected == "true") && SaysTrue(g)) ||
                    ((expected == "salah" || expected == "false") && SaysFalse(g));
    if (ok) ++right;
  }
  e.text = pieces;
  // Partial credit in proportion: 3 of 4 statements right at weight 2 gives 1.5.
  e.score = static_cast<double>(right) / static_cast<double>(q.options.size()) * weight;
  return e;
}

}  // namespace

std::map<std::uint64_t, std::string> VoidedPolicies(const std::string& voided_questions) {
  std::map<std::uint64_t, std::string> out;
  // Empty text gives an empty map without parsing. Policies are stored in lower case, and a later
  // entry for the same question replaces an earlier one.
  if (voided_questions.empty()) return out;
  for (const auto& v : exam::ParseVoidedQuestions(voided_questions)) out[v.question_id] = text::AsciiLower(v.policy);
  return out;
}

std::string GetQuestionTypeCode(const std::string& type) {
  // Compared in lower case; multiple_choice and any unlisted type give "PG".
  const std::string t = text::AsciiLower(type);
  if (t == "essay") return "UR";
  if (t == "sorting") return "URUT";
  if (t == "matching") return "JD";
  if (t == "true_false" || t == "agree_disagree") return "BS";
  if (t == "short_answer") return "IS";
  if (t == "weighted_choice") return "PGB";
  if (t == "complex_multiple_choice") return "PGX";
  return "PG";
}

std::string GetMasterQuestionKey(const model::Question& q) {
  // Types are compared exactly here, while GetQuestionTypeCode lower-cases them first.
  const std::string& t = q.type;
  if (t == "essay") return "RUBRIK";
  if (t == "sorting") return "URUT";
  if (t == "matching") return "KUNCI";
  if (t == "short_answer") {
    auto j = nlohmann::json::parse(q.answer_key, nullptr, false);
    // The first accepted answer is shown as stored, not normalised. Invalid JSON, an empty list or
    // a non-string first entry gives "-".
    if (!j.is_array() || j.empty() || !j[0].is_string()) return "-";
    return j[0].get<std::string>();
  }
  if (t == "multiple_choice" || t == "weighted_choice") {
    for (std::size_t i = 0; i < q.options.size(); ++i) {
      // Only the first correct option's letter is shown.
      if (q.options[i].is_correct) return Letter(i);
    }
    return "-";
  }
  if (t == "complex_multiple_choice") {
    std::string out;
    for (std::size_t i = 0; i < q.options.size(); ++i) {
      if (!q.options[i].is_correct) continue;
      if (!out.empty()) out += ",";
      out += Letter(i);
    }
    return out.empty() ? "-" : out;
  }
  if (t == "true_false" || t == "agree_disagree") {
    if (StatementForm(q)) {
      std::string out;
      for (std::size_t i = 0; i < q.options.size(); ++i) {
        const auto& o = q.options[i];
        const std::string p = text::AsciiLower(text::Trim(o.pair_text));
        // A blank pair text falls back to the option's is_correct.
        const bool b = p == "benar" || p == "true" || p == "b" || p == "setuju" || (p.empty() && o.is_correct);
        if (i) out += ",";
        out += b ? "B" : "S";
      }
      return out;
    }
    for (const auto& o : q.options) {
      if (o.is_correct) return SingleFormLetter(o);
    }
    // Single form with no correct option shows "B".
    return "B";
  }
  return "-";
}

namespace {

// The workbook's judgement of one answer; `voided_policy` is the question's
// voiding policy, nullptr when it is not voided.
template <class Answer>
AnswerEvaluation Evaluate(const model::Question& q, const QuestionPlan& plan, const Answer& a,
                          const std::string* voided_policy) {
  const double weight = q.weight;
  auto selected_letter = [&]() -> std::optional<std::string> {
    if (!a.selected_option_id) return std::nullopt;
    for (std::size_t i = 0; i < q.options.size(); ++i) {
      if (q.options[i].id == *a.selected_option_id) return Letter(i);
    }
    // A selected id that matches no option gives "-", not nullopt, so the voided branch then shows
    // "-" rather than the essay text.
    return std::string("-");
  };

  // Voiding, as scoring reads it: an unknown policy voids nothing.
  if (voided_policy != nullptr) {
    const std::string& policy = *voided_policy;
    // Drop gives zero score and zero maximum; the matrix then styles the "[DROP]" cell as wrong,
    // since neither test for right nor partial can hold.
    if (policy == "drop") return {"[DROP]", 0, 0};
    // Bonus, all_valid and an empty policy give full weight whatever was answered. The text shows
    // the chosen letter or, failing that, the essay text; any other policy falls through to normal
    // judging.
    if (policy == "bonus" || policy == "all_valid" || policy.empty()) {
      AnswerEvaluation e{"-", weight, weight};
      if (auto l = selected_letter()) {
        e.text = *l;
      } else if (Present(a.essay_answer)) {
        e.text = *a.essay_answer;
      }
      return e;
    }
  }

  const std::string& t = q.type;
  AnswerEvaluation e{"-", 0, weight};
  if (t == "essay") {
    if (Present(a.essay_answer)) {
      // Long essays are cut to 25 bytes plus "...". The score is the stored one.
      e.text = a.essay_answer->size() > 25 ? xlsx::CutBytes(*a.essay_answer, 25) + "..." : *a.essay_answer;
    }
    e.score = a.score_obtained;
  } else if (t == "matching") {
    if (Present(a.essay_answer)) {
      // Matching shows only "[JD]" with the stored score, and only when answer text exists.
      e.text = "[JD]";
      e.score = a.score_obtained;
    }
  } else if (t == "short_answer") {
    if (Present(a.essay_answer)) {
      e.text = *a.essay_answer;
      e.score = a.score_obtained;
      // A teacher's grade stands over the key match.
      const std::string given = Norm(*a.essay_answer);
      // A normalised answer equal to a normalised key earns full weight even over a lower stored
      // score, unless a teacher graded it.
      if (!GradedByTeacher(a) &&
          std::find(plan.short_keys.begin(), plan.short_keys.end(), given) != plan.short_keys.end())
        e.score = weight;
    }
  } else if (t == "multiple_choice" || t == "weighted_choice") {
    if (a.selected_option_id) {
      for (std::size_t i = 0; i < q.options.size(); ++i) {
        const auto& o = q.options[i];
        if (o.id != *a.selected_option_id) continue;
        e.text = Letter(i);
        // Multiple choice earns the weight only for a correct option; weighted choice earns the
        // chosen option's own score.
        e.score = t == "multiple_choice" ? (o.is_correct ? weight : 0) : o.score;
        break;
      }
    }
  } else if (t == "complex_multiple_choice") {
    if (Present(a.essay_answer)) {
      // Distinct ids chosen.
      std::vector<std::uint64_t> chosen = ReadIdList(*a.essay_answer).value_or(std::vector<std::uint64_t>{});
      std::sort(chosen.begin(), chosen.end());
      chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
      auto is_chosen = [&](std::uint64_t id) { return std::binary_search(chosen.begin(), chosen.end(), id); };
      std::string letters;
      for (std::size_t i = 0; i < q.options.size(); ++i) {
        if (!is_chosen(q.options[i].id)) continue;
        if (!letters.empty()) letters += ",";
        letters += Letter(i);
      }
      if (!letters.empty()) e.text = letters;
      // Any chosen id outside the correct set gives 0. Otherwise the score scales with coverage: 2
      // of 3 correct ids at weight 3 gives 2.
      bool all_correct = !chosen.empty() && !plan.correct_ids.empty();
      for (auto id : chosen) {
        all_correct = all_correct && std::binary_search(plan.correct_ids.begin(), plan.correct_ids.end(), id);
      }
      if (all_correct) {
        e.score = static_cast<double>(chosen.size()) / static_cast<double>(plan.correct_ids.size()) * weight;
      }
    }
  } else if (t == "true_false" || t == "agree_disagree") {
    e = JudgeTrueFalse(q, plan, a, weight);
  } else if (t == "sorting") {
    if (Present(a.essay_answer)) {
      // Letters follow the student's order. Ids that match no option add no letter, but they still
      // count in the length check below.
      if (const auto listed = ReadIdList(*a.essay_answer)) {
        const auto& order = *listed;
        std::string letters;
        for (auto id : order) {
          for (std::size_t i = 0; i < q.options.size(); ++i) {
            if (q.options[i].id != id) continue;
            if (!letters.empty()) letters += ",";
            letters += Letter(i);
          }
        }
        if (!letters.empty()) e.text = letters;
        // Full weight only when the list has exactly the option ids in the stored option order;
        // any difference scores 0.
        bool in_order = order.size() == q.options.size();
        for (std::size_t i = 0; in_order && i < order.size(); ++i) in_order = order[i] == q.options[i].id;
        if (in_order && !order.empty()) e.score = weight;
      }
    }
  }
  return e;
}

}  // namespace

AnswerEvaluation EvaluateStudentQuestionAnswer(const model::Question& q, const exam::AnswerState& a,
                                               const std::map<std::uint64_t, std::string>& voided) {
  auto v = voided.find(q.id);
  // A plan is built on every call here, unlike the workbook, which builds each plan once.
  return Evaluate(q, PlanOf(q), a, v != voided.end() ? &v->second : nullptr);
}

namespace {

std::string FinishedText(const std::optional<model::Time>& t) {
  if (!t) return "-";
  // Shown in local time as day/month/year hour:minute.
  const std::tm tm = model::LocalTm(*t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour,
                tm.tm_min);
  return buf;
}

std::string DurationText(const repository::analytics::ExportSessionRow& s) {
  if (!s.started_at || !s.finished_at) return "-";
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(*s.finished_at - *s.started_at).count();
  // A finish before the start reads as 0. Example: 754 s reads "12m 34s".
  if (secs < 0) secs = 0;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02lldm %02llds", static_cast<long long>(secs / 60),
                static_cast<long long>(secs % 60));
  return buf;
}

// An exam session's status as the results screen names it, in capitals.
std::string StatusText(const std::string& status) {
  if (status == "finished") return "SELESAI";
  if (status == "ongoing") return "MENGERJAKAN";
  if (status == "blocked") return "DIBLOKIR";
  if (status == "not_started") return "BELUM MULAI";
  if (status == "absent") return "TIDAK HADIR";
  return text::AsciiUpper(status);
}

enum class CellMark { kEmpty, kRight, kPartial, kWrong };

// One answer's cell.
struct Judged {
  std::string text = "-";
  CellMark cell = CellMark::kEmpty;
};

}  // namespace

std::string WriteResultsWorkbook(const ResultsInput& in, model::Time now) {
  using xlsx::Align;
  constexpr std::uint32_t kHead = 0xCBD5E1, kBody = 0xE2E8F0;
  const std::nullopt_t none = std::nullopt;
  // Both sheets are written top to bottom, so only one row is held at a time.
  xlsx::Builder b(xlsx::Kind::kFree, "Hasil Ujian", xlsx::RowOrder::kInOrder);
  const auto header = b.AddStyle(Spec(true, 11, 0xFFFFFF, 0x1E293B, Align::kCenter, true, kHead, true));
  const auto title = b.AddStyle(Spec(true, 14, 0x0F172A, none, none, false, none));
  const auto subtitle = b.AddStyle(Spec(false, 10, 0x475569, none, none, false, none));
  const auto data = b.AddStyle(Spec(false, none, none, none, none, true, kBody));
  const auto centred = b.AddStyle(Spec(false, none, none, none, Align::kCenter, true, kBody));
  const auto pass = b.AddStyle(Spec(true, none, 0x15803D, none, Align::kCenter, true, kBody));
  const auto fail = b.AddStyle(Spec(true, none, 0xB91C1C, none, Align::kCenter, true, kBody));
  const auto label = b.AddStyle(Spec(true, 10, 0x1E293B, 0xF1F5F9, none, true, kHead));
  const auto value = b.AddStyle(Spec(false, 10, 0x334155, none, none, true, kHead));
  const auto type_code = b.AddStyle(Spec(true, 9, 0x475569, 0xFEF9C3, Align::kCenter, true, kHead));
  const auto master = b.AddStyle(Spec(true, 10, 0x854D0E, 0xFEF08A, Align::kCenter, true, kHead));
  const auto right = b.AddStyle(Spec(true, 10, 0x15803D, 0xDCFCE7, Align::kCenter, true, kHead));
  const auto partial = b.AddStyle(Spec(true, 10, 0xB45309, 0xFEF3C7, Align::kCenter, true, kHead));
  const auto wrong = b.AddStyle(Spec(true, 10, 0xB91C1C, 0xFEE2E2, Align::kCenter, true, kHead));
  const auto empty = b.AddStyle(Spec(false, 10, 0x94A3B8, 0xF8FAFC, Align::kCenter, true, kHead));

  const auto voided = VoidedPolicies(in.voided_questions);
  const std::size_t n_sessions = in.sessions.size();
  std::vector<std::vector<StoredAnswer>> answers(n_sessions);
  for (std::size_t i = 0; i < n_sessions; ++i) {
    const auto& raw = in.sessions[i].answers;
    // Empty text and "{}" are not parsed; the session keeps an empty answer list.
    if (!raw.empty() && raw != "{}") answers[i] = ReadStoredAnswers(raw);
  }

  // Every answer judged once, for both sheets.
  const std::size_t n_questions = in.questions.size();
  std::vector<QuestionPlan> plans;
  // These point into `voided`, which lives until the function returns.
  std::vector<const std::string*> policies;
  plans.reserve(n_questions);
  for (const auto& q : in.questions) {
    plans.push_back(PlanOf(q));
    auto v = voided.find(q.id);
    policies.push_back(v != voided.end() ? &v->second : nullptr);
  }
  // A flat session-by-question grid; cell (i, k) sits at i * n_questions + k.
  std::vector<Judged> judged(n_sessions * n_questions);
  for (std::size_t i = 0; i < n_sessions; ++i) {
    for (std::size_t k = 0; k < n_questions; ++k) {
      const auto& q = in.questions[k];
      Judged& j = judged[i * n_questions + k];
      const StoredAnswer* a = FindStoredAnswer(answers[i], q.id);
      // A question with no stored answer keeps the default "-" and the empty mark.
      if (a == nullptr) continue;  // "-", empty
      auto e = Evaluate(q, plans[k], *a, policies[k]);
      // A "-" text is empty whatever the score. Full score against a positive maximum is right,
      // any other positive score is partial, and the rest is wrong: weight 4 and score 2 is
      // partial.
      if (e.text == "-") {
        j.cell = CellMark::kEmpty;
      } else if (e.max > 0 && e.score >= e.max) {
        j.cell = CellMark::kRight;
      } else if (e.score > 0) {
        j.cell = CellMark::kPartial;
      } else {
        j.cell = CellMark::kWrong;
      }
      j.text = std::move(e.text);
    }
  }

  // The counts of sheet 1 follow the one rule of every screen: each question
  // of the session's own sequence, judged by the points scoring gives it.
  const exam::VoidedMap voided_items = exam::VoidedByQuestion(exam::ParseVoidedQuestions(in.voided_questions));
  std::vector<exam::OutcomeCounts> counts(n_sessions);
  for (std::size_t i = 0; i < n_sessions; ++i) {
    // Built from the answers already parsed above, so no session's JSON is read a second time.
    exam::AnswerMap held;
    for (const auto& a : answers[i]) {
      exam::AnswerState& e = held[a.question_id];
      e.selected_option_id = a.selected_option_id;
      e.essay_answer = a.essay_answer;
      e.score_obtained = a.score_obtained;
      e.graded_by = a.graded_by;
    }
    counts[i] = exam::CountOutcomes(held, exam::ParseQuestionSequence(in.sessions[i].question_sequence),
                                    in.scored_questions, voided_items);
  }

  // Sheet 1.
  b.WriteText(0, 0, "REKAPITULASI HASIL & PERINGKAT UJIAN", title);
  b.WriteText(1, 0, "Jadwal Ujian: " + in.title, subtitle);
  {
    const std::tm tm = model::LocalTm(now);
    char buf[160];
    // %zu takes the session count as a size_t, with no cast needed.
    std::snprintf(buf, sizeof buf, "KKM: %.1f | Total Peserta: %zu Siswa | Tanggal Cetak: %02d-%02d-%04d %02d:%02d",
                  in.passing_grade, n_sessions, tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour, tm.tm_min);
    b.WriteText(2, 0, buf, subtitle);
  }
  b.WriteText(3, 0, kResultRankRule, subtitle);
  const char* const heads1[] = {
      "No",    "Peringkat", "NIS / Username", "Nama Peserta",  "Kelas / Rombel", "Nilai Akhir",   "Status KKM",
      "Benar", "Salah",     "Sebagian Benar", "Tidak Dijawab", "Status Ujian",   "Waktu Selesai", "Durasi"};
  const double widths1[] = {6, 10, 18, 32, 18, 14, 14, 10, 10, 14, 14, 14, 20, 14};
  for (int c = 0; c < 14; ++c) {
    b.WriteText(4, c, heads1[c], header);
    b.SetColumnWidth(c, widths1[c]);
  }
  b.SetRowHeight(4, 26);
  // Ranks are handed out in the order the sessions arrive; a session with no rank shows "-".
  ResultRanks ranks;
  for (std::size_t i = 0; i < n_sessions; ++i) {
    const auto& s = in.sessions[i];
    const int row = 5 + static_cast<int>(i);
    b.WriteNumber(row, 0, static_cast<double>(i + 1), data);
    if (const auto rank = ranks.Next(s.total_score)) {
      b.WriteNumber(row, 1, static_cast<double>(*rank), data);
    } else {
      b.WriteText(row, 1, "-", data);
    }
    b.WriteText(row, 2, s.has_student ? s.student_code : "-", data);
    b.WriteText(row, 3, s.has_student ? s.student_name : "-", data);
    b.WriteText(row, 4, s.has_student && !s.group_name.empty() ? s.group_name : "-", data);
    if (s.total_score) {
      b.WriteNumber(row, 5, *s.total_score, data);
      // A score equal to the passing grade passes: 75.0 against 75 is LULUS.
      const bool passed = *s.total_score >= in.passing_grade;
      b.WriteText(row, 6, passed ? "LULUS" : "REMEDIAL", passed ? pass : fail);
    } else {
      // A running session has no score yet: no old one beside its current counts.
      b.WriteText(row, 5, "-", data);
      b.WriteText(row, 6, "-", data);
    }
    b.WriteNumber(row, 7, static_cast<double>(counts[i].correct), data);
    b.WriteNumber(row, 8, static_cast<double>(counts[i].wrong), data);
    b.WriteNumber(row, 9, static_cast<double>(counts[i].partial), data);
    b.WriteNumber(row, 10, static_cast<double>(counts[i].unanswered), data);
    b.WriteText(row, 11, StatusText(s.status), data);
    b.WriteText(row, 12, FinishedText(s.finished_at), data);
    b.WriteText(row, 13, DurationText(s), data);
    b.SetRowHeight(row, 20);
  }

  // Sheet 2.
  b.AddSheet("Matriks Jawaban");
  const char* const labels[] = {"Jurusan", "Rombel", "Jadwal", "Banksoal"};
  std::string banks;
  // Bank titles are joined with ", " in the order they were read.
  for (std::size_t i = 0; i < in.bank_titles.size(); ++i) banks += (i ? ", " : "") + in.bank_titles[i];
  const std::string values[] = {"Semua jurusan", "Semua rombel", in.title, banks};
  for (int r = 0; r < 4; ++r) {
    b.WriteText(r, 0, labels[r], label);
    b.WriteText(r, 1, values[r], value);
  }
  // Seven fixed columns come before the questions, so at most kMaxColumns - 7 questions get a
  // column. Questions past that are still judged but not written.
  const int max_q = std::min<int>(static_cast<int>(in.questions.size()), xlsx::kMaxColumns - 7);
  const char* const heads2[] = {"No",          "No Ujian",   "Nama Peserta", "Kelas / Rombel",
                                "Hasil Akhir", "Nilai Maks", "Durasi"};
  const double widths2[] = {6, 18, 32, 18, 12, 12, 14};
  // Type codes sit in row 4, above the question numbers in header row 5.
  for (int k = 0; k < max_q; ++k) b.WriteText(4, 7 + k, GetQuestionTypeCode(in.questions[k].type), type_code);
  b.SetRowHeight(4, 20);
  for (int c = 0; c < 7; ++c) {
    b.WriteText(5, c, heads2[c], header);
    b.SetColumnWidth(c, widths2[c]);
  }
  for (int k = 0; k < max_q; ++k) {
    b.WriteNumber(5, 7 + k, k + 1, header);
    b.SetColumnWidth(7 + k, 10);
  }
  b.SetRowHeight(5, 24);
  // The master label spans the seven fixed columns; each question's key sits in its own column
  // beside it.
  b.MergeText(6, 0, 6, 6, "KUNCI JAWABAN MASTER", master);
  for (int k = 0; k < max_q; ++k) b.WriteText(6, 7 + k, GetMasterQuestionKey(in.questions[k]), master);
  b.SetRowHeight(6, 22);
  for (std::size_t i = 0; i < n_sessions; ++i) {
    const auto& s = in.sessions[i];
    const int row = 7 + static_cast<int>(i);
    b.WriteNumber(row, 0, static_cast<double>(i + 1), centred);
    b.WriteText(row, 1, s.has_student ? s.student_code : "-", centred);
    b.WriteText(row, 2, s.has_student ? s.student_name : "-", data);
    b.WriteText(row, 3, s.has_student && !s.group_name.empty() ? s.group_name : "-", data);
    if (s.total_score) {
      b.WriteNumber(row, 4, *s.total_score, centred);
    } else {
      b.WriteText(row, 4, "-", centred);
    }
    // The same maximum is written for every session; it is set by the scoring scale in
    // ExportResultsExcel.
    b.WriteNumber(row, 5, in.max_point, centred);
    b.WriteText(row, 6, DurationText(s), centred);
    for (int k = 0; k < max_q; ++k) {
      const Judged& j = judged[i * n_questions + static_cast<std::size_t>(k)];
      // Wrong is the starting style, replaced for empty, right and partial cells.
      xlsx::StyleId style = wrong;
      if (j.cell == CellMark::kEmpty) {
        style = empty;
      } else if (j.cell == CellMark::kRight) {
        style = right;
      } else if (j.cell == CellMark::kPartial) {
        style = partial;
      }
      b.WriteText(row, 7 + k, j.text, style);
    }
    b.SetRowHeight(row, 20);
  }
  return b.Finish();
}

Workbook ExportService::ExportResultsExcel(const Caller& caller, std::uint64_t schedule_id) {
  ResultsInput in;
  // Every read runs in this one database call, so all parts of the input come from the same call.
  db_->Run([&](pqxx::transaction_base& tx) {
    const Reach reach = ResultsReach(tx, caller);
    RequireSchedule(tx, reach, schedule_id);
    auto s = repository::schedule::FindSchedule(tx, schedule_id);
    if (!s) throw service::NotFound(kRecordNotFound);
    in.title = s->title;
    in.passing_grade = s->passing_grade;
    in.voided_questions = s->voided_questions;
    // 100 unless the schedule uses IRT scoring with one of the two named scales.
    in.max_point = 100;
    if (exam::IsIrtScoringSystem(s->scoring_system)) {
      const std::string scale = text::AsciiLower(s->irt_scale);
      in.max_point = scale == "utbk_800" ? 800 : scale == "anbk_1000" ? 1000 : 100;
    }
    // Only sessions in the classes the caller may reach are exported.
    in.sessions = repository::analytics::ExportSessions(tx, schedule_id, reach.classes);
    std::vector<std::uint64_t> ids;
    for (const auto& ses : in.sessions) {
      auto seq = exam::ParseQuestionSequence(ses.question_sequence);
      // A session without a question sequence falls back to its answered question ids, so its
      // questions are loaded for scoring too.
      if (seq.empty())
        for (const auto& a : ReadStoredAnswers(ses.answers)) seq.push_back(a.question_id);
      ids.insert(ids.end(), seq.begin(), seq.end());
    }
    // Deduplicated so the scoring query fetches each question once.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    in.scored_questions = repository::exam::QuestionsForScoring(tx, ids);
    // Failed reads of banks and questions leave their list empty.
    try {
      // A failed bank-title read only leaves the Banksoal cell empty; the export goes on.
      in.bank_titles = repository::analytics::LinkedBankTitles(tx, schedule_id);
    } catch (const std::exception&) {
      in.bank_titles.clear();
    }
    try {
      in.questions = repository::analytics::SchedulePoolQuestions(tx, schedule_id);
      // A stable sort by bank, then by id, sets the matrix column order.
      std::stable_sort(in.questions.begin(), in.questions.end(),
                       [](const model::Question& a, const model::Question& b) {
                         return a.bank_id != b.bank_id ? a.bank_id < b.bank_id : a.id < b.id;
                       });
    } catch (const std::exception&) {
      in.questions.clear();
    }
    // Fallback when the pool gave nothing: the first session whose sequence finds at least one
    // question supplies the columns, in that session's order. Ids with no row are skipped.
    if (in.questions.empty()) {
      for (const auto& ses : in.sessions) {
        if (ses.question_sequence.empty() || ses.question_sequence == "[]") continue;
        const auto ids = exam::ParseQuestionSequence(ses.question_sequence);
        if (ids.empty()) continue;
        try {
          auto found = repository::analytics::QuestionsByIDs(tx, ids);
          std::map<std::uint64_t, model::Question> by_id;
          for (auto& q : found) by_id.emplace(q.id, std::move(q));
          for (auto id : ids) {
            auto it = by_id.find(id);
            if (it != by_id.end()) in.questions.push_back(it->second);
          }
        } catch (const std::exception&) {
          // A failed lookup empties the list, and the loop moves on to the next session.
          in.questions.clear();
        }
        if (!in.questions.empty()) break;
      }
    }
  });
  Workbook wb;
  // The clock is read once, for the print time on sheet 1.
  wb.bytes = WriteResultsWorkbook(in, clock_());
  wb.file_name = "HASIL_UJIAN_" + SanitizeSheetName(in.title) + ".xlsx";
  return wb;
}

}  // namespace analytics
