#pragma once
// What a language model makes of a schedule's results: the diagnostic report
// of the class (cached in schedules.diagnostic_report, the live figures
// written over it on every read), a remedial package of new questions aimed
// at the items answered worst, and the remedial exam made of that package in
// one transaction (a bank, its questions, a schedule whose participants are
// the failing students).
//
// The reads and writes run on a worker; the model calls go through the
// gateway on the provider loop, so each use is split into a load, a prompt
// and a reading of the model's answer.
//
// Reach: a caller sees the diagnostics of the schedules he may grade
// (administrators and operators every one; others the schedules they
// created or whose banks they own or share, not archived); a remedial exam
// needs the same reach over its source.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"
#include "internal/service/ai/question_generator.h"
#include "internal/service/analytics/reach.h"

namespace database {
class DB;
}

namespace ai {

struct DiagnosticReport {
  std::string teacher_name, teacher_nip, subject_name;
  std::string executive_summary;
  double passing_rate = 0;
  std::int64_t total_students = 0, passed_students = 0, failed_students = 0;
  double average_score = 0;
  std::optional<std::vector<std::string>> mastered_topics, weak_topics, common_mistakes, actionable_advice;
  nlohmann::ordered_json ToJSON() const;
};

struct QuestionItemStat {
  std::uint64_t question_id = 0;
  std::string type;
  std::string preview;  // the content as stored
  std::int64_t correct_count = 0;
  double difficulty_index = 0;
  std::string difficulty_label;  // "Mudah", "Sedang" or "Sukar"
};

struct ScheduleStats {
  std::vector<QuestionItemStat> items;
  std::int64_t finished = 0, passed = 0;
  double average = 0, highest = 0, lowest = 0;
};

// What the diagnostic of one schedule works on.
struct DiagnosticInput {
  std::uint64_t schedule_id = 0;
  std::string title, subject_name, teacher_name, teacher_nip;
  double passing_grade = 0;
  ScheduleStats stats;
  std::string cached;  // diagnostic_report as stored
};

struct RemedialInput {
  std::string title;
  ScheduleStats stats;
};

struct CreateRemedialExamRequest {
  std::string start_datetime, end_datetime;
  std::optional<double> passing_grade;
  std::vector<VariantQuestion> questions;
};

// What the user reads when the model's answer is not the JSON asked for.
inline constexpr const char* kUnreadableReport = "gagal membaca output JSON laporan AI";
inline constexpr const char* kUnreadableRemedial = "gagal memproses JSON soal remedial";

// 5 when count <= 0, at most 15.
int RemedialCount(long long requested);
// "" when the item may be stored, else the reason (the question editor's rules).
std::string CheckRemedialItem(const VariantQuestion& q);

class ExamDiagnosticService {
 public:
  ExamDiagnosticService(std::shared_ptr<database::DB> db, model::Clock clock = model::SystemClock());

  // ---- diagnostics ----
  // Throws service::Forbidden outside the caller's reach, "jadwal ujian tidak
  // ditemukan: ..." and "gagal menganalisis data butir soal: ...".
  DiagnosticInput LoadDiagnostic(const analytics::Caller& caller, std::uint64_t schedule_id);
  // The cached report with today's figures, when the cache holds one.
  std::optional<DiagnosticReport> CachedReport(const DiagnosticInput& in) const;
  Prompt DiagnosticPrompt(const DiagnosticInput& in) const;
  // The model's answer read; the cleaned text to cache goes to *cleaned.
  // An answer that does not read throws kUnreadableReport alone (the reason
  // and the answer go to the server's log).
  DiagnosticReport ReadDiagnostic(const DiagnosticInput& in, const std::string& answer, std::string* cleaned) const;
  // Caches the model's answer (a failure is ignored).
  void StoreDiagnostic(std::uint64_t schedule_id, const std::string& cleaned);

  // ---- the remedial package ----
  RemedialInput LoadRemedial(const analytics::Caller& caller, std::uint64_t schedule_id);
  Prompt RemedialPrompt(const RemedialInput& in, int count) const;
  // An answer that does not read throws kUnreadableRemedial alone (the
  // reason and the answer go to the server's log).
  std::vector<VariantQuestion> ReadRemedial(const std::string& answer) const;

  // ---- the remedial exam ----
  // One transaction; returns the new schedule, titled "Remedial AI - <source
  // title>" cut to 255 characters. service::BadRequest for bad times or an
  // item that cannot be stored; Forbidden outside the reach.
  model::Schedule CreateRemedialExam(const analytics::Caller& caller, std::uint64_t source_schedule_id,
                                     const CreateRemedialExamRequest& req);

  // The statistics of a schedule's finished sessions; throws
  // "belum ada peserta yang menyelesaikan ujian" without any.
  ScheduleStats Stats(std::uint64_t schedule_id);

 private:
  std::shared_ptr<database::DB> db_;
  model::Clock clock_;
};

}  // namespace ai
