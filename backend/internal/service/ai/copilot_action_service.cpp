/*
 * Carries out the actions a copilot model proposes for staff and reports each outcome as an
 * ActionResult with Indonesian text and ** bold markup. Execute checks the action name against the
 * privilege table, dispatches it through Run, turns thrown errors into error results, strips data
 * and redirect from failures, stamps the time and writes an audit record. Proctor actions resolve
 * a student or schedule, check the caller's monitoring scope, then call the monitoring action
 * service once per ongoing session. Bank, schedule and master-data actions find or create rows
 * from loosely typed parameters, filling defaults for anything missing. The generator action
 * creates nothing; it only builds a prefilled generator link.
 */
#include "internal/service/ai/copilot_action_service.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <pqxx/pqxx>
#include <set>

#include "internal/database/database.h"
#include "internal/model/models.h"
#include "internal/model/religion.h"
#include "internal/model/write.h"
#include "internal/repository/ai/copilot_repository.h"
#include "internal/repository/analytics/remedial_repository.h"
#include "internal/repository/audit/audit_repository.h"
#include "internal/repository/schedule/schedule_repository.h"
#include "internal/service/analytics/monitoring_action_service.h"
#include "internal/service/analytics/monitoring_scope.h"
#include "internal/service/analytics/remedial_service.h"
#include "internal/service/audit/audit_log_service.h"
#include "internal/service/errors.h"
#include "internal/service/master_data/privilege_service.h"
#include "internal/utils/text/text.h"

namespace ai {

namespace {

namespace arepo = repository::copilot;
using ojson = nlohmann::ordered_json;
using json = nlohmann::json;
using analytics::Caller;

// Redirect target shared by the five proctor actions and the token refresh.
constexpr const char* kMonitoring = "/admin/monitoring";

// ---- reading parameters by their JSON type ----

std::string Text(const json& p, const char* key) {
  // A missing key and a value of another JSON type both give "", so {"title": 5} is read the same
  // as no title.
  auto it = p.find(key);
  return it != p.end() && it->is_string() ? it->get<std::string>() : "";
}
// True even for a null or wrongly typed value; CreateSchedule relies on this to pick a key before
// reading it.
bool Has(const json& p, const char* key) { return p.find(key) != p.end(); }
// Numeric strings are not converted: {"minutes": "20"} reads as 0.
double Number(const json& p, const char* key) {
  auto it = p.find(key);
  return it != p.end() && it->is_number() ? it->get<double>() : 0;
}
// A whole number above 0, else 0.
long long Positive(const json& p, const char* key) {
  // Fractions are truncated and anything below 1 or from 1e12 up gives 0, e.g. 2.9 gives 2, 0.5
  // and -3 give 0; callers treat 0 as "not given" and apply their default.
  const double v = Number(p, key);
  return v >= 1 && v < 1e12 ? static_cast<long long>(v) : 0;
}
// The first of the keys whose text is not empty (before trimming), trimmed.
std::string FirstText(const json& p, std::initializer_list<const char*> keys) {
  // The emptiness test comes before trimming, so a first key holding only spaces wins and yields
  // "" even when a later key has real text.
  for (const char* k : keys) {
    const std::string v = Text(p, k);
    if (!v.empty()) return text::Trim(v);
  }
  return "";
}

// Wraps the text in the Markdown-style ** markers used throughout the result messages.
std::string Bold(const std::string& s) { return "**" + s + "**"; }

// English month abbreviations of the titles made for the user.
std::string DayTitle(model::Time t, bool with_clock) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Shifts the instant by the server's local offset before splitting it, so a time of 23:30 UTC
  // with a +7 hour offset is shown on the next calendar day at 06:30.
  const auto local = t + std::chrono::seconds(model::LocalOffsetSeconds(t));
  const auto days = std::chrono::floor<std::chrono::days>(local);
  const std::chrono::year_month_day ymd{days};
  const std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::seconds>(local - days)};
  char buf[48];
  // Gives "DD Mon YYYY", e.g. "05 Mar" followed by the four-digit year; the month index is
  // one-based, hence the -1.
  std::snprintf(buf, sizeof buf, "%02u %s %04d", static_cast<unsigned>(ymd.day()),
                kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()));
  std::string out = buf;
  // Appends " HH:MM" on a 24-hour clock; seconds are dropped.
  if (with_clock) {
    std::snprintf(buf, sizeof buf, " %02ld:%02ld", static_cast<long>(hms.hours().count()),
                  static_cast<long>(hms.minutes().count()));
    out += buf;
  }
  return out;
}

// A time the model wrote, in the server's local zone: RFC 3339, or
// "YYYY-MM-DD HH:MM[:SS]", or (when allowed) the date alone at midnight.
std::optional<model::Time> ReadTime(std::string t, bool date_alone) {
  // Trimmed first, so the length checks below apply to the text without surrounding whitespace.
  t = text::TrimAscii(t);
  // A 10-character text is taken as a bare date and padded to 16 characters with " 00:00"; only
  // the start time of a schedule allows this, so a bare end date is passed on unchanged.
  if (date_alone && t.size() == 10) t += " 00:00";
  // A 19-character value with seconds: the first 16 characters go to ParseRemedialTime and the two
  // digits after the last colon are added, e.g. "... 08:30:45" becomes the 08:30 result plus 45 s.
  if (t.size() == 19 && t[16] == ':' && (t[10] == ' ' || t[10] == 'T')) {
    const std::string secs = t.substr(17, 2);
    auto head = analytics::ParseRemedialTime(t.substr(0, 16));
    if (head && std::isdigit(static_cast<unsigned char>(secs[0])) && std::isdigit(static_cast<unsigned char>(secs[1])))
      return *head + std::chrono::seconds(std::stoi(secs));
  }
  // Everything else, including a 19-character value whose seconds are not digits or whose head
  // fails to parse, is handed whole to ParseRemedialTime.
  return analytics::ParseRemedialTime(t);
}

// A link's query value: spaces as "+", letters, digits and - _ . ~ as they
// are, everything else percent-encoded.
std::string QueryValue(const std::string& s) {
  // Bytes from 0x80 up pass through unencoded, so UTF-8 letters stay as they are; for example "a&b
  // c" becomes "a%26b+c".
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c >= 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // High nibble then low nibble, so '=' (0x3D) becomes "%3D".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Whether text starts with prefix, ignoring ASCII case.
bool StartsFold(const std::string& text, const std::string& prefix) {
  // An empty prefix gives false, so an empty level or program code never strips anything in
  // CreateGroup.
  return !prefix.empty() && text.size() >= prefix.size() &&
         text::EqualsAsciiFold(std::string_view(text).substr(0, prefix.size()), prefix);
}
// Drops leading spaces, tabs, hyphens and underscores, e.g. "-IPA-1" becomes "IPA-1"; used after a
// level or program prefix is cut off.
std::string StripLead(std::string s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '-' || s[i] == '_')) ++i;
  return s.substr(i);
}

// The separator is added only once the output is non-empty, so ["a", "b"] with ", " gives "a, b".
std::string Joined(const std::vector<std::string>& v, const char* sep) {
  std::string out;
  for (const auto& s : v) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

}  // namespace

// Key order is fixed by ordered_json; data and redirect_url are left out when absent, which
// Execute arranges for every non-success result.
ojson ActionResult::ToJSON() const {
  ojson j = ojson::object();
  j["action"] = action;
  j["status"] = status;
  j["title"] = title;
  j["message"] = message;
  if (data) j["data"] = *data;
  if (!redirect_url.empty()) j["redirect_url"] = redirect_url;
  j["executed_at"] = model::FormatRFC3339(executed_at);
  return j;
}

