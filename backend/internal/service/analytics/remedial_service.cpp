/*
 * Parses the requested remedial times, lists the schedules within the caller's reach that have
 * failing students, and creates a remedial schedule. GenerateRemedial checks the times before any
 * database work. Then, in one transaction, it checks reach and bank access and finds the failing
 * sessions. It builds the record with RemedialScheduleOf, stores it with InsertRemedialSchedule,
 * copies the bank links, links classes and enrols each failing student once. RemedialScheduleOf
 * and InsertRemedialSchedule are declared in the header for other remedial generators too.
 */
#include "internal/service/analytics/remedial_service.h"

#include <ctime>
#include <pqxx/pqxx>
#include <set>

#include "internal/database/database.h"
#include "internal/model/jsonutil.h"
#include "internal/model/models.h"
#include "internal/repository/analytics/remedial_repository.h"
#include "internal/repository/schedule/schedule_repository.h"
#include "internal/service/bank/bank_access.h"
#include "internal/service/bank/caller.h"
#include "internal/service/errors.h"
#include "internal/utils/text/text.h"

namespace analytics {

namespace repo = repository::analytics;
using ojson = nlohmann::ordered_json;

namespace {

// True when the n characters starting at from are all ASCII digits; running past the end counts as
// a non-digit.
bool Digits(const std::string& s, std::size_t from, std::size_t n) {
  for (std::size_t i = from; i < from + n; ++i)
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  return true;
}

}  // namespace

std::optional<model::Time> ParseRemedialTime(const std::string& text) {
  std::string t = text::TrimAscii(text);
  // Only the first blank becomes the T, so "2024-05-01 08:00" reads as "2024-05-01T08:00".
  if (auto blank = t.find(' '); blank != std::string::npos) t[blank] = 'T';
  // The text must have exactly 16 characters in the YYYY-MM-DDTHH:MM shape. Anything else, seconds
  // or a zone included, goes to the RFC 3339 parser with the untrimmed text.
  if (t.size() == 16 && Digits(t, 0, 4) && t[4] == '-' && Digits(t, 5, 2) && t[7] == '-' && Digits(t, 8, 2) &&
      t[10] == 'T' && Digits(t, 11, 2) && t[13] == ':' && Digits(t, 14, 2)) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so 2024-05 becomes tm_year 124 and tm_mon
    // 4.
    tm.tm_year = std::stoi(t.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(t.substr(5, 2)) - 1;
    tm.tm_mday = std::stoi(t.substr(8, 2));
    tm.tm_hour = std::stoi(t.substr(11, 2));
    tm.tm_min = std::stoi(t.substr(14, 2));
    // The value -1 lets mktime decide daylight saving for the local zone.
    tm.tm_isdst = -1;
    // A 16-character text that fails these ranges is refused at once, without the RFC 3339
    // fallback.
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59)
      return std::nullopt;
    std::tm check = tm;
    // mktime normalizes the copy, so 2023-02-31 comes back as 3 March; the changed day is what
    // reveals the bad date.
    std::time_t secs = std::mktime(&check);
    if (secs == -1 || check.tm_mday != tm.tm_mday) return std::nullopt;  // 31 February and the like
    return model::Time(std::chrono::seconds(secs));
  }
  return model::ParseRFC3339(text);
}

model::Schedule RemedialScheduleOf(const model::Schedule& source, const std::string& label, model::Time start,
                                   model::Time end, std::optional<double> passing_grade, std::uint64_t creator) {
  model::Schedule rec;
  rec.event_id = source.event_id;
  rec.title = text::FirstChars(label + " - " + source.title, 255);
  rec.start_datetime = start;
  rec.end_datetime = end;
  rec.duration_minutes = source.duration_minutes;
  rec.min_duration_minutes = source.min_duration_minutes;
  rec.random_questions = source.random_questions;
  rec.random_options = source.random_options;
  rec.show_result = source.show_result;
  rec.show_explanation = source.show_explanation;
  rec.use_token = source.use_token;
  rec.prevent_cheating = source.prevent_cheating;
  rec.strict_end_time = source.strict_end_time;
  rec.must_answer_all = source.must_answer_all;
  const std::string order = text::TrimAscii(source.type_order);
  // A blank or "null" type order is stored as "[]"; any other value is copied untrimmed.
  rec.type_order = order.empty() || order == "null" ? "[]" : source.type_order;
  rec.passing_grade = passing_grade ? *passing_grade : source.passing_grade;
  // The remedial schedule allows one attempt, whatever the source allows.
  rec.max_attempts = 1;
  rec.session_name = label;
  rec.diagnostic_report = "{}";
  rec.is_active = true;
  rec.is_archived = false;
  rec.require_logout_code = false;
  // A creator of 0 leaves created_by_id at its default.
  if (creator) rec.created_by_id = creator;
  return rec;
}

