/*
 * Builds the student dashboard's JSON: schedule cards for the active, upcoming and history lists,
 * the grade list with its score summary, and the profile card. Each card list reads the student
 * and his sessions, then the schedules visible to him. It merges each schedule's shared summary
 * from summaries_ with his finished and running sessions. GetAllExams reads the student once under
 * one held connection and builds all three lists from that read. A summary takes its question mix
 * from the bank configurations, falls back to per-bank question counts, and orders it by the
 * schedule's type order.
 */
#include "internal/service/exam/student_dashboard_svc.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <pqxx/pqxx>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

#include "internal/database/database.h"
#include "internal/model/jsonutil.h"
#include "internal/model/models.h"
#include "internal/model/religion.h"
#include "internal/repository/exam/exam_repository.h"
#include "internal/service/exam/question_types.h"

namespace exam {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using repository::exam::ScheduleList;

// Rounds to two decimals: 78.456 becomes 7845.6, rounds to 7846, then 78.46.
double Round2(double v) { return std::round(v * 100) / 100; }

// Positive `count`s of a standard configuration, per type.
std::map<std::string, std::int64_t> ConfigCounts(const std::string& text) {
  std::map<std::string, std::int64_t> out;
  // An empty or empty-object configuration yields no counts, which makes QuestionMix fall back to
  // the bank's own questions.
  if (text.empty() || text == "{}") return out;
  // Parsed without exceptions; invalid JSON or a non-object also yields an empty map.
  json cfg = json::parse(text, nullptr, false);
  if (cfg.is_discarded() || !cfg.is_object()) return out;
  for (const auto& [type, entry] : cfg.items()) {
    if (!entry.is_object()) continue;
    auto it = entry.find("count");
    if (it == entry.end() || !it->is_number()) continue;
    // A count of 2.7 truncates to 2. Zero or negative counts are skipped, so a configuration
    // holding only those also counts as empty.
    auto n = static_cast<std::int64_t>(it->get<double>());
    if (n > 0) out[type] += n;
  }
  return out;
}

bool ShowExplanation(const model::Schedule& s, model::Time now) {
  // Explanations show only when the schedule allows them and it is either inactive or already past
  // its end time.
  return s.show_explanation && (!s.is_active || now > s.end_datetime);
}

void PutSubject(ordered_json& j, const ScheduleSummary& sum) {
  // subject_id is written only when known; the name and code always appear, holding the summary's
  // defaults when no bank has a subject.
  if (sum.subject_id) j["subject_id"] = *sum.subject_id;
  j["subject_name"] = sum.subject_name;
  j["subject_code"] = sum.subject_code;
}

ordered_json NullIfEmpty(ordered_json list) {
  // An empty list is sent as JSON null rather than [].
  if (list.empty()) return nullptr;
  return list;
}

}  // namespace

std::vector<std::pair<std::string, std::int64_t>> QuestionMix(
    const std::vector<repository::exam::CardBankRow>& banks,
    const std::vector<repository::exam::TypeCountRow>& question_counts) {
  std::map<std::string, std::int64_t> mix;
  for (const auto& b : banks) {
    auto counts = ConfigCounts(b.question_config);
    // A bank with positive configured counts uses only those. A bank without them contributes its
    // actual questions per type from question_counts: rows of 3 and 2 for two types add 3 and 2.
    if (counts.empty()) {
      // No configured count: the bank's own questions, one each.
      for (const auto& c : question_counts) {
        if (c.bank_id == b.bank_id) counts[c.type] += c.count;
      }
    }
    // Counts from all banks add up per type, and the std::map keeps the types in key order.
    for (const auto& [type, n] : counts) mix[type] += n;
  }
  return {mix.begin(), mix.end()};
}

StudentDashboardService::StudentDashboardService(std::shared_ptr<database::DB> db, Options options)
    : db_(std::move(db)), opt_(std::move(options)), summaries_(opt_.summary_lifetime) {
  // An Options passed in with an empty clock is filled here, so opt_.clock() can be called in
  // every method.
  if (!opt_.clock) opt_.clock = model::SystemClock();
}