const char* ActionPrivilege(const std::string& action) {
  // Both a whitelist and a mapping: an action missing here is rejected by Execute, "admin" means
  // only an administrator, "" means no privilege check, and any other text is a privilege key
  // passed to PrivilegeService::CanAccess with the caller's role.
  static const std::map<std::string, const char*> kKeys = {
      {"create_bank", "banks.create_edit"},
      {"create_subject", "subjects"},
      {"create_level", "classes"},
      {"create_program", "classes"},
      {"create_group", "classes"},
      {"create_schedule", "schedules.manage"},
      {"generate_questions", "ai_generator"},
      {"reset_student_session", "monitoring.reset_session"},
      {"reset_blocked_all", "monitoring.reset_session"},
      {"extend_time", "monitoring.extend_time"},
      {"force_finish_student", "monitoring.force_stop"},
      {"force_finish_all", "monitoring.force_stop"},
      {"refresh_token", "admin"},
      {"get_active_summary", ""},
  };
  // nullptr marks an unknown action; the empty string marks an action open to every caller.
  auto it = kKeys.find(action);
  return it == kKeys.end() ? nullptr : it->second;
}

CopilotActionService::CopilotActionService(std::shared_ptr<database::DB> db,
                                           std::shared_ptr<master_data::PrivilegeService> privileges,
                                           std::shared_ptr<analytics::MonitoringActionService> monitoring,
                                           std::shared_ptr<analytics::ExamTokenStore> tokens, model::Clock clock)
    : db_(std::move(db)),
      privileges_(std::move(privileges)),
      monitoring_(std::move(monitoring)),
      tokens_(std::move(tokens)),
      clock_(clock ? std::move(clock) : model::SystemClock()) {}

// Only status, title and message are set here; Execute fills action and executed_at afterwards.
ActionResult CopilotActionService::Result(std::string status, std::string title, std::string message) {
  ActionResult r;
  r.status = std::move(status);
  r.title = std::move(title);
  r.message = std::move(message);
  return r;
}

ActionResult CopilotActionService::Execute(const Caller& caller, const ActionPayload& payload) {
  // These two checks throw before anything is run or audited, so an empty or unknown action leaves
  // no audit record.
  if (payload.action.empty()) throw service::BadRequest("payload aksi kosong");
  const char* key = ActionPrivilege(payload.action);
  if (!key) throw service::BadRequest("aksi '" + payload.action + "' tidak dikenali");
  // An array, string or null payload is treated as no parameters, so every handler reads from an
  // object.
  const json params = payload.parameters.is_object() ? payload.parameters : json::object();
  ActionResult r;
  // Three cases in the order of the table's rule: "admin" asks the caller, "" lets anyone through,
  // anything else asks the privilege service for the caller's role.
  const bool allowed = std::string(key) == "admin" ? caller.IsAdmin()
                       : *key == '\0'              ? true
                                                   : privileges_->CanAccess(caller.role, key);
  if (!allowed) {
    r = Result("error", "Akses Ditolak", kAccessDenied);
  } else {
    // Handlers throw service::Forbidden when a student, class, schedule or session lies outside
    // the caller's reach; that gives the same result as a failed privilege check, and any other
    // std::exception becomes "Aksi Gagal" carrying its message.
    try {
      r = Run(caller, payload.action, params);
    } catch (const service::Forbidden&) {
      r = Result("error", "Akses Ditolak", kAccessDenied);
    } catch (const std::exception& e) {
      r = Result("error", "Aksi Gagal", std::string("Aksi gagal dijalankan: ") + e.what());
    }
  }
  r.action = payload.action;
  r.executed_at = clock_();
  // Whichever path produced a non-success result, it leaves with no data and no redirect.
  if (r.status != "success") {
    r.data.reset();
    r.redirect_url.clear();
  }
  // Reached for allowed, denied and failed actions alike, so each dispatched outcome is recorded
  // once.
  Audit(caller, payload, r);
  return r;
}

void CopilotActionService::Audit(const Caller& caller, const ActionPayload& payload, const ActionResult& r) {
  try {
    model::AuditLog rec;
    rec.user_id = caller.id;
    rec.action = "COPILOT_ACTION";
    rec.resource_type = "copilot";
    ojson extra = ojson::object();
    extra["action"] = payload.action;
    // The raw parameters are logged, not the object-only copy; the replace handler turns invalid
    // UTF-8 into replacement characters instead of throwing, and the dump is reparsed into
    // ordered_json.
    extra["parameters"] = ojson::parse(payload.parameters.dump(-1, ' ', false, json::error_handler_t::replace));
    extra["status"] = r.status;
    extra["title"] = r.title;
    extra["role"] = caller.role;
    rec.details = audit::Details(r.message, extra);
    // A separate non-transactional write after the action; any exception from building or writing
    // the record is swallowed below.
    db_->Run([&](pqxx::nontransaction& n) { repository::audit::Insert(n, rec, clock_); });
  } catch (const std::exception&) {
    // The audit write never decides the action's outcome.
  }
}

// Every name reaching here is one of the fourteen in the privilege table, so the final fallback
// serves only get_active_summary; an action added to the table without a branch here would run the
// summary.
ActionResult CopilotActionService::Run(const Caller& caller, const std::string& action, const json& p) {
  if (action == "create_bank") return CreateBank(caller, p);
  if (action == "create_subject") return CreateSubject(p);
  if (action == "create_level") return CreateLevel(p);
  if (action == "create_program") return CreateProgram(p);
  if (action == "create_group") return CreateGroup(p);
  if (action == "create_schedule") return CreateSchedule(caller, p);
  if (action == "generate_questions") return GenerateQuestions(caller, p);
  if (action == "reset_student_session") return ResetStudentSession(caller, p);
  if (action == "reset_blocked_all") return ResetBlockedAll(caller, p);
  if (action == "extend_time") return ExtendTime(caller, p);
  if (action == "force_finish_student") return ForceFinishStudent(caller, p);
  if (action == "force_finish_all") return ForceFinishAll(caller, p);
  if (action == "refresh_token") return RefreshToken(caller, p);
  return ActiveSummary();
}

// ---- schedules named by the model ----

namespace {

// A schedule choice: id 0 with no refusal means nothing was named and no newest active schedule
// was found; a set refusal is returned to the user unchanged.
struct Target {
  std::uint64_t id = 0;
  std::string title;
  std::optional<ActionResult> refusal;
};

}  // namespace

// The schedule of `schedule_id` or `schedule_title`; the newest active one
// when neither is given; a refusal when what was named does not exist.
static Target ResolveSchedule(database::DB& db, const json& p, bool required) {
  Target t;
  // A schedule_id given as text or below 1 counts as absent, so the title is tried instead.
  const long long id = Positive(p, "schedule_id");
  const std::string title = text::Trim(Text(p, "schedule_title"));
  std::optional<arepo::ScheduleRow> row;
  // Priority is id, then title, then (only when not required) the newest active schedule; a
  // required lookup with nothing named runs no query.
  db.Run([&](pqxx::nontransaction& n) {
    if (id > 0) {
      row = arepo::ScheduleByID(n, static_cast<std::uint64_t>(id));
    } else if (!title.empty()) {
      row = arepo::FindScheduleByTitle(n, title);
    } else if (!required) {
      row = arepo::NewestActiveSchedule(n);
    }
  });
  if (row) {
    t.id = row->id;
    t.title = row->title;
    return t;
  }
  ActionResult r;
  r.status = "error";
  r.title = "Jadwal Tidak Ditemukan";
  // The refusal always names what was asked for; when nothing was named and the schedule was
  // optional, no refusal is set and the caller gets id 0.
  if (id > 0) {
    r.message = "Jadwal ujian dengan ID " + std::to_string(id) + " tidak ditemukan. Tidak ada yang diubah.";
    t.refusal = r;
  } else if (!title.empty()) {
    r.message = "Jadwal ujian '" + title + "' tidak ditemukan. Tidak ada yang diubah.";
    t.refusal = r;
  } else if (required) {
    r.message = "Harap sebutkan nama jadwal ujian yang ingin diselesaikan.";
    t.refusal = r;
  }
  return t;
}

