/*
 * Computes per-schedule exam statistics from the database, turns them into prompts for a language
 * model, and reads the model's replies into a class diagnostic report or a list of remedial
 * questions. A report goes through LoadDiagnostic, which checks access and gathers stats in one
 * transaction. The caller then uses CachedReport or DiagnosticPrompt, followed by ReadDiagnostic
 * and StoreDiagnostic to cache the model's text. Counts and teacher data in a returned report
 * always come from the live input, never from the cache. CreateRemedialExam validates edited
 * remedial items, then writes a bank, its questions and options, a remedial schedule and its
 * failing students in one transaction.
 */
#include "internal/service/ai/exam_diagnostic_service.h"

#include <cstdio>
#include <pqxx/pqxx>
#include <set>

#include "internal/database/database.h"
#include "internal/model/write.h"
#include "internal/repository/ai/diagnostic_repository.h"
#include "internal/repository/analytics/grading_repository.h"
#include "internal/repository/analytics/remedial_repository.h"
#include "internal/repository/bank/question_repository.h"
#include "internal/repository/schedule/schedule_repository.h"
#include "internal/service/analytics/remedial_service.h"
#include "internal/service/errors.h"
#include "internal/service/importing/import_limits.h"
#include "internal/utils/html/sanitize.h"
#include "internal/utils/text/text.h"

