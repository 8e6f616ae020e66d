/*
 * Runs the rule-based audit of a bank's questions and merges it with model findings into one
 * response with counts and a health score. LoadForAudit checks access, then loads the bank, its
 * questions and their options in one transaction. RunSystemAudit applies per-type key and option
 * rules, plus weight, LaTeX delimiter and explanation checks, to every question. SummarizeAudit
 * appends the AI findings after the system ones, counts them by severity and scores the bank.
 * QuestionForExplanation and SetQuestionWeight check access on the question's bank before reading
 * or writing. CleanSnippet and CleanFullContent flatten HTML into the one-line text used in
 * findings and prompts.
 */
#include "internal/service/bank/bank_audit_service.h"

#include <re2/re2.h>

#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

#include "internal/database/database.h"
#include "internal/repository/bank/bank_repository.h"
#include "internal/repository/bank/question_repository.h"
#include "internal/service/bank/bank_access.h"
#include "internal/service/errors.h"
#include "internal/service/importing/import_limits.h"
#include "internal/utils/html/entities.h"
#include "internal/utils/html/sanitize.h"
#include "internal/utils/text/text.h"

namespace bank {

namespace repo = repository::bank;

namespace {

// Compiled once and shared by OneLine and TagsRemoved. A "<" with no later ">" is not matched and
// stays in the text.
const RE2& TagPattern() {
  static const RE2 pattern("<[^>]*>");
  return pattern;
}

// Tags as blanks, entities decoded, white space runs as one blank, ends trimmed.
std::string OneLine(std::string_view raw) {
  std::string s(raw);
  // Tags become blanks before entities are decoded, so an encoded &lt;b&gt; survives as literal
  // text instead of being stripped.
  RE2::GlobalReplace(&s, TagPattern(), " ");
  s = html::DecodeEntities(s);
  std::string out;
  bool pending_space = false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    const char32_t cp = text::DecodeUtf8(s, i, len);
    // Leading blanks are dropped because pending_space is set only once out has content, and
    // trailing blanks are never written. For example, " <p>a</p>  b " becomes "a b".
    if (text::IsSpace(cp)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(s, i, len);
    }
    i += len;
  }
  return out;
}

// At most `max` bytes: else the whole characters within max - 3 bytes and "...".
std::string Cut(std::string s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    text::DecodeUtf8(s, i, len);
    // Stops before the character that would pass max - 3 bytes, so a multibyte character is never
    // split. With max 90, at most 87 bytes are kept before the dots.
    if (i + len > max - 3) break;
    i += len;
    end = i;
  }
  return s.substr(0, end) + "...";
}

// Unlike OneLine, tags vanish without a blank and entities stay encoded. This file uses it only
// for the duplicate-option comparison.
std::string TagsRemoved(const std::string& html) {
  std::string s = html;
  RE2::GlobalReplace(&s, TagPattern(), "");
  return s;
}

AuditFinding Rule(const model::Question& q, int number, const std::string& snippet, bool has_explanation,
                  const std::string& issue, const std::string& description, const char* severity,
                  const char* category = "system") {
  AuditFinding f;
  f.question_id = q.id;
  f.question_number = number;
  f.question_type = q.type;
  f.snippet = snippet;
  f.issue_type = issue;
  f.description = description;
  f.source = "system";
  f.severity = severity;
  f.category = category;
  f.has_explanation = has_explanation;
  return f;
}