// ---- proctor actions (through the monitoring action service) ----

ActionResult CopilotActionService::ResetStudentSession(const Caller& caller, const json& p) {
  // The identity is matched by FindStudent; the messages ask for a username or NISN.
  const std::string identity = text::Trim(Text(p, "student_id"));
  if (identity.empty())
    return Result("error", "Data Tidak Lengkap", "Harap sertakan Username atau NISN siswa yang ingin di-reset.");
  auto student = db_->Run([&](pqxx::nontransaction& n) { return arepo::FindStudent(n, identity); });
  if (!student)
    return Result("error", "Siswa Tidak Ditemukan", "Tidak ditemukan data siswa dengan identitas '" + identity + "'.");
  analytics::MonitoringScope scope(db_);
  // The student's class is checked before any session is read or changed; the thrown Forbidden
  // becomes an access-denied result in Execute.
  if (!scope.Of(caller).InClasses(student->group_id)) throw service::Forbidden(kAccessDenied);
  auto sessions = db_->Run([&](pqxx::nontransaction& n) { return arepo::OngoingSessionsOfStudent(n, student->id); });
  // Runs before the loop, so anything it raises happens before any session is reset.
  scope.RequireSessions(caller, sessions);
  for (auto id : sessions) monitoring_->ResetSession(caller, id, false);
  // The student is unblocked even when no session was ongoing; the result is still success with
  // affected 0.
  db_->Run([&](pqxx::nontransaction& n) { arepo::UnblockStudents(n, {student->id}); });
  auto r = Result("success", "Sesi Siswa Berhasil Di-Reset",
                  "Siswa " + Bold(student->name) + " (" + student->code +
                      ") telah di-reset dan dapat login kembali ke sesi ujian.");
  r.data = ojson{{"student_name", student->name},
                 {"student_id", student->code},
                 {"affected", static_cast<std::int64_t>(sessions.size())}};
  r.redirect_url = kMonitoring;
  return r;
}

ActionResult CopilotActionService::ResetBlockedAll(const Caller& caller, const json& p) {
  // Not required: empty parameters fall back to the newest active schedule, and with none the
  // query runs with id 0.
  auto target = ResolveSchedule(*db_, p, false);
  if (target.refusal) return *target.refusal;
  analytics::MonitoringScope scope(db_);
  const auto reach = scope.Of(caller);
  // The schedule itself is checked only when one was resolved; the session query is always limited
  // to the caller's classes.
  if (target.id) scope.RequireSchedule(caller, target.id);
  auto sessions =
      db_->Run([&](pqxx::nontransaction& n) { return arepo::OngoingSessions(n, target.id, reach.classes); });
  scope.RequireSessions(caller, sessions);
  for (auto id : sessions) monitoring_->ResetSession(caller, id, false);
  // The students are read from the same session list that was just reset, inside one
  // non-transactional call.
  db_->Run([&](pqxx::nontransaction& n) { arepo::UnblockStudents(n, arepo::StudentsOfSessions(n, sessions)); });
  auto r = Result("success", "Reset Massal Selesai",
                  "Berhasil me-reset " + Bold(std::to_string(sessions.size()) + " sesi siswa") +
                      " yang sebelumnya terblokir/terkunci.");
  r.data = ojson{{"affected", static_cast<std::int64_t>(sessions.size())}};
  r.redirect_url = kMonitoring;
  return r;
}

ActionResult CopilotActionService::ExtendTime(const Caller& caller, const json& p) {
  // Missing, non-numeric, fractional below 1 or text minutes all give the default of 15.
  long long minutes = Positive(p, "minutes");
  if (minutes == 0) minutes = 15;
  const std::string identity = text::Trim(Text(p, "student_id"));
  // Resolved even when a student is named, so a named schedule that does not exist refuses the
  // whole action before any time is added.
  auto target = ResolveSchedule(*db_, p, false);
  if (target.refusal) return *target.refusal;
  analytics::MonitoringScope scope(db_);
  const auto reach = scope.Of(caller);
  std::vector<std::uint64_t> sessions;
  if (!identity.empty()) {
    auto student = db_->Run([&](pqxx::nontransaction& n) { return arepo::FindStudent(n, identity); });
    if (!student)
      return Result(
          "error", "Siswa Tidak Ditemukan",
          "Tidak ditemukan data siswa dengan identitas '" + identity + "'. Tidak ada waktu yang ditambahkan.");
    // Only the student's class is checked on this path; the schedule is not passed to
    // RequireSchedule.
    if (!reach.InClasses(student->group_id)) throw service::Forbidden(kAccessDenied);
    auto mine = db_->Run([&](pqxx::nontransaction& n) { return arepo::OngoingSessionsOfStudent(n, student->id); });
    auto of_schedule =
        db_->Run([&](pqxx::nontransaction& n) { return arepo::OngoingSessions(n, target.id, reach.classes); });
    // A student named with a schedule: his sessions of that schedule; named
    // alone: his running sessions.
    const bool named_schedule = Positive(p, "schedule_id") > 0 || !text::Trim(Text(p, "schedule_title")).empty();
    for (auto id : mine)
      if (!named_schedule || std::find(of_schedule.begin(), of_schedule.end(), id) != of_schedule.end())
        sessions.push_back(id);
  } else {
    if (target.id) scope.RequireSchedule(caller, target.id);
    sessions = db_->Run([&](pqxx::nontransaction& n) { return arepo::OngoingSessions(n, target.id, reach.classes); });
  }
  // Checked before the loop, so any refusal happens before any session gets extra time.
  scope.RequireSessions(caller, sessions);
  std::int64_t affected = 0;
  // affected counts each ExtendTime call that returned, and is reported even when it is 0.
  for (auto id : sessions) {
    monitoring_->ExtendTime(caller, id, minutes);
    ++affected;
  }
  auto r = Result("success", "Waktu Tambahan Diberikan",
                  "+" + std::to_string(minutes) + " menit waktu tambahan berhasil diterapkan ke " +
                      Bold(std::to_string(affected) + " peserta ujian aktif") + ".");
  r.data = ojson{{"extra_minutes", minutes}, {"affected", affected}};
  r.redirect_url = kMonitoring;
  return r;
}

ActionResult CopilotActionService::ForceFinishStudent(const Caller& caller, const json& p) {
  // Unlike the reset, this ends every ongoing session of the student whatever its schedule and
  // does not unblock him.
  const std::string identity = text::Trim(Text(p, "student_id"));
  if (identity.empty())
    return Result("error", "Data Tidak Lengkap",
                  "Harap sertakan Username atau NISN siswa yang ingin diselesaikan ujiannya.");
  auto student = db_->Run([&](pqxx::nontransaction& n) { return arepo::FindStudent(n, identity); });
  if (!student)
    return Result("error", "Siswa Tidak Ditemukan", "Tidak ditemukan data siswa dengan identitas '" + identity + "'.");
  analytics::MonitoringScope scope(db_);
  if (!scope.Of(caller).InClasses(student->group_id)) throw service::Forbidden(kAccessDenied);
  auto sessions = db_->Run([&](pqxx::nontransaction& n) { return arepo::OngoingSessionsOfStudent(n, student->id); });
  scope.RequireSessions(caller, sessions);
  std::int64_t affected = 0;
  for (auto id : sessions) {
    monitoring_->ForceStopSession(caller, id);
    ++affected;
  }
  auto r = Result("success", "Ujian Siswa Diselesaikan",
                  "Sesi ujian siswa " + Bold(student->name) + " (" + student->code +
                      ") telah dihentikan/diselesaikan secara paksa.");
  r.data = ojson{{"student_name", student->name}, {"student_id", student->code}, {"affected", affected}};
  r.redirect_url = kMonitoring;
  return r;
}