namespace ai {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
namespace diag = repository::diagnostic;

namespace {

// StatsIn raises this as Unprocessable when nobody has finished, before anything is divided by the
// finished count.
constexpr const char* kNoFinished = "belum ada peserta yang menyelesaikan ujian";

// fmt must consume exactly one double. snprintf truncates the output to 63 bytes.
std::string Fixed(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// Rethrows the failure being handled with `prefix` before its text, of the
// same kind: a refusal stays a refusal, a database that is away stays that.
[[noreturn]] void RethrowWith(const std::string& prefix) {
  // Must only be called while an exception is being handled: the bare throw rethrows the current
  // exception, and with none active the program terminates.
  try {
    throw;
  } catch (const service::Error& e) {
    throw service::Error(e.kind(), prefix + e.what(), e.data());
  } catch (const std::exception& e) {
    // Database-unavailable errors are rethrown untouched so their kind is not lost to a plain
    // runtime_error.
    if (database::IsUnavailable(e)) throw;
    throw std::runtime_error(prefix + e.what());
  }
}

// Model text as it may be stored and shown.
std::string Clean(const std::string& s) { return text::Trim(importing::CleanText(s)); }

// The first bytes of a text, never cutting a character.
std::string Head(const std::string& s, std::size_t bytes) {
  if (s.size() <= bytes) return s;
  std::size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

// A missing or null field gives nullopt rather than an empty list, so ToJSON can write null for an
// absent list. Each entry is cleaned before it is kept.
std::optional<std::vector<std::string>> TextList(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) throw std::runtime_error(std::string("json: cannot unmarshal into field ") + key);
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (!v.is_string()) throw std::runtime_error(std::string("json: cannot unmarshal into field ") + key);
    out.push_back(Clean(v.get<std::string>()));
  }
  return out;
}

// The model's part of a report: the summary and the four lists.
DiagnosticReport ReadReportText(const std::string& text) {
  // Expects bare JSON text. Parse errors propagate: CachedReport swallows them, while
  // ReadDiagnostic wraps them as an unreadable reply.
  const json j = json::parse(text);
  if (!j.is_object()) throw std::runtime_error("json: cannot unmarshal into a diagnostic report");
  DiagnosticReport r;
  if (auto it = j.find("executive_summary"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) throw std::runtime_error("json: cannot unmarshal into field executive_summary");
    r.executive_summary = Clean(it->get<std::string>());
  }
  r.mastered_topics = TextList(j, "mastered_topics");
  r.weak_topics = TextList(j, "weak_topics");
  r.common_mistakes = TextList(j, "common_mistakes");
  r.actionable_advice = TextList(j, "actionable_advice");
  return r;
}

void Reach(pqxx::transaction_base& tx, const analytics::Caller& caller, std::uint64_t schedule_id) {
  // Roles that see every schedule skip the check. Everyone else must be allowed to grade this
  // schedule or gets Forbidden.
  if (analytics::SeesEverySchedule(caller.role)) return;
  if (!repository::analytics::MayGrade(tx, schedule_id, caller.id))
    throw service::Forbidden("Anda tidak memiliki akses ke jadwal ini.");
}

ScheduleStats StatsIn(pqxx::transaction_base& tx, std::uint64_t schedule_id, double passing_grade) {
  ScheduleStats s;
  const auto fig = diag::FinishedFigures(tx, schedule_id, passing_grade);
  if (fig.finished == 0) throw service::Unprocessable(kNoFinished);
  s.finished = fig.finished;
  s.passed = fig.passed;
  // finished is nonzero here because of the check above, so the average is a real division.
  s.average = fig.sum / static_cast<double>(fig.finished);
  s.highest = fig.highest;
  s.lowest = fig.lowest < 999999 ? fig.lowest : 0;
  const auto correct = diag::CorrectCounts(tx, schedule_id);
  for (auto& q : diag::PoolQuestions(tx, schedule_id)) {
    QuestionItemStat it;
    it.question_id = q.id;
    it.type = std::move(q.type);
    it.preview = std::move(q.content);
    auto c = correct.find(q.id);
    it.correct_count = c == correct.end() ? 0 : c->second;
    // The index is the share of finished students who answered correctly. 6 of 20 gives 0.3, which
    // is labelled Sedang, since only values below 0.3 are Sukar and only values above 0.7 are
    // Mudah. A question with no correct-count row gets 0 and lands in Sukar.
    it.difficulty_index = static_cast<double>(it.correct_count) / static_cast<double>(fig.finished);
    it.difficulty_label = it.difficulty_index < 0.3 ? "Sukar" : it.difficulty_index > 0.7 ? "Mudah" : "Sedang";
    s.items.push_back(std::move(it));
  }
  return s;
}

}  // namespace

ojson DiagnosticReport::ToJSON() const {
  ojson j = ojson::object();
  // Teacher and subject fields are omitted when empty, while absent topic lists are still written,
  // as null.
  if (!teacher_name.empty()) j["teacher_name"] = teacher_name;
  if (!teacher_nip.empty()) j["teacher_nip"] = teacher_nip;
  if (!subject_name.empty()) j["subject_name"] = subject_name;
  j["executive_summary"] = executive_summary;
  j["passing_rate"] = passing_rate;
  j["total_students"] = total_students;
  j["passed_students"] = passed_students;
  j["failed_students"] = failed_students;
  j["average_score"] = average_score;
  auto list = [](const std::optional<std::vector<std::string>>& v) { return v ? ojson(*v) : ojson(nullptr); };
  j["mastered_topics"] = list(mastered_topics);
  j["weak_topics"] = list(weak_topics);
  j["common_mistakes"] = list(common_mistakes);
  j["actionable_advice"] = list(actionable_advice);
  return j;
}

int RemedialCount(long long requested) {
  // Zero or negative requests default to 5 and larger ones are capped at 15: 0 gives 5, 8 gives 8,
  // 40 gives 15.
  if (requested <= 0) return 5;
  return static_cast<int>(std::min<long long>(requested, 15));
}

// Returns an empty string when the item passes, otherwise the first failing rule's message. Only
// options with non-blank option_text or text count as rows, and correct flags and pairs are
// counted only on those rows. Types not listed below need nothing beyond content.
std::string CheckRemedialItem(const VariantQuestion& q) {
  if (text::Trim(q.content).empty()) return "pertanyaan kosong";
  const std::string type = NormalizeQuestionType(q.type, "multiple_choice");
  auto filled = [](const VariantOption& o) {
    return !text::Trim(o.option_text).empty() || !text::Trim(o.text).empty();
  };
  std::size_t rows = 0, correct = 0, pairs = 0;
  for (const auto& o : q.options) {
    if (!filled(o)) continue;
    ++rows;
    if (o.is_correct) ++correct;
    if (!text::Trim(o.pair_text).empty() || !text::Trim(o.pair).empty()) ++pairs;
  }
  if ((type == "multiple_choice" || type == "complex_multiple_choice" || type == "weighted_choice") && rows < 2)
    return "isi sedikitnya dua pilihan jawaban";
  // Three filled rows with two marked correct fail as multiple_choice but pass as
  // complex_multiple_choice.
  if (type == "multiple_choice" && correct != 1) return "pilihan ganda harus memiliki tepat satu jawaban benar";
  if (type == "complex_multiple_choice" && correct < 1) return "tandai sedikitnya satu jawaban benar";
  if ((type == "true_false" || type == "agree_disagree") && rows < 1) return "isi sedikitnya satu pernyataan";
  if (type == "sorting" && rows < 2) return "isi sedikitnya dua butir untuk diurutkan";
  if (type == "matching" && pairs < 1) return "isi sedikitnya satu pasangan";
  // The rule checks the trimmed raw key; CreateRemedialExam later splits it on commas.
  if (type == "short_answer" && text::Trim(q.short_answer_key).empty()) return "kunci jawaban isian singkat kosong";
  return "";
}

ExamDiagnosticService::ExamDiagnosticService(std::shared_ptr<database::DB> db, model::Clock clock)
    : db_(std::move(db)), clock_(std::move(clock)) {}

ScheduleStats ExamDiagnosticService::Stats(std::uint64_t schedule_id) {
  // Unlike LoadDiagnostic, this neither checks access nor fails on a missing schedule; it falls
  // back to a passing grade of 0.
  return db_->Tx([&](pqxx::work& tx) {
    auto head = diag::FindScheduleHead(tx, schedule_id);
    return StatsIn(tx, schedule_id, head ? head->passing_grade : 0);
  });
}

DiagnosticInput ExamDiagnosticService::LoadDiagnostic(const analytics::Caller& caller, std::uint64_t schedule_id) {
  return db_->Tx([&](pqxx::work& tx) {
    auto head = diag::FindScheduleHead(tx, schedule_id);
    // The head lookup comes before Reach, so a missing schedule reports not-found rather than
    // Forbidden.
    if (!head) throw std::runtime_error("jadwal ujian tidak ditemukan: record not found");
    Reach(tx, caller, schedule_id);
    DiagnosticInput in;
    in.schedule_id = schedule_id;
    in.title = head->title;
    in.subject_name = head->subject_name;
    in.teacher_name = head->teacher_name;
    in.teacher_nip = head->teacher_nip;
    in.passing_grade = head->passing_grade;
    in.cached = head->diagnostic_report;
    try {
      in.stats = StatsIn(tx, schedule_id, head->passing_grade);
    } catch (const std::exception&) {
      // Stats failures, including the Unprocessable for no finishers, keep their kind and gain
      // this prefix.
      RethrowWith("gagal menganalisis data butir soal: ");
    }
    return in;
  });
}

namespace {

// Overwrites teacher data and counts from the live input, so cached text never supplies them. For
// example, 20 finished with 14 passed gives 6 failed and a rate of 70. The division relies on
// StatsIn having rejected zero finishers.
DiagnosticReport WithLiveFigures(DiagnosticReport r, const DiagnosticInput& in) {
  r.teacher_name = in.teacher_name;
  r.teacher_nip = in.teacher_nip;
  r.subject_name = in.subject_name;
  r.total_students = in.stats.finished;
  r.passed_students = in.stats.passed;
  r.failed_students = in.stats.finished - in.stats.passed;
  r.passing_rate = static_cast<double>(in.stats.passed) / static_cast<double>(in.stats.finished) * 100;
  r.average_score = in.stats.average;
  return r;
}

}  // namespace

std::optional<DiagnosticReport> ExamDiagnosticService::CachedReport(const DiagnosticInput& in) const {
  const std::string cached = text::Trim(in.cached);
  // Blank text, "{}", unparsable text or a report without a summary all yield nullopt, so the
  // caller generates a fresh report. Parse errors are swallowed here rather than reported.
  if (cached.empty() || cached == "{}") return std::nullopt;
  try {
    DiagnosticReport r = ReadReportText(cached);
    if (r.executive_summary.empty()) return std::nullopt;
    return WithLiveFigures(std::move(r), in);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Prompt ExamDiagnosticService::DiagnosticPrompt(const DiagnosticInput& in) const {
  const auto& s = in.stats;
  std::string weak, mastered;
  // Numbering follows the position in all items, so the two lists can show gaps. Items with an
  // index strictly between 0.4 and 0.8 appear in neither list.
  for (std::size_t i = 0; i < s.items.size(); ++i) {
    const auto& it = s.items[i];
    std::string preview = text::Trim(it.preview);
    // Previews longer than 120 bytes are cut on a character boundary and marked with "...".
    if (preview.size() > 120) preview = Head(preview, 120) + "...";
    const std::string line = std::to_string(i + 1) + ". [" + it.type + "] Ketuntasan " +
                             Fixed("%.1f", it.difficulty_index * 100) + "% (" + std::to_string(it.correct_count) + "/" +
                             std::to_string(s.finished) + " siswa benar): '" + preview + "'";
    if (it.difficulty_index <= 0.4) weak += (weak.empty() ? "" : "\n") + line;
    if (it.difficulty_index >= 0.8) mastered += (mastered.empty() ? "" : "\n") + line;
  }
  const std::string name = in.subject_name.empty() ? in.title : in.title + " (" + in.subject_name + ")";
  // This is the same rate WithLiveFigures puts into the report, so the prompt and the returned
  // figures agree.
  const double rate = static_cast<double>(s.passed) / static_cast<double>(s.finished) * 100;
  Prompt p;
  p.system =
      "Anda adalah asesor profesional dan konsultan evaluasi pembelajaran. Tugas Anda menganalisis hasil ujian satu "
      "kelas, mengidentifikasi kesenjangan belajar, dan memberi guru rekomendasi pedagogis yang dapat langsung "
      "diterapkan. Balas HANYA dengan JSON murni tanpa markdown, seperti contoh:\n"
      "{\"executive_summary\": \"ringkasan kondisi kelas\", \"mastered_topics\": [\"materi yang dikuasai\"], "
      "\"weak_topics\": [\"materi yang lemah\"], \"common_mistakes\": [\"kesalahan umum siswa\"], "
      "\"actionable_advice\": [\"saran tindak lanjut\"]}";
  p.user = "DATA HASIL UJIAN KELAS\nNama Ujian: " + name +
           "\nNilai Kelulusan (KKM): " + Fixed("%.2f", in.passing_grade) +
           "\nJumlah Peserta: " + std::to_string(s.finished) + "\nJumlah Tuntas: " + std::to_string(s.passed) + " (" +
           Fixed("%.1f", rate) + "%)\nJumlah Belum Tuntas: " + std::to_string(s.finished - s.passed) +
           "\nRata-rata Kelas: " + Fixed("%.2f", s.average) + " (Tertinggi: " + Fixed("%.2f", s.highest) +
           ", Terendah: " + Fixed("%.2f", s.lowest) + ")\n\nBUTIR SOAL YANG PALING SERING DIJAWAB SALAH:\n" + weak +
           "\n\nBUTIR SOAL YANG DIKUASAI DENGAN BAIK:\n" + mastered +
           "\n\nBuatlah laporan diagnostik dan rekomendasi dalam format JSON yang diminta.";
  p.json = false;
  p.max_tokens = 3000;
  p.temperature = 0.3;
  return p;
}

DiagnosticReport ExamDiagnosticService::ReadDiagnostic(const DiagnosticInput& in, const std::string& answer,
                                                       std::string* cleaned) const {
  DiagnosticReport r;
  try {
    // Any parse or shape error becomes UnreadableAnswer carrying the cause and the raw reply.
    r = ReadReportText(CleanAndSanitizeJson(answer, false));
  } catch (const std::exception& e) {
    throw UnreadableAnswer(kUnreadableReport, e.what(), answer);
  }
  // cleaned is optional. When given, it receives a re-serialisation of the parsed fields rather
  // than the raw reply, so only cleaned strings reach the cache, and invalid UTF-8 is replaced
  // while dumping.
  if (cleaned) {
    // What is cached is the model's part, cleaned of unsafe HTML.
    ojson j = ojson::object();
    j["executive_summary"] = r.executive_summary;
    auto list = [](const std::optional<std::vector<std::string>>& v) { return v ? ojson(*v) : ojson(nullptr); };
    j["mastered_topics"] = list(r.mastered_topics);
    j["weak_topics"] = list(r.weak_topics);
    j["common_mistakes"] = list(r.common_mistakes);
    j["actionable_advice"] = list(r.actionable_advice);
    *cleaned = j.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return WithLiveFigures(std::move(r), in);
}

void ExamDiagnosticService::StoreDiagnostic(std::uint64_t schedule_id, const std::string& cleaned) {
  try {
    // Errors are swallowed, so a failed write leaves any earlier cached value in place and the
    // caller still gets its report.
    db_->Tx([&](pqxx::work& tx) { diag::StoreReport(tx, schedule_id, cleaned, clock_); });
  } catch (const std::exception&) {
    // The report was made; only its cache is lost.
  }
}

RemedialInput ExamDiagnosticService::LoadRemedial(const analytics::Caller& caller, std::uint64_t schedule_id) {
  return db_->Tx([&](pqxx::work& tx) {
    auto head = diag::FindScheduleHead(tx, schedule_id);
    if (!head) throw std::runtime_error("jadwal ujian tidak ditemukan: record not found");
    Reach(tx, caller, schedule_id);
    RemedialInput in;
    in.title = head->title;
    try {
      in.stats = StatsIn(tx, schedule_id, head->passing_grade);
    } catch (const std::exception&) {
      RethrowWith("gagal menganalisis butir soal: ");
    }
    return in;
  });
}

Prompt ExamDiagnosticService::RemedialPrompt(const RemedialInput& in, int count) const {
  std::string targets;
  for (const auto& it : in.stats.items) {
    // Items whose index is at most 0.6 become targets.
    if (it.difficulty_index > 0.6) continue;
    targets += (targets.empty() ? "" : "\n") + std::string("- Tipe: ") + it.type +
               ", Ketuntasan: " + Fixed("%.1f", it.difficulty_index * 100) + "%, Teks: '" + text::Trim(it.preview) +
               "'";
  }
  // When no item is that weak, the first five items are sent instead, without percentages and with
  // untrimmed previews. The list is empty only when the schedule has no items.
  if (targets.empty()) {
    for (std::size_t i = 0; i < in.stats.items.size() && i < 5; ++i)
      targets += (targets.empty() ? "" : "\n") + std::string("- Tipe: ") + in.stats.items[i].type + ", Teks: '" +
                 in.stats.items[i].preview + "'";
  }
  Prompt p;
  p.system =
      "Anda adalah guru spesialis remedial dan kurikulum. Tugas Anda menulis butir soal remedial baru yang adaptif dan "
      "terarah pada kompetensi yang paling sering dijawab salah.\n"
      "Aturan:\n"
      "1. Ajarkan ulang dan kuatkan konsep esensial dengan stimulus yang baru dan jelas.\n"
      "2. Campurkan tingkat kesulitan 'easy' dan 'medium'.\n"
      "3. Setiap butir wajib memiliki explanation yang rinci dan mendidik tentang cara penyelesaiannya.\n"
      "4. Tulis rumus dalam LaTeX di antara \\( dan \\), dan teks Arab yang benar bila relevan.\n"
      "Balas HANYA dengan array JSON murni, seperti contoh:\n"
      "[{\"content\": \"<p>Teks soal</p>\", \"type\": \"multiple_choice\", \"weight\": 1.0, \"difficulty_level\": "
      "\"medium\", \"explanation\": \"<p>Pembahasan</p>\", \"variant_note\": \"konsep yang diulang\", \"options\": "
      "[{\"option_text\": \"A\", \"is_correct\": true}, {\"option_text\": \"B\", \"is_correct\": false}, "
      "{\"option_text\": \"C\", \"is_correct\": false}, {\"option_text\": \"D\", \"is_correct\": false}]}]";
  p.user = "Buatkan " + std::to_string(count) + " butir soal REMEDIAL ADAPTIF untuk ujian '" + in.title +
           "'.\n\nTOPIK / BUTIR SOAL YANG PALING SERING DIJAWAB SALAH:\n" + targets +
           "\n\nKeluarkan hasilnya sekarang sebagai array JSON.";
  p.json = false;
  p.max_tokens = 6000;
  // The output limit and temperature are higher than for the diagnostic prompt.
  p.temperature = 0.7;
  return p;
}

std::vector<VariantQuestion> ExamDiagnosticService::ReadRemedial(const std::string& answer) const {
  std::vector<VariantQuestion> items;
  try {
    // Parse errors become UnreadableAnswer carrying kUnreadableRemedial and the raw reply.
    items = ReadVariantQuestions(CleanAndSanitizeJson(answer, true));
  } catch (const std::exception& e) {
    throw UnreadableAnswer(kUnreadableRemedial, e.what(), answer);
  }
  // Each item's type is normalised with a multiple-choice default, a non-positive weight becomes
  // 1, and the difficulty level is normalised.
  for (auto& q : items) {
    q.type = NormalizeQuestionType(q.type, "multiple_choice");
    if (q.weight <= 0) q.weight = 1;
    q.difficulty_level = NormalizeDifficultyLevel(q.difficulty_level);
  }
  return items;
}

model::Schedule ExamDiagnosticService::CreateRemedialExam(const analytics::Caller& caller,
                                                          std::uint64_t source_schedule_id,
                                                          const CreateRemedialExamRequest& req) {
  // Items and times are validated before any transaction, so a bad request never touches the
  // database. The first failing item is reported by its 1-based position.
  if (req.questions.empty()) throw service::BadRequest("daftar butir soal remedial tidak boleh kosong");
  for (std::size_t i = 0; i < req.questions.size(); ++i) {
    const std::string why = CheckRemedialItem(req.questions[i]);
    if (!why.empty()) throw service::BadRequest("Butir soal nomor " + std::to_string(i + 1) + ": " + why);
  }
  const auto start = analytics::ParseRemedialTime(req.start_datetime);
  if (!start)
    throw service::BadRequest("Waktu mulai harus berformat YYYY-MM-DDTHH:MM atau RFC 3339 (contoh 2024-05-01T08:00)");
  const auto end = analytics::ParseRemedialTime(req.end_datetime);
  if (!end)
    throw service::BadRequest("Waktu selesai harus berformat YYYY-MM-DDTHH:MM atau RFC 3339 (contoh 2024-05-01T10:00)");
  // An end equal to the start is rejected as well.
  if (*end <= *start) throw service::BadRequest("Waktu selesai harus setelah waktu mulai");

  return db_->Tx([&](pqxx::work& tx) {
    auto source = repository::schedule::FindSchedule(tx, source_schedule_id);
    if (!source) throw std::runtime_error("jadwal sumber tidak ditemukan: record not found");
    // The source must exist before Reach runs, so a missing source reports not-found rather than
    // Forbidden.
    Reach(tx, caller, source_schedule_id);
    const auto head = diag::FindScheduleHead(tx, source_schedule_id);
    // An operator limited to classes enrols his classes' students only.
    const auto failing = repository::analytics::FailingSessions(tx, source->id, source->passing_grade,
                                                                analytics::ResultsReach(tx, caller).classes);
    // With no failing students there is nothing to remediate, and the call stops before anything
    // is written.
    if (failing.empty()) throw service::Unprocessable("tidak ada siswa yang tidak tuntas pada jadwal ini");

    const model::Time now = clock_();
    const long long t = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // The tag joins the source id and the current Unix seconds: source 42 at second 1000 gives
    // "42-1000", so the code is "REM-42-1000".
    const std::string tag = std::to_string(source->id) + "-" + std::to_string(t);
    model::QuestionBank bank;
    bank.owner_id = caller.id;
    // The bank gets a subject only when the source schedule's head provides a first bank subject.
    if (head && head->first_bank_subject_id) bank.subject_id = *head->first_bank_subject_id;
    bank.code = "REM-" + tag;
    bank.slug = "bank-remedial-ai-" + tag;
    // The title is cut to 255 characters.
    bank.title = text::FirstChars("Bank Remedial AI - " + source->title, 255);
    bank.total_questions = static_cast<std::int64_t>(req.questions.size());
    bank.is_active = true;
    try {
      model::InsertOptions o;
      o.clock = clock_;
      model::Create(tx, bank, o);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("gagal membuat bank soal remedial: ") + e.what());
    }

    for (const auto& item : req.questions) {
      model::Question q;
      // bank.id is read after model::Create has inserted the bank.
      q.bank_id = bank.id;
      q.type = NormalizeQuestionType(item.type, "multiple_choice");
      q.content = Clean(item.content);
      q.explanation = Clean(item.explanation);
      q.weight = item.weight;
      q.difficulty_level = NormalizeDifficultyLevel(item.difficulty_level);
      json key = json::array();
      // A short-answer key is split on commas, trimmed, and blank pieces dropped, so "Jakarta, ,
      // jkt" stores ["Jakarta","jkt"]. Every other type stores "[]".
      if (item.type == "short_answer") {
        std::size_t from = 0;
        // Using <= processes the piece after the last comma; setting from to size+1 ends the loop.
        while (from <= item.short_answer_key.size()) {
          auto comma = item.short_answer_key.find(',', from);
          if (comma == std::string::npos) comma = item.short_answer_key.size();
          std::string part = text::Trim(std::string_view(item.short_answer_key).substr(from, comma - from));
          if (!part.empty()) key.push_back(part);
          from = comma + 1;
        }
      }
      q.answer_key = key.dump();
      try {
        repository::bank::InsertQuestion(tx, q, clock_);
      } catch (const std::exception& e) {
        throw std::runtime_error(std::string("gagal menyimpan butir soal remedial: ") + e.what());
      }
      for (const auto& o : item.options) {
        model::QuestionOption opt;
        opt.question_id = q.id;
        std::string option_text = text::Trim(o.option_text);
        // text is the fallback when option_text is blank, and a lone "-" is stored as empty text.
        if (option_text.empty()) option_text = text::Trim(o.text);
        if (option_text == "-") option_text.clear();
        opt.option_text = Clean(option_text);
        const std::string pair = text::Trim(o.pair_text);
        // pair_text wins over pair when both are filled.
        opt.pair_text = Clean(pair.empty() ? text::Trim(o.pair) : pair);
        opt.is_correct = o.is_correct;
        opt.score = o.score;
        try {
          repository::bank::InsertOption(tx, opt, clock_);
        } catch (const std::exception& e) {
          throw std::runtime_error(std::string("gagal menyimpan opsi soal remedial: ") + e.what());
        }
      }
    }

    auto rec = analytics::RemedialScheduleOf(*source, "Remedial AI", *start, *end, req.passing_grade, caller.id);
    analytics::InsertRemedialSchedule(tx, rec, clock_);
    try {
      // Any failure here aborts the whole transaction, so the bank, questions and schedule are
      // rolled back together.
      diag::LinkBank(tx, rec.id, bank.id, 1);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("gagal mengaitkan bank soal remedial: ") + e.what());
    }
    // A student who failed twice is one participant.
    std::vector<std::uint64_t> students;
    std::set<std::uint64_t> seen;
    // Duplicates are dropped while first-seen order is kept, and a zero student id is skipped.
    for (const auto& f : failing)
      if (f.student_id && seen.insert(f.student_id).second) students.push_back(f.student_id);
    repository::analytics::LinkClassesOfStudents(tx, rec.id, students);
    repository::analytics::InsertParticipants(tx, rec.id, students);
    // Returns the schedule as re-read from the database, falling back to the in-memory record if
    // the read finds nothing.
    auto stored = repository::schedule::FindSchedule(tx, rec.id);
    return stored ? *stored : rec;
  });
}

}  // namespace ai
