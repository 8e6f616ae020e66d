/*
 * Turns monitoring HTTP requests into calls on two services: MonitoringService for reads, and
 * MonitoringActionService for token, session, schedule and announcement actions. Most routes check
 * their privilege key through Allowed, then read their path id, then run the service call inside
 * handler::Serve, whose Answers table maps thrown failures to status codes. OnPathID and Extend
 * fold that sequence for routes that need nothing more. Bodies are bound through binding schemas,
 * except the reset and unblock flags, which LenientKey reads leniently. Actions over many sessions
 * answer through ReplyBulk, which turns a partial outcome into a refusal that carries the counts.
 */
#include "internal/handler/admin/analytics/monitoring_handler.h"

#include <optional>
#include <string>
#include <vector>

#include "internal/handler/common/params.h"
#include "internal/handler/common/reply.h"
#include "internal/middleware/identity.h"
#include "internal/service/analytics/monitoring_action_service.h"
#include "internal/service/analytics/monitoring_service.h"
#include "internal/service/master_data/privilege_service.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"

namespace handler::analytics {

namespace {

using ojson = nlohmann::ordered_json;
using ::analytics::Caller;

// Indonesian texts for the 400 answers. kBadSessionExam serves the session actions, while
// kBadSession serves the single extend-time route and the violation-log read.
constexpr const char* kBadSessionExam = "ID Sesi Ujian tidak valid";
constexpr const char* kBadSession = "ID Sesi tidak valid";
constexpr const char* kBadSchedule = "ID Jadwal tidak valid";
constexpr const char* kBadMinutes = "Parameter menit tambahan harus lebih dari 0";
constexpr const char* kBadReopenMinutes = "Parameter menit tambahan harus bilangan bulat 0 atau lebih";
constexpr const char* kBadBroadcast = "Judul dan isi pesan pengumuman wajib diisi";

// ---- request bodies ----

struct BulkResetRequest {
  // BulkResetSchema marks this list "required"; clear_answers stays false when the field is
  // absent.
  std::vector<std::uint64_t> session_ids;
  bool clear_answers = false;
};

// The schema is built once, on the first call, as a function-local static and is shared by all
// later requests.
const binding::Schema<BulkResetRequest>& BulkResetSchema() {
  static const auto schema = binding::Schema<BulkResetRequest>()
                                 .Field(&BulkResetRequest::session_ids, "session_ids", "SessionIDs", "required")
                                 .Field(&BulkResetRequest::clear_answers, "clear_answers", "ClearAnswers");
  return schema;
}

struct ExtendTimeRequest {
  // The "min=1" rule refuses 0 and negative values, so the default 0 never reaches a service from
  // a body that bound.
  std::int64_t additional_minutes = 0;
};

const binding::Schema<ExtendTimeRequest>& ExtendTimeSchema() {
  static const auto schema = binding::Schema<ExtendTimeRequest>().Field(
      &ExtendTimeRequest::additional_minutes, "additional_minutes", "AdditionalMinutes", "required,min=1");
  return schema;
}

struct SendBroadcastRequest {
  std::string level;
  std::string display_type;
  std::string title;
  std::string message;
  // Only title and message are required. Level, display_type and duration_seconds pass to the
  // service as sent, and are empty or 0 when missing.
  std::int64_t duration_seconds = 0;
};

const binding::Schema<SendBroadcastRequest>& SendBroadcastSchema() {
  using R = SendBroadcastRequest;
  static const auto schema = binding::Schema<R>()
                                 .Field(&R::level, "level", "Level")
                                 .Field(&R::display_type, "display_type", "DisplayType")
                                 .Field(&R::title, "title", "Title", "required")
                                 .Field(&R::message, "message", "Message", "required")
                                 .Field(&R::duration_seconds, "duration_seconds", "DurationSeconds");
  return schema;
}

// The key of a body read leniently (a missing, empty or unreadable body has
// none); keys match ignoring letter case, like every bound body.
std::optional<nlohmann::json> LenientKey(const httpx::Context& c, const std::string& key) {
  // Parsing with exceptions switched off (the third argument false) yields a discarded value
  // instead of throwing, which is how an unreadable body ends up with no key.
  const auto body = nlohmann::json::parse(binding::RequestBody(c), nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  if (auto it = body.find(key); it != body.end()) return *it;
  // This fallback scan lower-cases each key and compares it with `key`, so `key` must already be
  // lower case. "Clear_Answers" therefore matches "clear_answers", but "ClearAnswers" does not,
  // because folding cannot add the underscore.
  for (auto i = body.begin(); i != body.end(); ++i) {
    std::string k = i.key();
    for (auto& ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (k == key) return i.value();
  }
  return std::nullopt;
}

// `clear_answers` of the reset bodies: a missing, empty or unreadable body
// counts as false and is not refused.
bool ClearAnswers(const httpx::Context& c) {
  const auto v = LenientKey(c, "clear_answers");
  // Only a JSON true counts; the string "true" or the number 1 gives false.
  return v && v->is_boolean() && v->get<bool>();
}

// `additional_minutes` of a reopening or an unblock: the minutes a session
// whose time is over gets from now; missing (or null, or no body) is 0.
// nullopt when it is there and not a whole number of 0 or more.
std::optional<std::int64_t> ReopenMinutes(const httpx::Context& c) {
  const auto v = LenientKey(c, "additional_minutes");
  // Examples: null or no body gives 0 and 15 gives 15. The values -5, 2.5 and "15" all give
  // nullopt, which the callers answer with 400 kBadReopenMinutes.
  if (!v || v->is_null()) return 0;
  if (!v->is_number_integer() || v->get<std::int64_t>() < 0) return std::nullopt;
  return v->get<std::int64_t>();
}

// The identity comes from what the auth middleware stored on the context; GetActiveSchedules
// treats id 0 or an empty role as not signed in.
Caller CallerOf(const httpx::Context& c) { return Caller{middleware::getAuthUserID(c), middleware::getAuthRole(c)}; }

// Reads and actions: every failure 500 with its text ("error"), a caller out
// of reach 403 "Access denied" ("fail").
handler::Answers Route(int status = 500) {
  handler::Answers a;
  a.All(status);
  a.Forbidden(403);
  return a;
}

// The actions on one session: besides Route's answers, an action that cannot
// take effect is refused with 422 and the reason ("fail"; not 409, which the
// screens read as a repeated click still being served), a request that
// cannot be carried out as sent with 400.
handler::Answers SessionRoute() {
  handler::Answers a = Route();
  a.Refused(422, "", handler::Envelope::Fail);
  a.BadRequest(400, "", handler::Envelope::Fail);
  return a;
}

// A query number: missing gives `fallback`, text that is not a decimal whole
// number 0.
std::int64_t QueryNumber(const httpx::Context& c, const char* key, std::int64_t fallback) {
  const std::string v = c.req.Query(key);
  // Only a missing or empty parameter falls back to `fallback`. For example, page=abc gives 0, not
  // 1, and that 0 is handed to the service unchanged.
  if (v.empty()) return fallback;
  return handler::ParseInt(v).value_or(0);
}

// A positive decimal id of the query, else 0.
std::uint64_t QueryID(const httpx::Context& c, const char* key) {
  // Feeds the optional group_id and schedule_id filters; an absent filter reaches the service as
  // 0.
  return handler::ParseUint(c.req.Query(key)).value_or(0);
}

ojson TokenJson(const ::analytics::TokenState& t) {
  ojson j = ojson::object();
  j["token"] = t.token;
  j["countdown"] = t.countdown;
  return j;
}

// The answer of an action over many sessions: `message` when every session
// was done; otherwise a refusal saying how many were and were not, why, and
// that repeating it does the rest (503 while the database is away). The
// counts go along either way.
void ReplyBulk(httpx::Context& c, const ::analytics::BulkOutcome& out, const std::string& message,
               const std::string& action) {
  // Example: StopAll with total 30, done 27 and failed() 3 answers 500 (503 when unavailable) with
  // "Hentikan Semua belum selesai: 27 dari 30 sesi berhasil, 3 sesi belum. ...", and data holding
  // the three counts and the reason. When failed() is 0 the answer is a plain success without a
  // reason.
  ojson data = ojson::object();
  data["total"] = out.total;
  data["done"] = out.done;
  data["failed"] = out.failed();
  if (out.failed() <= 0) {
    response::Success(c, message, std::move(data));
    return;
  }
  data["reason"] = out.reason;
  response::Fail(c, out.unavailable ? 503 : 500,
                 action + " belum selesai: " + std::to_string(out.done) + " dari " + std::to_string(out.total) +
                     " sesi berhasil, " + std::to_string(out.failed()) + " sesi belum. Penyebab: " + out.reason +
                     " Ulangi " + action + " untuk menyelesaikan sisanya.",
                 std::move(data));
}

}  // namespace

MonitoringHandler::MonitoringHandler(std::shared_ptr<::analytics::MonitoringService> monitoring,
                                     std::shared_ptr<::analytics::MonitoringActionService> actions,
                                     std::shared_ptr<::master_data::PrivilegeService> privileges)
    : monitoringService(std::move(monitoring)), actionService(std::move(actions)), privileges_(std::move(privileges)) {}

// RequirePrivilege writes the refusal itself when the key is missing, so callers only need to
// return on false.
bool MonitoringHandler::Allowed(httpx::Context& c, const char* key) {
  return handler::RequirePrivilege(c, *privileges_, key);
}

void MonitoringHandler::OnPathID(httpx::Context& c, const char* key, const char* param, const char* bad,
                                 const std::function<void(const Caller&, std::uint64_t)>& act) {
  if (!Allowed(c, key)) return;
  auto id = handler::PathID(c, param, bad);
  if (!id) return;
  // Every OnPathID route gets SessionRoute's 422 and 400 answers on top of Route's, including the
  // reads (live stats, violation logs and broadcasts).
  handler::Serve(c, SessionRoute(), [&] { act(CallerOf(c), *id); });
}

void MonitoringHandler::Extend(
    httpx::Context& c, const char* param, const char* bad, const char* message, const char* action,
    const std::function<std::optional<::analytics::BulkOutcome>(const Caller&, std::uint64_t, std::int64_t)>& extend) {
  if (!Allowed(c, "monitoring.extend_time")) return;
  auto id = handler::PathID(c, param, bad);
  if (!id) return;
  ExtendTimeRequest req;
  // Whenever BindText returns a truthy value the body is refused with 400, using the single
  // kBadMinutes text no matter which rule failed.
  if (ExtendTimeSchema().BindText(binding::RequestBody(c), req)) {
    response::Fail(c, 400, kBadMinutes);
    return;
  }
  handler::Serve(c, SessionRoute(), [&] {
    const auto out = extend(CallerOf(c), *id, req.additional_minutes);
    // A single session's extend returns nullopt and gets the plain message. A schedule's extend
    // returns counts, which ReplyBulk may turn into a refusal.
    if (out) {
      ReplyBulk(c, *out, message, action);
    } else {
      response::Success(c, message);
    }
  });
}

// ---- reads ----

void MonitoringHandler::GetActiveSchedules(httpx::Context& c) {
  if (!Allowed(c, "monitoring")) return;
  const Caller caller = CallerOf(c);
  // This check runs after the privilege check, so a request with no identity that still passes
  // RequirePrivilege is answered 401 here.
  if (caller.id == 0 || caller.role.empty()) {
    response::Fail(c, 401, "Unauthorized");
    return;
  }
  const std::string all = c.req.Query("all");
  const std::uint64_t schedule_id = QueryID(c, "schedule_id");
  handler::Serve(c, Route(), [&] {
    ojson list = ojson::array();
    // Only the exact texts "true" and "1" ask for all schedules; "TRUE" or "yes" count as false.
    for (const auto& s : monitoringService->GetActiveSchedules(caller, all == "true" || all == "1", schedule_id)) {
      list.push_back(::analytics::ActiveScheduleToJson(s));
    }
    response::Success(c, "Active schedules fetched", std::move(list));
  });
}

void MonitoringHandler::GetLiveStats(httpx::Context& c) {
  OnPathID(c, "monitoring", "schedule_id", kBadSchedule, [&](const Caller& who, std::uint64_t id) {
    response::Success(c, "Live stats fetched", ::analytics::LiveStatsToJson(monitoringService->GetLiveStats(who, id)));
  });
}

void MonitoringHandler::GetParticipants(httpx::Context& c) {
  if (!Allowed(c, "monitoring")) return;
  auto id = handler::PathID(c, "schedule_id", kBadSchedule);
  if (!id) return;
  ::analytics::ParticipantQuery q;
  q.search = c.req.Query("search");
  q.status = c.req.Query("status");
  q.room = c.req.Query("room");
  q.group_id = QueryID(c, "group_id");
  // The defaults 1 and 20 apply only when the parameter is missing; the violations read uses 50
  // per page instead.
  q.page = QueryNumber(c, "page", 1);
  q.per_page = QueryNumber(c, "per_page", 20);
  handler::Serve(c, Route(), [&] {
    response::Success(c, "Participants fetched",
                      ::analytics::ParticipantPageToJson(monitoringService->GetParticipants(CallerOf(c), *id, q)));
  });
}

void MonitoringHandler::GetLiveScore(httpx::Context& c) {
  // A monitoring read first: the live-score rule below only narrows it.
  if (!Allowed(c, "monitoring")) return;
  auto id = handler::PathID(c, "schedule_id", kBadSchedule);
  if (!id) return;
  handler::Serve(c, Route(), [&] {
    response::Success(c, "Live scores fetched",
                      ::analytics::ParticipantPageToJson(monitoringService->GetLiveScore(CallerOf(c), *id)));
  });
}

void MonitoringHandler::GetViolations(httpx::Context& c) {
  if (!Allowed(c, "monitoring")) return;
  auto id = handler::PathID(c, "schedule_id", kBadSchedule);
  if (!id) return;
  ::analytics::ViolationQuery q;
  q.search = c.req.Query("search");
  q.risk_level = c.req.Query("risk_level");
  q.room = c.req.Query("room");
  q.group_id = QueryID(c, "group_id");
  q.page = QueryNumber(c, "page", 1);
  q.per_page = QueryNumber(c, "per_page", 50);
  handler::Serve(c, Route(), [&] {
    response::Success(c, "Violations fetched", monitoringService->GetViolations(CallerOf(c), *id, q));
  });
}

void MonitoringHandler::GetStudentViolationLogs(httpx::Context& c) {
  OnPathID(c, "monitoring", "session_id", kBadSession, [&](const Caller& who, std::uint64_t id) {
    response::Success(c, "Student violation logs fetched", monitoringService->GetStudentViolationLogs(who, id));
  });
}

// ---- token and proctor code ----

void MonitoringHandler::GetToken(httpx::Context& c) {
  if (!Allowed(c, "monitoring")) return;
  handler::Serve(c, Route(), [&] {
    // Answers the token and countdown plus the logout-code flag and the code itself, whereas
    // GenerateToken's answer carries only the first two through TokenJson.
    const auto t = actionService->GetToken();
    ojson data = ojson::object();
    data["token"] = t.token;
    data["countdown"] = t.countdown;
    data["logout_code_enabled"] = t.logout_code_enabled;
    data["logout_code"] = t.logout_code;
    response::Success(c, "Token fetched", std::move(data));
  });
}

void MonitoringHandler::GenerateToken(httpx::Context& c) {
  // No privilege key is checked here; the header lists this route as administrators-only through
  // the router's AdminOnly guard.
  handler::Serve(c, Route(),
                 [&] { response::Success(c, "Token generated", TokenJson(actionService->GenerateNewToken())); });
}

void MonitoringHandler::RefreshLogoutCode(httpx::Context& c) {
  // Uses its own Answers: every failure is 500 with the given text in front, and there is no
  // Forbidden entry, since no caller is passed to the service.
  handler::Answers a;
  a.All(500, "Gagal memperbarui kode: ");
  handler::Serve(c, a, [&] {
    ojson data = ojson::object();
    data["logout_code"] = actionService->RefreshLogoutCode();
    response::Success(c, "Kode logout diperbarui", std::move(data));
  });
}

// ---- sessions ----

void MonitoringHandler::BlockSession(httpx::Context& c) {
  OnPathID(c, "monitoring.force_stop", "session_id", kBadSessionExam, [&](const Caller& who, std::uint64_t id) {
    actionService->BlockSession(who, id);
    response::Success(c, "Siswa berhasil diblokir / dikunci");
  });
}

void MonitoringHandler::UnblockSession(httpx::Context& c) {
  OnPathID(c, "monitoring.reset_session", "session_id", kBadSessionExam, [&](const Caller& who, std::uint64_t id) {
    // The minutes are read inside Serve, so a bad value is answered only after the privilege and
    // path id have passed. Each lenient read parses the body again.
    const auto minutes = ReopenMinutes(c);
    if (!minutes) return response::Fail(c, 400, kBadReopenMinutes);
    actionService->UnblockSession(who, id, *minutes);
    response::Success(c, "Siswa berhasil diizinkan login kembali");
  });
}

void MonitoringHandler::ResetDevice(httpx::Context& c) {
  OnPathID(c, "monitoring.reset_session", "session_id", kBadSessionExam, [&](const Caller& who, std::uint64_t id) {
    actionService->ResetDevice(who, id);
    response::Success(c, "Device reset successfully");
  });
}

void MonitoringHandler::ResetSession(httpx::Context& c) {
  OnPathID(c, "monitoring.reset_session", "session_id", kBadSessionExam, [&](const Caller& who, std::uint64_t id) {
    // clear_answers is read first and picks both the service mode and the success text. A refused
    // minutes value stops before the service is called, whatever the flag says.
    const bool clear = ClearAnswers(c);
    const auto minutes = ReopenMinutes(c);
    if (!minutes) return response::Fail(c, 400, kBadReopenMinutes);
    actionService->ResetSession(who, id, clear, *minutes);
    response::Success(c, clear ? "Sesi ujian berhasil di-reset total (jawaban dihapus)"
                               : "Sesi ujian berhasil dibuka kembali (jawaban tetap)");
  });
}

void MonitoringHandler::ForceStopSession(httpx::Context& c) {
  OnPathID(c, "monitoring.force_stop", "session_id", kBadSessionExam, [&](const Caller& who, std::uint64_t id) {
    actionService->ForceStopSession(who, id);
    response::Success(c, "Session force stopped");
  });
}

void MonitoringHandler::ExtendTime(httpx::Context& c) {
  Extend(c, "session_id", kBadSession, "Waktu ujian berhasil ditambahkan", "Tambah waktu",
         [&](const Caller& who, std::uint64_t id, std::int64_t minutes) -> std::optional<::analytics::BulkOutcome> {
           // The single-session extend has no counts to report, so nullopt sends Extend down the
           // plain-success path.
           actionService->ExtendTime(who, id, minutes);
           return std::nullopt;
         });
}

void MonitoringHandler::BulkReset(httpx::Context& c) {
  if (!Allowed(c, "monitoring.reset_session")) return;
  BulkResetRequest req;
  // BindJSON writes its own 400 on failure, and the "required" rule refuses a body without
  // session_ids.
  if (!binding::BindJSON(c, BulkResetSchema(), req)) return;
  handler::Serve(c, Route(), [&] {
    // The action name follows clear_answers, so a partial outcome names which kind of reset to
    // repeat.
    ReplyBulk(c, actionService->BulkReset(CallerOf(c), req.session_ids, req.clear_answers), "Bulk reset successfully",
              req.clear_answers ? "Reset Total sesi terpilih" : "Buka Kembali sesi terpilih");
  });
}

// ---- schedules ----

void MonitoringHandler::ResetAll(httpx::Context& c) {
  OnPathID(c, "monitoring.reset_session", "schedule_id", kBadSchedule, [&](const Caller& who, std::uint64_t id) {
    // The flag is read leniently, so no body or an unreadable one reopens the sessions with their
    // answers kept, rather than being refused.
    const bool clear = ClearAnswers(c);
    ReplyBulk(c, actionService->ResetAll(who, id, clear),
              clear ? "Semua sesi berhasil di-reset total (jawaban dihapus)"
                    : "Semua sesi berhasil dibuka kunci (jawaban tetap aman)",
              clear ? "Reset Total Semua" : "Buka Kembali Semua");
  });
}

void MonitoringHandler::StopAll(httpx::Context& c) {
  OnPathID(c, "monitoring.force_stop", "schedule_id", kBadSchedule, [&](const Caller& who, std::uint64_t id) {
    ReplyBulk(c, actionService->StopAll(who, id), "All active sessions stopped", "Hentikan Semua");
  });
}

void MonitoringHandler::ExtendTimeAll(httpx::Context& c) {
  Extend(c, "schedule_id", kBadSchedule, "Waktu ujian berhasil ditambahkan ke seluruh peserta aktif",
         "Tambah Waktu Semua",
         [&](const Caller& who, std::uint64_t id, std::int64_t minutes) -> std::optional<::analytics::BulkOutcome> {
           // Returns the service's counts, so Extend answers through ReplyBulk.
           return actionService->ExtendTimeAll(who, id, minutes);
         });
}

void MonitoringHandler::ResetViolations(httpx::Context& c) {
  OnPathID(c, "monitoring.reset_session", "schedule_id", kBadSchedule, [&](const Caller& who, std::uint64_t id) {
    // Clears the violation logs of the whole schedule in one call; no counts come back, so the
    // answer is a plain success.
    actionService->ResetScheduleViolations(who, id);
    response::Success(c, "Log pelanggaran jadwal berhasil dibersihkan");
  });
}

// ---- announcements ----

void MonitoringHandler::SendBroadcast(httpx::Context& c) {
  if (!Allowed(c, "monitoring.broadcast")) return;
  auto id = handler::PathID(c, "schedule_id", kBadSchedule);
  if (!id) return;
  SendBroadcastRequest req;
  // Any bind failure, including an empty title or message, answers the single kBadBroadcast text.
  if (SendBroadcastSchema().BindText(binding::RequestBody(c), req)) {
    response::Fail(c, 400, kBadBroadcast);
    return;
  }
  ::analytics::BroadcastInput in{req.level, req.display_type, req.title, req.message, req.duration_seconds};
  // Route(400) makes service failures here answer 400 instead of 500, while a schedule out of
  // reach still gets 403.
  handler::Serve(c, Route(400), [&] {
    const auto m = actionService->SendBroadcast(CallerOf(c), *id, in);
    response::Success(c, "Pengumuman berhasil disiarkan ke seluruh peserta ujian", exam::BroadcastToJson(m));
  });
}

void MonitoringHandler::GetActiveBroadcasts(httpx::Context& c) {
  OnPathID(c, "monitoring", "schedule_id", kBadSchedule, [&](const Caller& who, std::uint64_t id) {
    ojson list = ojson::array();
    for (const auto& m : actionService->GetActiveBroadcasts(who, id)) list.push_back(exam::BroadcastToJson(m));
    response::Success(c, "Active broadcasts fetched", std::move(list));
  });
}

void MonitoringHandler::DeleteBroadcast(httpx::Context& c) {
  if (!Allowed(c, "monitoring.broadcast")) return;
  auto id = handler::PathID(c, "schedule_id", kBadSchedule);
  if (!id) return;
  // msg_id is passed to the service as unparsed text; only an empty value is refused before the
  // service call.
  const std::string msg_id = c.req.Param("msg_id");
  if (msg_id.empty()) {
    response::Fail(c, 400, "ID Pesan tidak valid");
    return;
  }
  handler::Serve(c, Route(), [&] {
    actionService->DeleteBroadcast(CallerOf(c), *id, msg_id);
    response::Success(c, "Pengumuman berhasil ditarik/dihapus");
  });
}

}  // namespace handler::analytics