ActionResult CopilotActionService::ForceFinishAll(const Caller& caller, const json& p) {
  // Required: with nothing named the user is asked to name the schedule, so this never falls back
  // to the newest active one.
  auto target = ResolveSchedule(*db_, p, true);
  if (target.refusal) return *target.refusal;
  analytics::MonitoringScope scope(db_);
  // The reach returned by the schedule check limits the session query; there is no separate
  // RequireSessions call on this path.
  const auto reach = scope.RequireSchedule(caller, target.id);
  auto sessions =
      db_->Run([&](pqxx::nontransaction& n) { return arepo::OngoingSessions(n, target.id, reach.classes); });
  std::int64_t affected = 0;
  for (auto id : sessions) {
    monitoring_->ForceStopSession(caller, id);
    ++affected;
  }
  auto r = Result("success", "Semua Peserta Diselesaikan",
                  "Ujian selesai! Sebanyak " + Bold(std::to_string(affected) + " sesi peserta") +
                      " yang sedang aktif telah diselesaikan secara massal.");
  r.data = ojson{{"affected", affected}};
  r.redirect_url = kMonitoring;
  return r;
}

// The caller is unused here; the "admin" entry of the privilege table is the only gate.
ActionResult CopilotActionService::RefreshToken(const Caller&, const json& p) {
  // Resolved only for the message and data: a named but missing schedule refuses before a token is
  // drawn, while the token drawn and stored is a single one, not tied to the schedule.
  auto target = ResolveSchedule(*db_, p, false);
  if (target.refusal) return *target.refusal;
  const auto state = tokens_->Store(tokens_->Draw());
  // With id 0 the message speaks of all active exams.
  const std::string title = target.id ? target.title : "Seluruh Ujian Aktif";
  auto r =
      Result("success", "Token Ujian Diperbarui",
             "Token ujian aktif sistem untuk " + Bold(title) + " telah diperbarui menjadi: " + Bold(state.token) + ".");
  r.data = ojson{{"token", state.token}, {"schedule_id", target.id}};
  r.redirect_url = kMonitoring;
  return r;
}

ActionResult CopilotActionService::ActiveSummary() {
  // All four counts come from one CountSummary call; the result links to the dashboard, not to
  // monitoring.
  const auto s = db_->Run([&](pqxx::nontransaction& n) { return arepo::CountSummary(n); });
  auto r = Result("success", "Ringkasan Operasional CBT",
                  "Saat ini terdapat " + Bold(std::to_string(s.schedules) + " Jadwal Ujian Aktif") + ", " +
                      Bold(std::to_string(s.sessions) + " Siswa") + " sedang aktif mengerjakan ujian, " +
                      Bold(std::to_string(s.banks) + " Total Bank Soal") + ", dan " +
                      Bold(std::to_string(s.students) + " Siswa") + " terdaftar.");
  r.data = ojson{{"active_schedules", s.schedules},
                 {"active_sessions", s.sessions},
                 {"total_banks", s.banks},
                 {"total_students", s.students}};
  r.redirect_url = "/admin/dashboard";
  return r;
}

// ---- banks, schedules, the generator ----

ActionResult CopilotActionService::CreateBank(const Caller& caller, const json& p) {
  const auto now = clock_();
  std::string title = text::Trim(Text(p, "title"));
  // The default title carries the day, e.g. "Bank Soal 05 Mar" and the year.
  if (title.empty()) title = "Bank Soal " + DayTitle(now, false);
  const std::string subject_name = text::Trim(Text(p, "subject_name"));
  std::string code = text::AsciiUpper(text::Trim(Text(p, "code")));
  const long long secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Default code from the last four digits of the epoch seconds and the caller id, e.g. seconds
  // ending in 4567 and caller 12 give "BNK-4567-12".
  if (code.empty()) code = "BNK-" + std::to_string(secs % 10000) + "-" + std::to_string(caller.id);
  double passing = Number(p, "passing_grade");
  // Written as !(passing > 0) so a missing, zero, negative or NaN grade all become 75.
  if (!(passing > 0)) passing = 75;

  std::map<std::string, long long> counts;
  // Counts come from the "compositions" object when there is one, else from the top-level
  // parameters themselves, where keys that do not name a question type are simply ignored.
  const json& source = Has(p, "compositions") && p["compositions"].is_object() ? p["compositions"] : p;
  for (auto it = source.begin(); it != source.end(); ++it) {
    auto type = ResolveTypeKey(it.key());
    const long long n = ParseCount(it.value());
    // Keys ResolveTypeKey does not know and counts of 0 or less are dropped; two keys resolving to
    // the same type leave the later one's count.
    if (type && n > 0) counts[*type] = n;
  }
  long long total = 0;
  // The total goes only into the message; the data reports total_questions 0, the new bank's
  // actual question count.
  for (const auto& [k, n] : counts) total += n;

  // The subject: without a name the first subject (lowest id); a name is
  // found by whole words, and created only for a caller who may create
  // subjects by hand.
  std::optional<arepo::NamedRow> subject;
  db_->Run([&](pqxx::nontransaction& n) {
    // No subject name means the first subject; a name that matches no subject by its words creates
    // one only for a caller holding the "subjects" privilege.
    if (subject_name.empty()) {
      subject = arepo::FirstSubject(n);
      return;
    }
    subject = arepo::SubjectByWords(n, subject_name);
    if (!subject && privileges_->CanAccess(caller.role, "subjects")) {
      try {
        const std::string scode = SubjectCode(subject_name, secs);
        subject = arepo::NamedRow{arepo::InsertSubject(n, subject_name, scode, "Wajib", std::nullopt, clock_), scode,
                                  subject_name};
      } catch (const std::exception&) {
        // A failed insert is swallowed, so the bank is still created, with no subject.
        subject.reset();
      }
    }
  });

  model::QuestionBank bank;
  bank.owner_id = caller.id;
  // subject_id stays unset when no subject was found or created.
  if (subject) bank.subject_id = subject->id;
  bank.code = code;
  bank.title = title;
  std::string base = Slugify(title);
  // A title that slugifies to nothing falls back to "bank-soal".
  if (base.empty()) base = "bank-soal";
  bank.passing_grade = passing;
  bank.question_config = BankConfig(counts).dump();
  bank.is_active = true;
  bank.complex_scoring_mode = "strict";
  bank.bank_type = "standard";
  try {
    db_->Tx([&](pqxx::work& tx) {
      // Slug suffix from the last five digits of the epoch seconds, e.g. "ulangan-54321"; if
      // taken, a second suffix from the last three digits of the clock's raw tick count is added
      // once.
      std::string slug = base + "-" + std::to_string(secs % 100000);
      if (arepo::SlugTaken(tx, slug))
        slug += "-" + std::to_string((now.time_since_epoch().count() % 1000000000) % 1000);
      bank.slug = slug;
      model::InsertOptions o;
      o.clock = clock_;
      model::Create(tx, bank, o);
    });
  } catch (const std::exception& e) {
    // A failed insert gives an error result rather than a throw, so Execute still audits it as an
    // error.
    return Result("error", "Gagal Membuat Bank Soal", std::string("Gagal menyimpan ke database: ") + e.what());
  }
  const std::string subject_text = subject ? subject->name : "";
  auto r = Result("success", "Bank Soal Berhasil Dibuat",
                  "Bank Soal '" + title + "' (Kode: `" + code + "`, Mapel: " + subject_text +
                      ") berhasil dibuat dengan target " + std::to_string(total) + " butir soal.");
  r.data = ojson{
      {"bank_id", bank.id}, {"title", title}, {"code", code}, {"subject_name", subject_text}, {"total_questions", 0}};
  // The link uses bank.id as it stands after model::Create inside the transaction.
  r.redirect_url = "/admin/banks/" + std::to_string(bank.id);
  return r;
}