StudentDashboardService::StudentDashboardService(std::shared_ptr<database::DB> db)
    : StudentDashboardService(std::move(db), Options{}) {}

std::shared_ptr<const ScheduleSummary> StudentDashboardService::Summary(std::uint64_t schedule_id,
                                                                        const std::string& type_order) {
  // The built summary is handed to summaries_ under schedule_id alone, so type_order does not tell
  // cached entries apart.
  return summaries_.Get(schedule_id, [&] {
    auto sum = std::make_shared<ScheduleSummary>();
    // Both queries share one non-transactional run: the banks first, then the type counts of
    // exactly those bank ids.
    auto [banks, counts] = db_->Run([&](pqxx::nontransaction& n) {
      auto b = repository::exam::ScheduleCardBanks(n, schedule_id);
      std::vector<std::uint64_t> ids;
      for (const auto& row : b) ids.push_back(row.bank_id);
      return std::make_pair(b, repository::exam::QuestionTypeCounts(n, ids));
    });
    // The subject comes from the first bank only, and only if it has one; otherwise the defaults
    // stay.
    if (!banks.empty() && banks.front().subject_id) {
      sum->subject_id = banks.front().subject_id;
      sum->subject_name = banks.front().subject_name;
      sum->subject_code = banks.front().subject_code;
    }
    for (const auto& b : banks) sum->question_count += b.total_questions;
    auto mix = QuestionMix(banks, counts);
    std::vector<std::string> order = ResolveTypeOrder(type_order);
    std::set<std::string> placed;
    // add places a type at most once. A type whose count is not positive is marked as placed but
    // yields no entry.
    auto add = [&](const std::string& type) {
      if (!placed.insert(type).second) return;
      for (const auto& [t, n] : mix) {
        if (t == type && n > 0) sum->mix.push_back({t, QuestionTypeLabel(t), n});
      }
    };
    // Types in the schedule's order come first, and the rest follow sorted by TypeLess, skipping
    // those already placed. For example, order [b] with mix {a:2, b:3} gives b, then a.
    for (const auto& t : order) add(t);
    std::vector<std::string> rest;
    for (const auto& [t, n] : mix) rest.push_back(t);
    std::sort(rest.begin(), rest.end(), [](const auto& a, const auto& b) { return TypeLess(a, b); });
    for (const auto& t : rest) add(t);
    return std::shared_ptr<const ScheduleSummary>(std::move(sum));
  });
}

// The student (a missing one is an error) and his finished and running
// sessions, read once for one list or all three.
struct StudentDashboardService::Known {
  model::Student student;
  std::vector<model::ExamSession> sessions;
};

// Throws for a missing student, so callers fail before any list is built.
StudentDashboardService::Known StudentDashboardService::Read(std::uint64_t student_id) {
  return db_->Run([&](pqxx::nontransaction& n) {
    auto student = repository::exam::FindStudent(n, student_id);
    if (!student) throw std::runtime_error("record not found");
    return Known{std::move(*student), repository::exam::SessionsOfStudent(n, student_id)};
  });
}

ordered_json StudentDashboardService::List(std::uint64_t student_id, ScheduleList list, const char* status) {
  database::DB::Hold hold(*db_);  // one connection for the whole dashboard
  return List(Read(student_id), list, status);
}

ordered_json StudentDashboardService::GetAllExams(std::uint64_t student_id) {
  database::DB::Hold hold(*db_);
  ordered_json data = ordered_json::object();
  std::optional<Known> known;
  // A failed read, whether a missing student or a database error, is swallowed here so that all
  // three lists come back null instead of the whole call failing.
  try {
    known = Read(student_id);
  } catch (const std::exception&) {
  }
  // A list that fails is null; the others still come.
  for (const auto& [key, list, status] : {std::tuple{"active", ScheduleList::kActive, "ongoing"},
                                          std::tuple{"upcoming", ScheduleList::kUpcoming, "upcoming"},
                                          std::tuple{"history", ScheduleList::kHistory, "history"}}) {
    try {
      data[key] = known ? List(*known, list, status) : ordered_json(nullptr);
    } catch (const std::exception&) {
      data[key] = nullptr;
    }
  }
  return data;
}