void InsertRemedialSchedule(pqxx::transaction_base& tx, model::Schedule& rec, const model::Clock& clock) {
  try {
    const model::Schedule wanted = rec;  // the insert reads the stored row back into rec
    repository::schedule::InsertSchedule(tx, rec, clock);
    // A zero value takes the column default on insert: the flags, the
    // passing grade and the minimum duration are written again as they are.
    model::Schedule settings = wanted;
    // The settings row takes the id the insert assigned, with the values asked for before the
    // read-back.
    settings.id = rec.id;
    repo::WriteRemedialSettings(tx, settings);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("gagal membuat jadwal remedial: ") + e.what());
  }
}

RemedialService::RemedialService(std::shared_ptr<database::DB> db, model::Clock clock)
    : db_(std::move(db)), clock_(std::move(clock)) {}

ojson RemedialService::GetEligibleSchedules(const Caller& caller) {
  auto rows = db_->Run([&](pqxx::transaction_base& tx) {
    const Reach reach = ResultsReach(tx, caller);
    // The reach's schedule user goes straight to the candidates query, as 0 when no user narrows
    // schedules. The operator's classes go with it.
    return repo::RemedialCandidates(tx, reach.visible_to.value_or(0), reach.classes);
  });
  ojson out = ojson::array();
  for (const auto& r : rows) {
    ojson j = ojson::object();
    j["schedule_id"] = r.schedule_id;
    j["title"] = r.title;
    j["event_name"] = r.event_name;
    j["passing_grade"] = model::JsonNumber(r.passing_grade);
    j["failed_count"] = r.failed_count;
    j["total_student"] = r.total_student;
    auto at = model::ParseDBTime(r.created_at);
    // An unreadable created_at is written as model::kZeroTimeText instead of being dropped.
    j["created_at"] = at ? model::FormatRFC3339(*at) : model::kZeroTimeText;
    out.push_back(std::move(j));
  }
  return out;
}

std::uint64_t RemedialService::GenerateRemedial(const GenerateRemedialRequest& req, const Caller& caller) {
  auto start = ParseRemedialTime(req.start_datetime);
  if (!start)
    throw service::BadRequest(
        "start_datetime harus berformat YYYY-MM-DDTHH:MM atau RFC 3339 (contoh 2024-05-01T08:00)");
  auto end = ParseRemedialTime(req.end_datetime);
  if (!end)
    throw service::BadRequest("end_datetime harus berformat YYYY-MM-DDTHH:MM atau RFC 3339 (contoh 2024-05-01T10:00)");
  // Times are checked before the transaction opens, so a bad request never reaches the database.
  // Equal start and end are refused.
  if (*end <= *start) throw service::BadRequest("end_datetime harus setelah start_datetime");

  return db_->Tx([&](pqxx::transaction_base& tx) -> std::uint64_t {
    const Reach reach = ResultsReach(tx, caller);
    // Reach is checked before the lookup. A caller with narrowed schedules gets Forbidden for a
    // missing id; the others reach the runtime_error below.
    RequireSchedule(tx, reach, req.source_schedule_id);
    auto source = repository::schedule::FindSchedule(tx, req.source_schedule_id);
    if (!source) throw std::runtime_error("source schedule not found: record not found");
    // The new schedule draws from the source's banks: the caller must be
    // allowed to use each of them, as when he creates a schedule.
    for (auto bank_id : repo::LinkedBankIDs(tx, source->id)) {
      if (!bank::CanAccessBank(tx, caller.id, caller.role, bank_id)) throw service::Forbidden(bank::kNoBankAccess);
    }

    // Failing sessions are judged against the source's own passing grade, not the requested one,
    // and are limited to the operator's classes.
    auto failing = repo::FailingSessions(tx, source->id, source->passing_grade, reach.classes);
    if (failing.empty()) throw service::Unprocessable("tidak ada siswa yang tidak tuntas pada jadwal ini");

    auto rec = RemedialScheduleOf(*source, "Remedial", *start, *end, req.passing_grade, caller.id);
    InsertRemedialSchedule(tx, rec, clock_);
    try {
      repo::CopyBankLinks(tx, source->id, rec.id);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("gagal menduplikasi bank soal: ") + e.what());
    }
    std::vector<std::uint64_t> students;
    std::set<std::uint64_t> seen;
    for (const auto& f : failing) {
      // Student id 0 is skipped, and the set keeps only the first sighting. The list therefore
      // holds each student once, in the order of the failing sessions.
      if (f.student_id && seen.insert(f.student_id).second) students.push_back(f.student_id);
    }
    repo::LinkClassesOfStudents(tx, rec.id, students);
    try {
      repo::InsertParticipants(tx, rec.id, students);
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("gagal mengalokasikan peserta: ") + e.what());
    }
    return rec.id;
  });
}

}  // namespace analytics