namespace {

// Whether a level was found by its own code or name (or its code is the text
// asked for), not by a word of its name.
bool ExactLevel(const arepo::NamedRow& found, const std::string& code, const std::string& name,
                const std::string& asked) {
  // The third test lets a level whose code equals the text asked for count as exact even when
  // NormalizeLevel rewrote that text.
  return text::EqualsAsciiFold(found.code, code) || text::EqualsAsciiFold(found.name, name) ||
         text::EqualsAsciiFold(found.code, asked);
}

// The bank an action names, for the caller (a guru: his own banks only);
// with nothing named, the newest. A refusal when what was named is not found.
struct BankPick {
  // Empty bank with a non-empty named means something was asked for and not found; empty bank with
  // empty named means no bank exists at all.
  std::optional<arepo::BankRow> bank;
  std::string named;
};

BankPick PickBank(database::DB& db, const Caller& caller, const json& p, bool code_too) {
  BankPick out;
  // Only the "guru" role is limited to its own banks; every other role searches all banks.
  const std::optional<std::uint64_t> owner =
      caller.role == "guru" ? std::optional<std::uint64_t>(caller.id) : std::nullopt;
  const long long id = Positive(p, "bank_id");
  const std::string code = code_too ? text::Trim(Text(p, "bank_code")) : "";
  std::string name = text::Trim(Text(p, "bank_name"));
  // When codes are not looked up, a bank_code value is matched as a name instead.
  if (!code_too && name.empty()) name = text::Trim(Text(p, "bank_code"));
  db.Run([&](pqxx::nontransaction& n) {
    // Each stage runs only if the earlier ones found nothing and records what it tried; a later
    // success clears that, e.g. a missing bank_id 99 followed by a bank_name that matches returns
    // that bank.
    if (id > 0) {
      out.bank = arepo::BankByID(n, static_cast<std::uint64_t>(id), owner);
      if (!out.bank) out.named = "ID " + std::to_string(id);
    }
    if (!out.bank && !code.empty()) {
      out.bank = arepo::BankByCode(n, code, owner);
      if (!out.bank) out.named = code;
    }
    if (!out.bank && !name.empty()) {
      auto found = arepo::BanksNamed(n, name, owner);
      if (!found.empty()) out.bank = found.front();
      if (!out.bank) out.named = name;
    }
    // The newest bank is used only when nothing at all was named, never as a substitute for a
    // named bank that was not found.
    if (!out.bank && out.named.empty()) out.bank = arepo::NewestBank(n, owner);
    if (out.bank) out.named.clear();
  });
  return out;
}

}  // namespace