ordered_json StudentDashboardService::List(const Known& known, ScheduleList list, const char* status) {
  // now is read once, so the visible-schedule query and every card's explanation flag use the same
  // instant.
  const auto now = opt_.clock();
  const auto& student = known.student;
  const auto& sessions = known.sessions;
  auto rows = db_->Run([&](pqxx::nontransaction& n) {
    // The religion in the form a schedule targets it, so any spelling meets its exams.
    return repository::exam::VisibleSchedules(n, list, student.id, student.group_id.value_or(0),
                                              model::TargetReligion(student.religion), now);
  });
  // The newest finished session of each schedule, and the running one.
  std::unordered_map<std::uint64_t, const model::ExamSession*> done, running;
  // Sessions with status "finished" go into done and every other status into running. emplace
  // keeps the first session met per schedule, so the order SessionsOfStudent returns decides which
  // one is kept.
  for (const auto& s : sessions) (s.status == "finished" ? done : running).emplace(s.schedule_id, &s);

  ordered_json cards = ordered_json::array();
  for (const auto& row : rows) {
    const auto& s = row.schedule;
    // The summary may be shared with other students; only the per-student fields below differ
    // between cards.
    auto sum = Summary(s.id, s.type_order);
    ordered_json c = ordered_json::object();
    c["id"] = s.id;
    c["title"] = s.title;
    c["event_name"] = row.event_name;
    // The seat plan's room where the event's plan places him, else his own.
    c["room"] = row.plan_room.empty() ? student.room_name : row.plan_room;
    PutSubject(c, *sum);
    c["start_datetime"] = model::FormatRFC3339(s.start_datetime);
    c["end_datetime"] = model::FormatRFC3339(s.end_datetime);
    c["duration_minutes"] = s.duration_minutes;
    c["question_count"] = sum->question_count;
    // question_types_summary is left out entirely when no type has a positive count.
    if (!sum->mix.empty()) {
      ordered_json mix = ordered_json::array();
      for (const auto& m : sum->mix) {
        ordered_json e = ordered_json::object();
        e["type"] = m.type;
        e["label"] = m.label;
        e["count"] = m.count;
        mix.push_back(std::move(e));
      }
      c["question_types_summary"] = std::move(mix);
    }
    c["passing_grade"] = model::JsonNumber(s.passing_grade);
    auto it = done.find(s.id);
    // is_completed and session_id refer to the finished session; a schedule with only a running
    // session gets running_session_id alone.
    c["is_completed"] = it != done.end();
    c["status"] = status;
    c["use_token"] = s.use_token;
    c["show_result"] = s.show_result;
    c["show_explanation"] = ShowExplanation(s, now);
    if (it != done.end()) {
      c["session_id"] = it->second->id;
      // The score is omitted when the schedule hides results, while session_id and finished_at
      // still appear.
      if (s.show_result) c["score"] = model::JsonNumber(it->second->total_score);
      if (it->second->finished_at) c["finished_at"] = model::FormatRFC3339(*it->second->finished_at);
    }
    if (auto r = running.find(s.id); r != running.end()) c["running_session_id"] = r->second->id;
    cards.push_back(std::move(c));
  }
  return NullIfEmpty(std::move(cards));
}

ordered_json StudentDashboardService::GetActiveExams(std::uint64_t id) {
  return List(id, ScheduleList::kActive, "ongoing");
}
ordered_json StudentDashboardService::GetUpcomingExams(std::uint64_t id) {
  return List(id, ScheduleList::kUpcoming, "upcoming");
}
ordered_json StudentDashboardService::GetHistoryExams(std::uint64_t id) {
  return List(id, ScheduleList::kHistory, "history");
}