// Counts non-overlapping occurrences, resuming the search after each match.
std::size_t Count(std::string_view s, std::string_view what) {
  std::size_t n = 0;
  for (auto at = s.find(what); at != std::string_view::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace

// Snippets for findings are cut to 90 bytes; full content for the model is cut to 800.
std::string CleanSnippet(std::string_view text) { return Cut(OneLine(text), 90); }
std::string CleanFullContent(std::string_view text) { return Cut(OneLine(text), 800); }

nlohmann::ordered_json AuditFinding::ToJSON() const {
  nlohmann::ordered_json j;
  j["question_id"] = question_id;
  j["question_number"] = question_number;
  j["question_type"] = question_type;
  j["snippet"] = snippet;
  j["issue_type"] = issue_type;
  j["description"] = description;
  j["source"] = source;
  j["severity"] = severity;
  j["category"] = category;
  j["current_weight"] = current_weight;
  // A zero suggested weight and an empty cognitive level are both left out, so system findings
  // carry neither member.
  if (suggested_weight != 0) j["suggested_weight"] = suggested_weight;
  if (!cognitive_level.empty()) j["cognitive_level"] = cognitive_level;
  j["has_explanation"] = has_explanation;
  return j;
}

nlohmann::ordered_json BankAuditResponse::ToJSON() const {
  nlohmann::ordered_json j;
  j["bank_id"] = bank_id;
  j["bank_title"] = bank_title;
  j["total_questions"] = total_questions;
  j["total_warnings"] = total_warnings;
  j["total_critical"] = total_critical;
  j["total_pedagogy"] = total_pedagogy;
  j["total_ok"] = total_ok;
  j["health_score"] = health_score;
  j["model_used"] = model_used;
  j["findings"] = nlohmann::ordered_json::array();
  for (const auto& f : findings) j["findings"].push_back(f.ToJSON());
  if (!ai_failure.empty()) j["ai_failure"] = ai_failure;
  if (!ai_failure_detail.empty()) j["ai_failure_detail"] = ai_failure_detail;
  return j;
}

std::string UnreadableAiAudit(const std::string& model_code) {
  return "Jawaban model \"" + model_code +
         "\" tidak dapat dibaca sebagai daftar temuan, jadi tidak ada temuan AI. Coba audit ulang atau pilih model "
         "lain.";
}

// Findings come in question order, and each finding's number is the question's 1-based position in
// the list it was given.
std::vector<AuditFinding> RunSystemAudit(const std::vector<model::Question>& questions) {
  std::vector<AuditFinding> out;
  int number = 0;
  for (const auto& q : questions) {
    ++number;
    const std::string snippet = CleanSnippet(q.content);
    const bool has_explanation = !text::Trim(q.explanation).empty();
    auto add = [&](const std::string& issue, const std::string& description, const char* severity,
                   const char* category = "system") {
      out.push_back(Rule(q, number, snippet, has_explanation, issue, description, severity, category));
    };

    if (q.type == "multiple_choice") {
      if (q.options.size() < 2) add("Pilihan Kurang", "Pilihan ganda harus memiliki minimal 2 opsi jawaban.", "danger");
      std::set<std::string> seen;
      bool duplicate = false;
      int correct = 0;
      for (const auto& o : q.options) {
        const std::string cleaned = text::NormalizeForCompare(TagsRemoved(o.option_text));
        // Only the first duplicate is reported. Options whose text is empty after cleaning are
        // never compared, so two blank options do not count as duplicates.
        if (!cleaned.empty() && !seen.insert(cleaned).second && !duplicate) {
          duplicate = true;
          add("Opsi Duplikat", "Terdapat pilihan jawaban dengan isi teks yang identik: \"" + o.option_text + "\".",
              "danger");
        }
        if (o.is_correct) ++correct;
      }
      // No key and more than one key are separate cases, so a question gets at most one of the two
      // findings.
      if (correct == 0) {
        add("Kunci Kosong", "Belum ada opsi yang dipilih sebagai kunci jawaban benar.", "danger");
      } else if (correct >= 2) {
        add("Kunci Ganda", "Soal PG Tunggal memiliki " + std::to_string(correct) + " opsi yang ditandai benar.",
            "danger");
      }
    } else if (q.type == "complex_multiple_choice") {
      bool any = false;
      for (const auto& o : q.options) any = any || o.is_correct;
      if (!any) {
        add("Kunci Kosong", "Belum ada opsi yang dipilih sebagai kunci jawaban pada soal pilihan ganda kompleks.",
            "danger");
      }
    } else if (q.type == "matching") {
      if (q.options.empty()) {
        add("Premis Kosong", "Soal menjodohkan belum memiliki butir pasangan premis/target.", "danger");
      } else {
        bool incomplete = false;
        int complete = 0;
        for (const auto& o : q.options) {
          const bool premise = !text::Trim(o.option_text).empty();
          const bool pair = !text::Trim(o.pair_text).empty();
          // A row is incomplete whenever its right side is empty, with or without a premise. A
          // right side without a premise passes as a distractor but does not count toward the two
          // complete pairs.
          if ((premise && !pair) || (!premise && !pair)) incomplete = true;
          if (premise && pair) ++complete;
        }
        // Incompleteness wins: a question with a missing pair and fewer than two complete ones
        // gets only the incomplete finding.
        if (incomplete) {
          add("Pasangan Tak Lengkap", "Terdapat baris premis yang tidak memiliki target pasangan jawaban kanan.",
              "danger");
        } else if (complete < 2) {
          add("Pasangan Kurang", "Soal menjodohkan minimal harus memiliki 2 pasangan premis dan target yang valid.",
              "danger");
        }
      }
    } else if (q.type == "essay" || q.type == "short_answer") {
      // Only an empty key text: "[]", what the editor stores for a question
      // without key, is a key text like any other.
      if (!has_explanation && text::Trim(q.answer_key).empty()) {
        add("Kunci/Rubrik Kosong", "Kunci jawaban / pedoman penskoran essay belum diisi.", "warning");
      }
    }

    // Checked for every type. Zero and negative weights both report.
    if (q.weight <= 0) {
      add("Bobot Nol", "Bobot nilai bernilai 0 sehingga soal ini tidak akan menghasilkan poin ujian.", "danger");
    }
    // Only the counts must agree, not the order, so content with "\)" before "\(" passes.
    if (Count(q.content, "\\(") != Count(q.content, "\\)") || Count(q.content, "\\[") != Count(q.content, "\\]")) {
      add("Sintaks Rumus Rusak",
          "Terdapat tag rumus LaTeX matematika dengan kurung pembuka/penutup yang tidak simetris.", "warning");
    }
    // Severity info is what SummarizeAudit counts as pedagogy; the category "pedagogic" plays no
    // part in that count.
    if (!has_explanation) {
      add("Tanpa Pembahasan", "Soal belum dilengkapi pembahasan/penjelasan materi untuk sarana review siswa.", "info",
          "pedagogic");
    }
  }
  return out;
}

BankAuditService::BankAuditService(std::shared_ptr<database::DB> db, model::Clock clock)
    : db_(std::move(db)), clock_(std::move(clock)) {}

// A missing bank gives NotFound and a refused caller gives Forbidden. FindBank is used unchecked
// because the access check in the same transaction has just found the bank.
AuditInput BankAuditService::LoadForAudit(const Caller& caller, std::uint64_t bank_id) {
  AuditInput in;
  db_->Tx([&](pqxx::work& tx) {
    const BankReach reach = CheckBankAccess(tx, caller.id, caller.role, bank_id);
    if (reach == BankReach::Missing) throw service::NotFound(kAuditBankMissing);
    if (reach == BankReach::Refused) throw service::Forbidden(kNoBankAccess);
    const auto bank = repo::FindBank(tx, bank_id);
    in.bank_id = bank->id;
    in.bank_title = bank->title;
    in.questions = repo::QuestionsOfBank(tx, bank_id);
    repo::AttachOptions(tx, in.questions);
  });
  return in;
}

BankAuditResponse SummarizeAudit(const AuditInput& in, std::vector<AuditFinding> ai_findings,
                                 const std::string& model_used) {
  BankAuditResponse r;
  r.bank_id = in.bank_id;
  r.bank_title = in.bank_title;
  r.findings = RunSystemAudit(in.questions);
  r.findings.insert(r.findings.end(), std::make_move_iterator(ai_findings.begin()),
                    std::make_move_iterator(ai_findings.end()));
  r.model_used = model_used.empty() ? kRulesEngine : model_used;

  // A question with a finding of any severity, including info, no longer counts as ok.
  std::set<std::uint64_t> flagged;
  for (const auto& f : r.findings) {
    if (f.severity == "warning") ++r.total_warnings;
    if (f.severity == "danger") ++r.total_critical;
    if (f.severity == "info") ++r.total_pedagogy;
    flagged.insert(f.question_id);
  }
  r.total_questions = static_cast<std::int64_t>(in.questions.size());
  r.total_ok = std::max<std::int64_t>(0, r.total_questions - static_cast<std::int64_t>(flagged.size()));
  // The score is the ok share in percent, minus 1.5 per warning and 0.2 per info finding,
  // truncated and clamped to 0..100. Critical findings lower it only through the ok share. For
  // example, 10 questions, 7 ok, 2 warnings and 5 infos give 70 - 3 - 1 = 66. An empty bank keeps
  // the default score.
  if (r.total_questions > 0) {
    const double score = static_cast<double>(r.total_ok) / static_cast<double>(r.total_questions) * 100.0 -
                         (1.5 * static_cast<double>(r.total_warnings) + 0.2 * static_cast<double>(r.total_pedagogy));
    const long truncated = static_cast<long>(std::trunc(score));
    r.health_score = static_cast<int>(std::clamp<long>(truncated, 0, 100));
  }
  return r;
}

// The rules-only audit: no AI findings, so the model name falls back to kRulesEngine.
BankAuditResponse BankAuditService::AuditBank(const Caller& caller, std::uint64_t bank_id) {
  return SummarizeAudit(LoadForAudit(caller, bank_id), {}, "");
}

model::Question BankAuditService::QuestionForExplanation(const Caller& caller, std::uint64_t question_id) {
  return db_->Tx([&](pqxx::work& tx) {
    auto q = repo::FindQuestion(tx, question_id);
    if (!q) throw service::NotFound(kQuestionMissing);
    // Any reach other than Allowed, including a bank that no longer exists, answers Forbidden.
    if (CheckBankAccess(tx, caller.id, caller.role, q->bank_id) != BankReach::Allowed) {
      throw service::Forbidden(kNoBankAccess);
    }
    q->options = repo::OptionsOfQuestion(tx, question_id);
    return *q;
  });
}

// Makes no access check of its own, so the caller must already have checked the question's bank.
// The text is trimmed, cleaned by the import cleaner and trimmed again. The stored text is
// returned so the caller can show what was saved.
std::string BankAuditService::StoreExplanation(std::uint64_t question_id, const std::string& explanation) {
  const std::string clean = text::Trim(importing::CleanText(text::Trim(explanation)));
  db_->Tx([&](pqxx::work& tx) {
    model::Update(tx, model::Question::Table(), question_id, {{"explanation", clean}}, clock_);
  });
  return clean;
}

void BankAuditService::SetQuestionWeight(const Caller& caller, std::uint64_t question_id, double weight) {
  // The negated form also rejects NaN, which a plain weight <= 0 test would let through.
  if (!(weight > 0)) throw service::BadRequest("bobot nilai harus lebih besar dari 0");
  db_->Tx([&](pqxx::work& tx) {
    auto q = repo::FindQuestion(tx, question_id);
    if (!q) throw service::NotFound(kQuestionMissing);
    if (CheckBankAccess(tx, caller.id, caller.role, q->bank_id) != BankReach::Allowed) {
      throw service::Forbidden(kNoBankAccess);
    }
    model::Update(tx, model::Question::Table(), question_id, {{"weight", weight}}, clock_);
  });
}

}  // namespace bank