ActionResult CopilotActionService::CreateSchedule(const Caller& caller, const json& p) {
  const auto now = clock_();
  std::string title = text::Trim(Text(p, "title"));
  // The default title includes the day and the clock time, e.g. "Ujian Baru 05 Mar" with year and
  // "08:30".
  if (title.empty()) title = "Ujian Baru " + DayTitle(now, true);
  auto pick = PickBank(*db_, caller, p, true);
  if (!pick.bank) {
    if (!pick.named.empty())
      return Result(
          "error", "Bank Soal Tidak Ditemukan",
          "Bank Soal '" + pick.named + "' tidak ditemukan atau tidak dapat Anda akses. Tidak ada yang dibuat.");
    return Result("error", "Bank Soal Tidak Ditemukan",
                  "Tidak dapat membuat jadwal karena belum ada Bank Soal aktif yang sesuai. Buat bank soal terlebih "
                  "dahulu.");
  }
  const auto& bank = *pick.bank;
  long long duration = Positive(p, "duration_minutes");
  // A missing or invalid duration gives 90 minutes.
  if (duration == 0) duration = 90;

  // Has is true for a present key of any type, so a start_datetime that is null or not a string
  // hides start_time.
  const char* start_key = Has(p, "start_datetime") ? "start_datetime" : "start_time";
  model::Time start = now;
  if (const std::string s = text::Trim(Text(p, start_key)); !s.empty()) {
    // The start alone accepts a bare date, read as midnight local time.
    auto t = ReadTime(s, true);
    if (!t)
      return Result("error", "Waktu Tidak Valid",
                    "Waktu mulai '" + s + "' tidak terbaca. Gunakan format YYYY-MM-DD HH:MM.");
    start = *t;
  }
  // The default end allows 30 minutes beyond the duration: 90 minutes gives an end 120 minutes
  // after the start.
  model::Time end = start + std::chrono::minutes(duration + 30);
  if (const std::string s = text::Trim(Text(p, "end_datetime")); !s.empty()) {
    // The end needs a time of day; a bare date is not padded here.
    auto t = ReadTime(s, false);
    if (!t)
      return Result("error", "Waktu Tidak Valid",
                    "Waktu selesai '" + s + "' tidak terbaca. Gunakan format YYYY-MM-DD HH:MM.");
    end = *t;
  }
  // Only the order of start and end is checked; a given end shorter than the duration passes.
  if (end <= start) return Result("error", "Waktu Tidak Valid", "Waktu selesai harus setelah waktu mulai.");

  // The classes: ids, a level, class names; each named thing must match.
  std::vector<arepo::GroupRow> groups;
  // seen removes duplicates across the three sources while groups keeps first-found order: ids,
  // then the level, then class names.
  std::set<std::uint64_t> seen;
  std::vector<std::string> missing;
  auto add = [&](const std::vector<arepo::GroupRow>& rows) {
    for (const auto& g : rows)
      if (seen.insert(g.id).second) groups.push_back(g);
  };
  db_->Run([&](pqxx::nontransaction& n) {
    if (auto it = p.find("group_ids"); it != p.end() && it->is_array()) {
      std::vector<std::uint64_t> ids;
      for (const auto& v : *it)
        if (v.is_number() && v.get<double>() >= 1) ids.push_back(static_cast<std::uint64_t>(v.get<double>()));
      auto rows = arepo::GroupsByIDs(n, ids);
      // Fewer rows than ids means at least one id was not found, and the whole list is reported as
      // missing.
      if (rows.size() < ids.size()) missing.push_back("group_ids");
      add(rows);
    }
    std::string level = Text(p, "level");
    if (level.empty()) level = Text(p, "grade");
    const bool level_named = !level.empty();
    // Without a level parameter the level is guessed from the bank title, and a guess that matches
    // nothing is not reported as missing.
    if (!level_named) level = LevelTextOf(bank.title, false);
    std::string key = text::AsciiLower(level);
    // Every "kelas" is removed from the lowercased text before trimming, e.g. "Kelas 7" becomes
    // "7"; a level named only "Kelas" leaves nothing and is reported as missing.
    for (std::size_t at; (at = key.find("kelas")) != std::string::npos;) key.erase(at, 5);
    key = text::Trim(key);
    if (!key.empty()) {
      auto rows = arepo::GroupsOfLevels(n, arepo::LevelsByWords(n, key));
      if (rows.empty() && level_named) missing.push_back("tingkat " + level);
      add(rows);
    } else if (level_named) {
      missing.push_back("tingkat " + level);
    }
    if (auto it = p.find("class_names"); it != p.end() && it->is_array()) {
      for (const auto& v : *it) {
        // Non-strings and blank entries are skipped; each other name that matches no class is
        // listed as missing.
        if (!v.is_string() || text::Trim(v.get<std::string>()).empty()) continue;
        auto rows = arepo::GroupsByWords(n, text::Trim(v.get<std::string>()));
        if (rows.empty()) missing.push_back("rombel " + text::Trim(v.get<std::string>()));
        add(rows);
      }
    }
  });
  // Any unmatched name aborts before the scope check, listing everything that was missing at once.
  if (!missing.empty())
    return Result("error", "Rombel Tidak Ditemukan",
                  "Tidak ditemukan: " + Joined(missing, ", ") + ". Jadwal tidak dibuat.");
  if (groups.empty())
    return Result("error", "Rombel Tidak Ditemukan",
                  "Harap sebutkan rombel (class_names) atau tingkat (level) peserta ujian. Jadwal tidak dibuat.");
  analytics::MonitoringScope scope(db_);
  const auto reach = scope.Of(caller);
  // One class outside the caller's reach throws Forbidden, so nothing is created.
  for (const auto& g : groups)
    if (!reach.InClasses(g.id)) throw service::Forbidden(kAccessDenied);

  // The exam token: the live one; an administrator's schedule gets a new one
  // when none lives (only administrators write tokens).
  std::string token = tokens_->Current().token;
  // Only an administrator draws and stores a new token when none is live; a non-administrator then
  // gets an empty token in the data.
  if (token.empty() && caller.IsAdmin()) token = tokens_->Store(tokens_->Draw()).token;

  model::Schedule rec;
  rec.title = title;
  rec.start_datetime = start;
  rec.end_datetime = end;
  rec.duration_minutes = duration;
  // Integer division: 90 gives 45 and 45 gives 22.
  rec.min_duration_minutes = duration / 2;
  rec.random_questions = true;
  rec.random_options = true;
  rec.show_result = false;
  rec.show_explanation = false;
  rec.use_token = true;
  rec.prevent_cheating = true;
  rec.strict_end_time = false;
  rec.must_answer_all = true;
  rec.max_attempts = 1;
  rec.passing_grade = bank.passing_grade;
  rec.session_name = "Sesi 1";
  rec.target_religion = model::TargetReligion(Text(p, "target_religion"));
  rec.scoring_system = "classical";
  rec.created_by_id = caller.id;
  rec.is_active = true;
  try {
    db_->Tx([&](pqxx::work& tx) {
      // wanted is copied before the insert, so the remedial settings get the fields as set above
      // whatever InsertSchedule writes back into rec, taking only the new id from it.
      const model::Schedule wanted = rec;
      repository::schedule::InsertSchedule(tx, rec, clock_);
      model::Schedule settings = wanted;
      settings.id = rec.id;
      repository::analytics::WriteRemedialSettings(tx, settings);
      // Schedule, remedial settings, bank link and class links are written in one db_->Tx; a
      // failure at any step is reported as an error result below.
      repository::schedule::InsertScheduleBanks(tx, rec.id, {bank.id});
      std::vector<std::uint64_t> ids;
      for (const auto& g : groups) ids.push_back(g.id);
      repository::schedule::InsertScheduleGroups(tx, rec.id, ids);
    });
  } catch (const std::exception& e) {
    return Result("error", "Gagal Membuat Jadwal", std::string("Terjadi kesalahan saat menyimpan jadwal: ") + e.what());
  }
  std::string target;
  // Up to three class names are listed; more show the first two and a count, e.g. five classes
  // give "A, B dan 3 rombel lainnya".
  if (groups.size() <= 3) {
    std::vector<std::string> names;
    for (const auto& g : groups) names.push_back(g.name);
    target = Joined(names, ", ");
  } else {
    target = groups[0].name + ", " + groups[1].name + " dan " + std::to_string(groups.size() - 2) + " rombel lainnya";
  }
  auto r = Result("success", "Jadwal Ujian Berhasil Dibuat",
                  "Jadwal ujian " + Bold(title) + " berhasil dibuat menggunakan Bank Soal " + Bold(bank.title) +
                      " (Durasi: " + std::to_string(duration) + " Menit, Target: " + target + ").");
  // The token is returned under both "token" and "active_token".
  r.data = ojson{{"schedule_id", rec.id}, {"title", title}, {"bank_name", bank.title}, {"duration", duration},
                 {"groups", target},      {"token", token}, {"active_token", token}};
  r.redirect_url = "/admin/schedules";
  return r;
}

ActionResult CopilotActionService::GenerateQuestions(const Caller& caller, const json& p) {
  // Codes are not looked up here, so a bank_code value is matched as a bank name.
  auto pick = PickBank(*db_, caller, p, false);
  if (!pick.bank) {
    if (!pick.named.empty())
      return Result("error", "Bank Soal Tidak Ditemukan",
                    "Bank Soal '" + pick.named + "' tidak ditemukan atau tidak dapat Anda akses.");
    return Result("error", "Bank Soal Tidak Ditemukan",
                  "Silakan buat Bank Soal terlebih dahulu sebelum mengenerate butir soal.");
  }
  const auto& bank = *pick.bank;
  std::string topic = text::Trim(Text(p, "topic"));
  if (topic.empty()) topic = text::Trim(Text(p, "materi"));
  // The topic falls back to "materi", then to the bank title.
  if (topic.empty()) topic = bank.title;

  std::map<std::string, long long> comp;
  bool recognised = false;
  // Recognised as soon as any key resolves to a question type, even with a count of 0, so a
  // composition that parses to nothing does not fall back to the bank's configuration.
  if (auto it = p.find("compositions"); it != p.end() && it->is_object()) {
    for (auto c = it->begin(); c != it->end(); ++c) {
      if (auto type = ResolveTypeKey(c.key())) {
        comp[*type] = ParseCount(c.value());
        recognised = true;
      }
    }
  }
  if (!recognised) {
    // Parsed without exceptions: unreadable configuration is not an object and is skipped, ending
    // in the default mix.
    auto cfg = json::parse(bank.question_config, nullptr, false);
    if (cfg.is_object())
      for (auto c = cfg.begin(); c != cfg.end(); ++c)
        if (c->is_object() && c->contains("count") && (*c)["count"].is_number() && (*c)["count"].get<double>() > 0)
          comp[c.key()] = static_cast<long long>((*c)["count"].get<double>());
    // Default mix when the bank has no usable configuration: 5 multiple-choice and 2 essay
    // questions.
    if (comp.empty()) comp = {{"multiple_choice", 5}, {"essay", 2}};
  }
  long long total = 0;
  json compositions = json::object();
  // Counts of 0 or below are left out of both the link and the total.
  for (const auto& [k, n] : comp)
    if (n > 0) {
      compositions[k] = n;
      total += n;
    }
  // The composition JSON is percent-encoded as one query value, e.g. {"essay":2} becomes
  // %7B%22essay%22%3A2%7D.
  std::string link = "/admin/ai-generator?bank_id=" + std::to_string(bank.id) + "&topic=" + QueryValue(topic) +
                     "&compositions=" + QueryValue(compositions.dump()) + "&mode=mixed";
  // The two flags are added only for true booleans; a string "true" is ignored.
  if (auto it = p.find("include_passage"); it != p.end() && it->is_boolean() && it->get<bool>())
    link += "&include_passage=true";
  if (auto it = p.find("include_explanation"); it != p.end() && it->is_boolean() && it->get<bool>())
    link += "&include_explanation=true";
  // option_count is added only for a whole number of 1 or more.
  if (const long long options = Positive(p, "option_count"); options > 0)
    link += "&option_count=" + std::to_string(options);
  auto r = Result("success", "Menuju AI Generator",
                  "Halaman AI Generator dibuka dengan form yang sudah terisi otomatis — Bank: " + Bold(bank.title) +
                      ", Materi: " + Bold(topic) + ", Total: " + Bold(std::to_string(total) + " soal") +
                      ". Klik tombol **Generate** untuk mulai membuat soal!");
  r.data = ojson{{"bank_id", bank.id},
                 {"bank_title", bank.title},
                 {"topic", topic},
                 {"total_questions", total},
                 {"compositions", ojson::parse(compositions.dump())}};
  r.redirect_url = link;
  return r;
}