ordered_json StudentDashboardService::GetStudentGrades(std::uint64_t student_id) {
  const auto now = opt_.clock();
  // Each grade row carries a session together with its schedule and event name.
  auto rows = db_->Run([&](pqxx::nontransaction& n) { return repository::exam::GradeRows(n, student_id); });

  ordered_json grades = ordered_json::array();
  ordered_json subjects = ordered_json::array();
  std::set<std::uint64_t> subject_seen;
  std::int64_t total = 0, passed = 0;
  double sum_scores = 0, highest = 0, lowest = 0;
  for (const auto& g : rows) {
    const auto& s = g.schedule;
    auto sum = Summary(s.id, s.type_order);
    // Each subject enters subjects once, at its first grade, so subjects follow the order of the
    // grade rows.
    if (sum->subject_id && subject_seen.insert(*sum->subject_id).second) {
      ordered_json o = ordered_json::object();
      o["id"] = *sum->subject_id;
      o["name"] = sum->subject_name;
      o["code"] = sum->subject_code;
      subjects.push_back(std::move(o));
    }
    // Pass is judged on the raw score, not the rounded one: 74.996 against a grade of 75 fails,
    // though it displays as 75.
    const bool is_passed = g.session.total_score >= s.passing_grade;
    ordered_json item = ordered_json::object();
    item["session_id"] = g.session.id;
    item["schedule_id"] = s.id;
    item["schedule_title"] = s.title;
    item["event_name"] = g.event_name;
    PutSubject(item, *sum);
    if (s.show_result) item["total_score"] = model::JsonNumber(Round2(g.session.total_score));
    item["passing_grade"] = model::JsonNumber(s.passing_grade);
    if (s.show_result) item["is_passed"] = is_passed;
    item["duration_minutes"] = s.duration_minutes;
    if (g.session.started_at) item["started_at"] = model::FormatRFC3339(*g.session.started_at);
    if (g.session.finished_at) item["finished_at"] = model::FormatRFC3339(*g.session.finished_at);
    item["show_result"] = s.show_result;
    item["show_explanation"] = ShowExplanation(s, now);
    grades.push_back(std::move(item));

    if (!s.show_result) continue;  // hidden scores stay out of the summary
    const double score = g.session.total_score;
    // The first shown score seeds both highest and lowest, so they do not stay at the initial 0;
    // with no shown score both remain 0.
    if (total == 0) {
      highest = lowest = score;
    } else {
      highest = std::max(highest, score);
      lowest = std::min(lowest, score);
    }
    ++total;
    sum_scores += score;
    if (is_passed) ++passed;
  }

  ordered_json summary = ordered_json::object();
  // The average is 0 when no score is shown, which avoids a division by zero. Shown scores of 80
  // and 65 average 72.5.
  summary["average_score"] = model::JsonNumber(total ? Round2(sum_scores / static_cast<double>(total)) : 0);
  summary["highest_score"] = model::JsonNumber(Round2(highest));
  summary["lowest_score"] = model::JsonNumber(Round2(lowest));
  summary["total_exams"] = total;
  summary["total_passed"] = passed;
  // Remedial counts the shown items that failed: 5 shown with 3 passed gives 2.
  summary["total_remedial"] = total - passed;

  ordered_json out = ordered_json::object();
  out["grades"] = NullIfEmpty(std::move(grades));
  out["subjects"] = NullIfEmpty(std::move(subjects));
  out["summary"] = std::move(summary);
  return out;
}

ordered_json StudentDashboardService::GetStudentProfile(std::uint64_t student_id) {
  std::optional<std::string> plan_room;
  auto student = db_->Run([&](pqxx::nontransaction& n) {
    auto found = repository::exam::FindStudent(n, student_id);
    // The plan room is looked up only for an existing student, in the same run as the student
    // read, at the clock's current time.
    if (found) plan_room = repository::exam::CurrentPlanRoom(n, student_id, opt_.clock());
    return found;
  });
  if (!student) throw std::runtime_error("record not found");
  // An empty room or session name displays as "-".
  auto dash = [](const std::string& v) { return v.empty() ? std::string("-") : v; };
  ordered_json p = ordered_json::object();
  p["id"] = student->id;
  p["name"] = student->name;
  p["student_code"] = student->student_code;
  // participant_id carries the same value as student_code.
  p["participant_id"] = student->student_code;
  p["participant_group"] = student->group ? student->group->name : std::string("Tanpa Rombel");
  p["photo_url"] = student->photo_path;
  // The current plan room, when one is found, overrides the student's own room name.
  p["room"] = dash(plan_room.value_or(student->room_name));
  p["session"] = dash(student->session_name);
  return p;
}

}  // namespace exam