// ---- master data ----

ActionResult CopilotActionService::CreateSubject(const json& p) {
  // The name comes from the first of three keys that holds text.
  const std::string name = FirstText(p, {"name", "title", "subject_name"});
  if (name.empty())
    return Result("error", "Data Tidak Lengkap", "Harap sertakan nama mata pelajaran yang ingin dibuat.");
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock_().time_since_epoch()).count();
  std::string code = text::AsciiUpper(text::Trim(Text(p, "code")));
  // Without a code one is made by SubjectCode from the name and the epoch seconds.
  if (code.empty()) code = SubjectCode(name, secs);
  std::string category = text::Trim(Text(p, "category"));
  if (category.empty()) category = "Wajib";
  std::optional<std::uint64_t> program;
  // A program_id is used as given without being looked up; a program_name that matches nothing
  // leaves the subject without a program.
  if (const long long pid = Positive(p, "program_id"); pid > 0) {
    program = static_cast<std::uint64_t>(pid);
  } else if (const std::string pname = text::Trim(Text(p, "program_name")); !pname.empty()) {
    if (auto row = db_->Run([&](pqxx::nontransaction& n) { return arepo::ProgramByWords(n, pname); }))
      program = row->id;
  }
  // An existing subject matching either the code or the name is reported as success and left
  // unchanged.
  auto found = db_->Run([&](pqxx::nontransaction& n) { return arepo::SubjectByCodeOrName(n, code, name); });
  ActionResult r;
  std::uint64_t id = 0;
  std::string out_name = name, out_code = code, out_category = category;
  if (found) {
    id = found->id;
    out_name = found->name;
    out_code = found->code;
    r = Result("success", "Mata Pelajaran Sudah Terdaftar",
               "Mata pelajaran " + Bold(found->name) + " (Kode: `" + found->code + "`) sudah tersedia di sistem.");
  } else {
    try {
      id = db_->Run(
          [&](pqxx::nontransaction& n) { return arepo::InsertSubject(n, name, code, category, program, clock_); });
    } catch (const std::exception& e) {
      // An insert failure is returned as an error result, not thrown.
      return Result("error", "Gagal Membuat Mata Pelajaran", std::string("Gagal menyimpan ke database: ") + e.what());
    }
    r = Result("success", "Mata Pelajaran Berhasil Dibuat",
               "Mata pelajaran baru " + Bold(name) + " dengan kode `" + code + "` (Kategori: " + category +
                   ") berhasil ditambahkan ke Master Data.");
  }
  r.data = ojson{{"subject_id", id}, {"name", out_name}, {"code", out_code}, {"category", out_category}};
  r.redirect_url = "/admin/subjects";
  return r;
}

ActionResult CopilotActionService::CreateLevel(const json& p) {
  // The first of the four keys holding text, whether a name or a code.
  const std::string t = FirstText(p, {"name", "level_name", "code", "level_code"});
  if (t.empty())
    return Result("error", "Data Tidak Lengkap",
                  "Harap sertakan nama atau kode tingkat (misal: 'VII', '7', atau 'Kelas 7').");
  auto [code, name] = NormalizeLevel(t);
  // When NormalizeLevel cannot give both parts, the text itself becomes both code and name.
  if (code.empty() || name.empty()) code = name = t;
  const int number = RomanToInt(code);
  // A code RomanToInt reads as a positive number also offers that number's decimal text for the
  // look-up; otherwise the text is empty.
  const std::string decimal = number > 0 ? std::to_string(number) : "";
  ActionResult r;
  std::uint64_t id = 0;
  // An existing level is found as create_group finds it, so "VII" finds a
  // level named "Kelas VII" whatever its code.
  auto found = db_->Run([&](pqxx::nontransaction& n) { return arepo::FindLevel(n, code, name, {t}, decimal); });
  if (found) {
    id = found->id;
    // Only a level found by its own code or name is set to the normal form;
    // one found by a word of its name (a look-up wider than the level's own)
    // is reported as it is, so "IX" never renames "Kelas IX" coded L9.
    if (ExactLevel(*found, code, name, t) && (found->code != code || found->name != name)) {
      try {
        db_->Run([&](pqxx::nontransaction& n) { arepo::UpdateLevel(n, id, code, name, clock_); });
      } catch (const std::exception&) {
      }
    }
    r = Result("success", "Tingkat Sudah Terdaftar",
               "Tingkat/Level " + Bold(name) + " (Kode: `" + code + "`) sudah tersedia di sistem.");
  } else {
    try {
      // A new level is stored with the normalised code and name.
      id = db_->Run([&](pqxx::nontransaction& n) { return arepo::InsertLevel(n, code, name, clock_); });
    } catch (const std::exception& e) {
      return Result("error", "Gagal Membuat Tingkat", std::string("Gagal menyimpan ke database: ") + e.what());
    }
    r = Result("success", "Tingkat/Level Berhasil Dibuat",
               "Tingkat baru " + Bold(name) + " (`" + code + "`) berhasil ditambahkan ke Master Data.");
  }
  r.data = ojson{{"level_id", id}, {"name", name}, {"code", code}};
  r.redirect_url = "/admin/classes";
  return r;
}

ActionResult CopilotActionService::CreateProgram(const json& p) {
  const std::string t = FirstText(p, {"name", "program_name", "code", "program_code"});
  if (t.empty())
    return Result("error", "Data Tidak Lengkap",
                  "Harap sertakan nama atau kode program studi/jurusan (misal: 'IPA' atau 'Rekayasa Perangkat "
                  "Lunak').");
  // NormalizeProgram splits the text into a code and a name used both to find and to create the
  // program.
  const auto [code, name] = NormalizeProgram(t);
  // A match on either the code or the name counts as existing; the data then reports the stored
  // code and name.
  auto found = db_->Run([&](pqxx::nontransaction& n) { return arepo::ProgramByCodeOrName(n, code, name); });
  ActionResult r;
  std::uint64_t id = 0;
  std::string out_code = code, out_name = name;
  if (found) {
    id = found->id;
    out_code = found->code;
    out_name = found->name;
    r = Result("success", "Jurusan Sudah Terdaftar",
               "Program/Jurusan " + Bold(found->name) + " (Kode: `" + found->code + "`) sudah tersedia di sistem.");
  } else {
    try {
      id = db_->Run([&](pqxx::nontransaction& n) { return arepo::InsertProgram(n, code, name, clock_); });
    } catch (const std::exception& e) {
      return Result("error", "Gagal Membuat Jurusan", std::string("Gagal menyimpan ke database: ") + e.what());
    }
    r = Result("success", "Jurusan/Program Berhasil Dibuat",
               "Jurusan/Program studi baru " + Bold(name) + " (`" + code + "`) berhasil ditambahkan ke Master Data.");
  }
  r.data = ojson{{"program_id", id}, {"name", out_name}, {"code", out_code}};
  r.redirect_url = "/admin/classes";
  return r;
}

ActionResult CopilotActionService::CreateGroup(const json& p) {
  // Tried in this order and the first present non-null value wins, whatever its type;
  // ExpandClassNames takes it as a string or a list.
  static const char* kNameKeys[] = {"names",       "class_names", "group_names", "groups",     "classes",
                                    "rombel",      "rombels",     "name",        "group_name", "class_name",
                                    "rombel_name", "list",        "items",       "target",     "classes_list"};
  json value;
  for (const char* k : kNameKeys) {
    auto it = p.find(k);
    if (it != p.end() && !it->is_null()) {
      value = *it;
      break;
    }
  }
  if (value.is_null()) {
    const std::string a = Text(p, "start"), b = Text(p, "end");
    // Used only when no name key is present, e.g. start "9A" and end "9F" give "9A sampai 9F" for
    // ExpandClassNames.
    if (!a.empty() && !b.empty()) value = a + " sampai " + b;
  }
  const auto names = ExpandClassNames(value);
  if (names.empty())
    return Result("error", "Data Tidak Lengkap",
                  "Harap sertakan nama rombel/kelas (misal: '9A hingga 9F' atau ['9A', '9B', '9C']).");

  // The level: the hint, else the numeral of the first name.
  std::string level_text = FirstText(p, {"level_name", "level_code", "level", "grade"});
  // Without a hint the level is guessed from the first class name.
  if (level_text.empty()) level_text = LevelTextOf(names.front(), true);
  if (level_text.empty())
    return Result("error", "Data Tidak Lengkap",
                  "Harap sertakan tingkat rombel (misal level_name 'Kelas 7' atau level_code 'VII').");
  auto [lcode, lname] = NormalizeLevel(level_text);
  // Fallback when NormalizeLevel cannot give both parts, e.g. "10" gives code "10" and name "Kelas
  // 10".
  if (lcode.empty() || lname.empty()) {
    lcode = level_text;
    lname = "Kelas " + level_text;
  }
  const int n_level = RomanToInt(lcode);
  const std::string decimal = n_level > 0 ? std::to_string(n_level) : "";
  arepo::NamedRow level;
  try {
    db_->Run([&](pqxx::nontransaction& n) {
      std::vector<std::string> others;
      if (!decimal.empty()) others.push_back(decimal);
      // Unlike CreateLevel, any found level is set to the normal form, whether matched exactly or
      // by a word; if the update fails the found code and name are kept.
      if (auto found = arepo::FindLevel(n, lcode, lname, others, decimal)) {
        level = *found;
        if (found->code != lcode || found->name != lname) {
          try {
            arepo::UpdateLevel(n, found->id, lcode, lname, clock_);
            level.code = lcode;
            level.name = lname;
          } catch (const std::exception&) {
          }
        }
      } else {
        // A level that does not exist is created, so the classes always have one.
        level = arepo::NamedRow{arepo::InsertLevel(n, lcode, lname, clock_), lcode, lname};
      }
    });
  } catch (const std::exception& e) {
    return Result("error", "Gagal Membuat Rombel", std::string("Gagal menyimpan tingkat: ") + e.what());
  }

  // The program.
  std::optional<std::uint64_t> program_id;
  std::string program_code;
  try {
    db_->Run([&](pqxx::nontransaction& n) {
      // A program_id is kept even when no row matches it; program_code then stays empty and is not
      // stripped from names.
      if (const long long pid = Positive(p, "program_id"); pid > 0) {
        program_id = static_cast<std::uint64_t>(pid);
        if (auto row = arepo::ProgramByID(n, *program_id)) program_code = row->code;
      } else if (const std::string pname = text::Trim(Text(p, "program_name")); !pname.empty()) {
        const auto [pc, pn] = NormalizeProgram(pname);
        if (auto row = arepo::ProgramByCodeOrName(n, pc, pn)) {
          program_id = row->id;
          program_code = row->code;
        } else {
          // An unknown program name creates the program.
          program_id = arepo::InsertProgram(n, pc, pn, clock_);
          program_code = pc;
        }
      }
    });
  } catch (const std::exception&) {
    // Any failure leaves the classes without a program instead of stopping the action.
    program_id.reset();
    program_code.clear();
  }

  std::vector<std::string> saved;
  for (const auto& raw : names) {
    const std::string name = text::Trim(raw);
    if (name.empty()) continue;
    std::string rest = name;
    // Prefixes are cut in order: level code (any case), decimal level (exact), program code (any
    // case). Example: level IX, decimal 9, name "9A" gives code "A" and full "IX A"; with program
    // IPA, "IX-IPA-1" gives code "1" and full "IX IPA 1".
    if (StartsFold(rest, level.code)) rest = StripLead(rest.substr(level.code.size()));
    if (!decimal.empty() && rest.rfind(decimal, 0) == 0) rest = StripLead(rest.substr(decimal.size()));
    if (!program_code.empty() && StartsFold(rest, program_code)) rest = StripLead(rest.substr(program_code.size()));
    // A name that is only prefixes, such as "IX", keeps the whole name as its code.
    const std::string code = rest.empty() ? name : rest;
    const std::string full =
        program_code.empty() ? level.code + " " + code : level.code + " " + program_code + " " + code;
    try {
      db_->Run([&](pqxx::nontransaction& n) {
        // A class is found by the level and either its short code or its full name; a failed
        // update is swallowed and the class still counts as saved.
        if (auto g = arepo::FindGroup(n, level.id, level.code, {code, name}, {full, name})) {
          try {
            arepo::UpdateGroup(n, g->id, level.id, program_id, code, full, clock_);
          } catch (const std::exception&) {
          }
        } else {
          arepo::InsertGroup(n, level.id, program_id, code, full, clock_);
        }
      });
      // Only reached when the look-up and any insert returned; a thrown failure skips the class.
      saved.push_back(full);
    } catch (const std::exception&) {
      // A class that cannot be saved is skipped.
    }
  }
  // Fails only when every class failed; partial success reports just the saved ones.
  if (saved.empty()) return Result("error", "Gagal Membuat Rombel", "Tidak ada data rombel yang berhasil diproses.");
  ActionResult r;
  if (saved.size() == 1) {
    r = Result("success", "Rombel/Kelas Berhasil Dibuat",
               "Rombel " + Bold(saved.front()) + " untuk Tingkat " + Bold(level.name + " (" + level.code + ")") +
                   " berhasil disimpan di Master Data.");
  } else {
    r = Result("success", "Rombel Massal Berhasil Dibuat",
               "Sebanyak " + Bold(std::to_string(saved.size()) + " Rombel") + " (" + Bold(Joined(saved, ", ")) +
                   ") untuk Tingkat " + Bold(level.name + " (" + level.code + ")") +
                   " berhasil disimpan di Master Data.");
  }
  // created_groups lists the full names as saved, in the order the names were given.
  r.data = ojson{{"created_groups", saved},
                 {"level_name", level.name},
                 {"level_code", level.code},
                 {"total", static_cast<std::int64_t>(saved.size())}};
  r.redirect_url = "/admin/classes";
  return r;
}

}  // namespace ai
