/*
 * Handles the exam-schedule routes: listing and form data, the schedule lifecycle, bulk
 * operations, and voiding and rescoring questions. Each handler first calls Allowed with a
 * privilege key ("schedules", "schedules.manage", "schedules.delete" or
 * "monitoring.void_question"). It then reads path ids either as signed lifecycle ids or as
 * unsigned 32-bit scoring ids, and binds query or body. Every service call gets a Caller built
 * from the authenticated user id and role. Service work runs inside handler::Serve with
 * Route(status), which keeps 404 for schedules outside the caller's reach and 403 for bank
 * refusals. Create, Update, Archive and BulkArchive also refuse a caller whose id is 0 with 401.
 */
#include "internal/handler/admin/schedule/schedule_handler.h"

#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "internal/handler/common/params.h"
#include "internal/handler/common/reply.h"
#include "internal/middleware/identity.h"
#include "internal/model/models.h"
#include "internal/service/exam/scoring_engine.h"
#include "internal/service/master_data/privilege_service.h"
#include "internal/service/schedule/schedule_service.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"

namespace handler::schedule {

namespace {

using ojson = nlohmann::ordered_json;
using nlohmann::json;
using ::schedule::Caller;

// The 401 text used when the authenticated user id is 0.
constexpr const char* kNoUser = "User tidak ditemukan di context";

// ---- request bodies ----

// The flags are the service's own (a flag left out or null is not false).
struct ScheduleRequest : ::schedule::ScheduleFlags {
  // Left out, the schedule is not tied to an event.
  std::optional<std::uint64_t> event_id;
  std::string title;
  std::string start_datetime;
  std::string end_datetime;
  std::int64_t duration_minutes = 0;
  std::int64_t min_duration_minutes = 0;
  std::string session_name;
  // Raw JSON because the client may send either text or a list; BindSchedule turns both into text.
  json type_order;
  std::int64_t max_attempts = 0;
  double passing_grade = 0;
  std::string target_religion;
  std::string scoring_system;
  std::string irt_scale;
  std::string target_type;
  std::vector<std::uint64_t> bank_ids;
  std::vector<std::uint64_t> group_ids;
  std::vector<std::uint64_t> student_ids;
};

// Required rules: title of 3 to 255 characters, both date-times, duration_minutes of at least 1,
// and at least one bank id. The date-times bind as text and are parsed afterwards.
const binding::Schema<ScheduleRequest>& ScheduleSchema() {
  using R = ScheduleRequest;
  using Flag = std::optional<bool>;  // members of the flags base name their type
  static const auto schema = binding::Schema<R>()
                                 .Field(&R::event_id, "event_id", "EventID")
                                 .Field(&R::title, "title", "Title", "required,min=3,max=255")
                                 .Field(&R::start_datetime, "start_datetime", "StartDatetime", "required")
                                 .Field(&R::end_datetime, "end_datetime", "EndDatetime", "required")
                                 .Field(&R::duration_minutes, "duration_minutes", "DurationMinutes", "required,min=1")
                                 .Field(&R::min_duration_minutes, "min_duration_minutes", "MinDurationMinutes")
                                 .Field(&R::session_name, "session_name", "SessionName")
                                 .Field<Flag>(&R::random_questions, "random_questions", "RandomQuestions")
                                 .Field<Flag>(&R::random_options, "random_options", "RandomOptions")
                                 .Field<Flag>(&R::show_result, "show_result", "ShowResult")
                                 .Field<Flag>(&R::show_explanation, "show_explanation", "ShowExplanation")
                                 .Field<Flag>(&R::use_token, "use_token", "UseToken")
                                 .Field<Flag>(&R::prevent_cheating, "prevent_cheating", "PreventCheating")
                                 .Field<Flag>(&R::require_logout_code, "require_logout_code", "RequireLogoutCode")
                                 .Field<Flag>(&R::strict_end_time, "strict_end_time", "StrictEndTime")
                                 .Field<Flag>(&R::must_answer_all, "must_answer_all", "MustAnswerAll")
                                 .Field(&R::type_order, "type_order", "TypeOrder")
                                 .Field(&R::max_attempts, "max_attempts", "MaxAttempts")
                                 .Field(&R::passing_grade, "passing_grade", "PassingGrade")
                                 .Field(&R::target_religion, "target_religion", "TargetReligion")
                                 .Field(&R::scoring_system, "scoring_system", "ScoringSystem")
                                 .Field(&R::irt_scale, "irt_scale", "IrtScale")
                                 .Field(&R::target_type, "target_type", "TargetType")
                                 .Field(&R::bank_ids, "bank_ids", "BankIDs", "required,min=1")
                                 .Field(&R::group_ids, "group_ids", "GroupIDs")
                                 .Field(&R::student_ids, "student_ids", "StudentIDs");
  return schema;
}

// The body shared by bulk archive, restore and delete; the schema demands at least one id.
struct BulkRequest {
  std::vector<std::uint64_t> schedule_ids;
};

const binding::Schema<BulkRequest>& BulkSchema() {
  static const auto schema =
      binding::Schema<BulkRequest>().Field(&BulkRequest::schedule_ids, "schedule_ids", "ScheduleIDs", "required,min=1");
  return schema;
}

struct ToggleRequest {
  bool is_active = false;
};

const binding::Schema<ToggleRequest>& ToggleSchema() {
  static const auto schema = binding::Schema<ToggleRequest>().Field(&ToggleRequest::is_active, "is_active", "IsActive");
  return schema;
}

// Only question_id is required. policy and reason are passed on as sent, empty when left out.
struct VoidRequest {
  std::uint64_t question_id = 0;
  std::string policy;
  std::string reason;
};

const binding::Schema<VoidRequest>& VoidSchema() {
  static const auto schema = binding::Schema<VoidRequest>()
                                 .Field(&VoidRequest::question_id, "question_id", "QuestionID", "required")
                                 .Field(&VoidRequest::policy, "policy", "Policy")
                                 .Field(&VoidRequest::reason, "reason", "Reason");
  return schema;
}

// Binds the create/update body. A date-time that is not RFC 3339 and a
// type_order that is neither text nor a list are type errors, which win over
// rule failures as every type error does.
bool BindSchedule(httpx::Context& c, ::schedule::ScheduleInput& out) {
  ScheduleRequest req;
  // BindText returns an optional error. Errors of the Fields kind (rule failures) are held back so
  // that the type checks below can win over them.
  auto err = ScheduleSchema().BindText(binding::RequestBody(c), req);
  // Any other error, such as an unreadable body or a bound type mismatch, is answered at once.
  if (err && err->kind != binding::BindError::Kind::Fields) {
    binding::WriteBindError(c, *err);
    return false;
  }
  std::optional<model::Time> start, end;
  for (auto [text, into, key] : {std::tuple{&req.start_datetime, &start, "start_datetime"},
                                 std::tuple{&req.end_datetime, &end, "end_datetime"}}) {
    // Empty text is not parsed here; both date fields carry the "required" rule in the schema.
    if (text->empty()) continue;
    *into = model::ParseRFC3339(*text);
    if (!*into) {
      // For example, "2024-13-01" or "tomorrow" fails parsing and is reported as a type mismatch
      // on that key.
      binding::WriteBindError(c, binding::BindError::TypeMismatch(key, "tanggal dan waktu RFC 3339"));
      return false;
    }
  }
  // A missing or null type_order is allowed. A number, an object or a boolean is refused.
  if (!req.type_order.is_null() && !req.type_order.is_string() && !req.type_order.is_array()) {
    binding::WriteBindError(c, binding::BindError::TypeMismatch("type_order", "teks"));
    return false;
  }
  // The held-back rule failures are answered only now. For example, a 2-character title together
  // with an unreadable start date answers the date error.
  if (err) {
    binding::WriteBindError(c, *err);
    return false;
  }

  out.event_id = req.event_id;
  out.title = req.title;
  // start and end are read only after all the error returns above.
  out.start_datetime = *start;
  out.end_datetime = *end;
  out.duration_minutes = req.duration_minutes;
  out.min_duration_minutes = req.min_duration_minutes;
  out.session_name = req.session_name;
  // Copies the whole flag base at once, so a flag left out stays empty instead of turning false.
  static_cast<::schedule::ScheduleFlags&>(out) = static_cast<const ::schedule::ScheduleFlags&>(req);
  if (req.type_order.is_string()) {
    out.type_order = req.type_order.get<std::string>();
  } else if (req.type_order.is_array()) {
    // A list is stored as its JSON text. A null type_order leaves out.type_order as it was.
    out.type_order = req.type_order.dump();
  }
  out.max_attempts = req.max_attempts;
  out.passing_grade = req.passing_grade;
  out.target_religion = req.target_religion;
  out.scoring_system = req.scoring_system;
  out.irt_scale = req.irt_scale;
  out.target_type = req.target_type;
  out.bank_ids = std::move(req.bank_ids);
  out.group_ids = std::move(req.group_ids);
  out.student_ids = std::move(req.student_ids);
  return true;
}

// ---- path and query ----

// A lifecycle route's id: a signed decimal; a negative id matches nothing (0).
std::optional<std::uint64_t> LifecycleID(httpx::Context& c, const char* message) {
  // ParseInt accepts a sign. "abc" answers 400 "fail" with the given message, and "-5" becomes 0,
  // which matches no schedule.
  auto v = handler::ParseInt(c.req.Param("id"));
  if (!v) {
    response::Fail(c, 400, message);
    return std::nullopt;
  }
  return *v < 0 ? 0 : static_cast<std::uint64_t>(*v);
}

// The id of voiding, restoring, recalculation and questions: unsigned, 32 bits.
std::optional<std::uint64_t> ScoringID(httpx::Context& c, const char* name, const char* message) {
  // Refusals use the "error" envelope, and ids above 4294967295 are rejected.
  return handler::PathID(c, name, message, handler::Envelope::Error, std::numeric_limits<std::uint32_t>::max());
}

std::optional<bool> ParseBool(const std::string& s) {
  // Only these twelve spellings are accepted; "yes", "on" and "" give nullopt.
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

// Reads the list's query; on failure writes the 400 answer.
bool BindListQuery(httpx::Context& c, ::schedule::ListFilter& f) {
  // Returns false so each check can end with `return refuse(...)` after writing the 400 answer.
  auto refuse = [&](const char* key, const char* expected) {
    response::Fail(c, 400,
                   std::string("Parameter tidak valid: Format data untuk '") + key + "' tidak sesuai (diharapkan " +
                       expected + ")");
    return false;
  };
  // Copied as is; a missing key gives empty text.
  f.search = c.req.Query("search");
  // An empty value counts as absent and leaves the filter's default in place.
  if (auto v = c.req.Query("event_id"); !v.empty()) {
    auto n = handler::ParseUint(v);
    if (!n) return refuse("event_id", "angka bulat non-negatif");
    f.event_id = *n;
  }
  if (auto v = c.req.Query("is_archived"); !v.empty()) {
    auto b = ParseBool(v);
    if (!b) return refuse("is_archived", "true/false");
    f.is_archived = *b;
  }
  // page and per_page may be negative or zero; no range is checked here, and they are echoed back
  // as read.
  for (auto [key, into] : {std::pair{"page", &f.page}, std::pair{"per_page", &f.per_page}}) {
    if (auto v = c.req.Query(key); !v.empty()) {
      auto n = handler::ParseInt(v);
      if (!n) return refuse(key, "angka bulat");
      *into = *n;
    }
  }
  return true;
}

// The id is 0 when no authenticated user was set.
Caller CallerOf(const httpx::Context& c) { return Caller{middleware::getAuthUserID(c), middleware::getAuthRole(c)}; }

// How a route answers: every failure with `status` and status "error", except a
// schedule outside the caller's reach (404) and a bank refusal (403, "fail").
handler::Answers Route(int status) {
  // All sets the fallback status for every failure; NotFound and Forbidden override it for those
  // two kinds.
  handler::Answers a;
  a.All(status);
  a.NotFound(404);
  a.Forbidden(403);
  return a;
}

template <class R>
ojson ListJSON(const std::vector<R>& items) {
  ojson out = ojson::array();
  for (const auto& it : items) out.push_back(it);
  return out;
}

}  // namespace

ScheduleHandler::ScheduleHandler(std::shared_ptr<::schedule::ScheduleService> service,
                                 std::shared_ptr<::master_data::PrivilegeService> privileges)
    : scheduleService(std::move(service)), privileges_(std::move(privileges)) {}

bool ScheduleHandler::Allowed(httpx::Context& c, const char* key) {
  // With a PrivilegeService, the key decides. Without one, only the admin role passes and everyone
  // else gets 403 "fail".
  if (privileges_) return handler::RequirePrivilege(c, *privileges_, key);
  if (middleware::getAuthRole(c) == model::role::kAdmin) return true;
  response::Fail(c, 403, "Access denied");
  return false;
}

// ---- queries ----

void ScheduleHandler::GetPaginated(httpx::Context& c) {
  if (!Allowed(c, "schedules")) return;
  ::schedule::ListFilter f;
  if (!BindListQuery(c, f)) return;
  const Caller caller = CallerOf(c);
  // Failures inside the callback answer 500, except 404 and 403 as Route maps them.
  handler::Serve(c, Route(500), [&] {
    auto page = scheduleService->GetPaginated(caller, f);
    ojson data = ojson::object();
    ojson schedules = ListJSON(page.schedules);
    for (auto& item : schedules) {
      // left_out is keyed by schedule id. An item without "id" looks up 0, which finds nothing.
      auto it = page.left_out.find(item.value("id", std::uint64_t{0}));
      if (it != page.left_out.end()) item["left_out"] = it->second.ToJSON();
    }
    data["schedules"] = std::move(schedules);
    data["total"] = page.total;
    // Stats come from a second service call for the same caller and are not limited by the page
    // filter.
    data["stats"] = scheduleService->GetStats(caller).ToJSON();
    // The page numbers are echoed as the client sent them (or the filter defaults), not as the
    // service may have adjusted them.
    data["page"] = f.page;
    data["per_page"] = f.per_page;
    response::Success(c, "Jadwal berhasil dimuat", std::move(data));
  });
}

void ScheduleHandler::GetFormData(httpx::Context& c) {
  if (!Allowed(c, "schedules")) return;
  handler::Serve(c, Route(500), [&] {
    response::Success(c, "Form data berhasil dimuat", scheduleService->GetFormData(CallerOf(c)).ToJSON());
  });
}

void ScheduleHandler::GetStats(httpx::Context& c) {
  if (!Allowed(c, "schedules")) return;
  handler::Serve(c, Route(500), [&] {
    response::Success(c, "Stats berhasil dimuat", scheduleService->GetStats(CallerOf(c)).ToJSON());
  });
}

void ScheduleHandler::GetByID(httpx::Context& c) {
  if (!Allowed(c, "schedules")) return;
  auto id = LifecycleID(c, "ID tidak valid");
  if (!id) return;
  try {
    // Any exception at all, including a database error, answers 404 with the not-found text.
    ojson data = scheduleService->GetByID(CallerOf(c), *id);
    response::Success(c, "Jadwal berhasil dimuat", std::move(data));
  } catch (const std::exception&) {
    response::Error(c, 404, ::schedule::kScheduleNotFound);
  }
}

void ScheduleHandler::GetQuestions(httpx::Context& c) {
  if (!Allowed(c, "schedules")) return;
  // Unlike the lifecycle routes, the id is unsigned and at most 32 bits, so "-1" is refused
  // instead of becoming 0.
  auto id = ScoringID(c, "id", "ID jadwal tidak valid");
  if (!id) return;
  handler::Serve(c, Route(500), [&] {
    response::Success(c, "Daftar butir soal jadwal berhasil dimuat",
                      ListJSON(scheduleService->GetScheduleQuestions(CallerOf(c), *id)));
  });
}

// ---- lifecycle ----

void ScheduleHandler::Create(httpx::Context& c) {
  if (!Allowed(c, "schedules.manage")) return;
  ::schedule::ScheduleInput in;
  if (!BindSchedule(c, in)) return;
  const Caller caller = CallerOf(c);
  // Checked after binding, so a bad body answers 400 before a missing user answers 401.
  if (caller.id == 0) {
    response::Fail(c, 401, kNoUser);
    return;
  }
  handler::Serve(c, Route(500), [&] {
    ojson data = scheduleService->Create(caller, in);
    handler::Created(c, "Jadwal ujian berhasil dibuat", std::move(data));
  });
}

void ScheduleHandler::Update(httpx::Context& c) {
  if (!Allowed(c, "schedules.manage")) return;
  auto id = LifecycleID(c, "ID tidak valid");
  if (!id) return;
  ::schedule::ScheduleInput in;
  if (!BindSchedule(c, in)) return;
  const Caller caller = CallerOf(c);
  if (caller.id == 0) {
    response::Fail(c, 401, kNoUser);
    return;
  }
  handler::Serve(c, Route(500), [&] {
    scheduleService->Update(caller, *id, in);
    response::Success(c, "Jadwal berhasil diperbarui");
  });
}

void ScheduleHandler::Delete(httpx::Context& c) {
  if (!Allowed(c, "schedules.delete")) return;
  auto id = LifecycleID(c, "ID tidak valid");
  if (!id) return;
  const std::string force = c.req.Query("force");
  // Refusals during deletion answer 422 instead of 500.
  handler::Serve(c, Route(422), [&] {
    // Only "true" and "1" force deletion; "TRUE", "yes" or a missing value do not.
    scheduleService->Delete(CallerOf(c), *id, force == "true" || force == "1");
    response::Success(c, "Jadwal berhasil dihapus permanen");
  });
}

void ScheduleHandler::Duplicate(httpx::Context& c) {
  if (!Allowed(c, "schedules.manage")) return;
  auto id = LifecycleID(c, "ID Jadwal tidak valid");
  if (!id) return;
  handler::Serve(c, Route(500), [&] {
    ojson data = scheduleService->Duplicate(CallerOf(c), *id);
    handler::Created(c, "Jadwal berhasil diduplikasi", std::move(data));
  });
}

void ScheduleHandler::ToggleActive(httpx::Context& c) {
  if (!Allowed(c, "schedules.manage")) return;
  auto id = LifecycleID(c, "ID tidak valid");
  if (!id) return;
  ToggleRequest req;
  // The id is checked before the body, so a bad id answers first.
  if (!binding::BindJSON(c, ToggleSchema(), req)) return;
  handler::Serve(c, Route(422), [&] {
    scheduleService->ToggleActive(CallerOf(c), *id, req.is_active);
    // The message follows the requested state, not a state read back from the service.
    response::Success(c, req.is_active ? "Jadwal berhasil diaktifkan" : "Jadwal berhasil dinonaktifkan");
  });
}

void ScheduleHandler::Archive(httpx::Context& c) {
  if (!Allowed(c, "schedules.manage")) return;
  auto id = LifecycleID(c, "ID tidak valid");
  if (!id) return;
  const Caller caller = CallerOf(c);
  if (caller.id == 0) {
    response::Fail(c, 401, kNoUser);
    return;
  }
  handler::Serve(c, Route(422), [&] {
    scheduleService->Archive(caller, *id);
    response::Success(c, "Jadwal berhasil diarsipkan");
  });
}

void ScheduleHandler::Restore(httpx::Context& c) {
  if (!Allowed(c, "schedules.manage")) return;
  auto id = LifecycleID(c, "ID tidak valid");
  if (!id) return;
  handler::Serve(c, Route(422), [&] {
    scheduleService->Restore(CallerOf(c), *id);
    response::Success(c, "Jadwal berhasil dipulihkan dari arsip");
  });
}

void ScheduleHandler::BulkArchive(httpx::Context& c) {
  if (!Allowed(c, "schedules.manage")) return;
  BulkRequest req;
  if (!binding::BindJSON(c, BulkSchema(), req)) return;
  const Caller caller = CallerOf(c);
  if (caller.id == 0) {
    response::Fail(c, 401, kNoUser);
    return;
  }
  handler::Serve(c, Route(500), [&] {
    // n is the number of schedules the service archived and can be smaller than the number of ids
    // sent.
    const auto n = scheduleService->BulkArchive(caller, req.schedule_ids);
    ojson data = ojson::object();
    data["archived_count"] = n;
    response::Success(c, std::to_string(n) + " jadwal berhasil diarsipkan", std::move(data));
  });
}

void ScheduleHandler::BulkRestore(httpx::Context& c) {
  if (!Allowed(c, "schedules.manage")) return;
  BulkRequest req;
  if (!binding::BindJSON(c, BulkSchema(), req)) return;
  handler::Serve(c, Route(500), [&] {
    const auto n = scheduleService->BulkRestore(CallerOf(c), req.schedule_ids);
    ojson data = ojson::object();
    data["restored_count"] = n;
    response::Success(c, std::to_string(n) + " jadwal berhasil dipulihkan dari arsip", std::move(data));
  });
}

void ScheduleHandler::BulkDelete(httpx::Context& c) {
  if (!Allowed(c, "schedules.delete")) return;
  BulkRequest req;
  if (!binding::BindJSON(c, BulkSchema(), req)) return;
  const std::string force = c.req.Query("force");
  handler::Serve(c, Route(422), [&] {
    // Force is read the same way as for a single delete.
    const auto n = scheduleService->BulkDelete(CallerOf(c), req.schedule_ids, force == "true" || force == "1");
    ojson data = ojson::object();
    data["deleted_count"] = n;
    response::Success(c, std::to_string(n) + " jadwal berhasil dihapus", std::move(data));
  });
}

// ---- voiding and rescoring ----

void ScheduleHandler::VoidQuestion(httpx::Context& c) {
  if (!Allowed(c, "monitoring.void_question")) return;
  auto id = ScoringID(c, "id", "ID jadwal tidak valid");
  if (!id) return;
  VoidRequest req;
  if (!binding::BindJSON(c, VoidSchema(), req)) return;
  handler::Serve(c, Route(422), [&] {
    // Voiding happens first and rescoring after it. A rescoring failure does not undo the void; it
    // comes back in rescore_error.
    auto out = scheduleService->VoidQuestion(CallerOf(c), *id, req.question_id, req.policy, req.reason);
    ojson data = ojson::object();
    data["voided_item"] = exam::VoidedQuestionItemToJson(out.item);
    // Still a success answer: the question stays voided, and the message carries the rescoring
    // error text.
    if (out.rescore_error) {
      response::Success(c, "Soal berhasil dianulir, tetapi nilai peserta gagal diperbarui: " + *out.rescore_error,
                        std::move(data));
    } else {
      response::Success(c, "Soal berhasil dianulir dan nilai peserta telah diperbarui", std::move(data));
    }
  });
}

void ScheduleHandler::UnvoidQuestion(httpx::Context& c) {
  if (!Allowed(c, "monitoring.void_question")) return;
  auto id = ScoringID(c, "id", "ID jadwal tidak valid");
  if (!id) return;
  // The question id is the second path parameter and follows the same 32-bit rule as the schedule
  // id.
  auto question_id = ScoringID(c, "question_id", "ID soal tidak valid");
  if (!question_id) return;
  handler::Serve(c, Route(422), [&] {
    // Returns the rescoring failure text, or empty when the participants' scores were updated.
    auto failure = scheduleService->UnvoidQuestion(CallerOf(c), *id, *question_id);
    if (failure) {
      response::Success(c, "Anulir soal berhasil dibatalkan, tetapi nilai peserta gagal diperbarui: " + *failure);
    } else {
      response::Success(c, "Anulir soal berhasil dibatalkan dan nilai peserta telah diperbarui");
    }
  });
}

void ScheduleHandler::RecalculateScores(httpx::Context& c) {
  if (!Allowed(c, "schedules.manage")) return;
  auto id = ScoringID(c, "id", "ID jadwal tidak valid");
  if (!id) return;
  handler::Serve(c, Route(422), [&] {
    // The inner catch handles only RescoreIncomplete; every other exception still reaches Serve
    // and its 422 mapping.
    try {
      const auto n = scheduleService->RecalculateScores(CallerOf(c), *id);
      ojson data = ojson::object();
      data["recalculated_count"] = n;
      response::Success(c, "Berhasil mengkalkulasi ulang " + std::to_string(n) + " sesi ujian", std::move(data));
    } catch (const exam::RescoreIncomplete& e) {
      // Cut short: the counts, and no word of success.
      ojson data = ojson::object();
      // The counts show how far rescoring got: how many sessions were asked for, how many were
      // scored, and how many failed.
      data["requested_count"] = e.asked;
      data["recalculated_count"] = e.scored;
      data["failed_count"] = e.failed();
      // 503 when the cut-short run was due to an unavailable database, otherwise 500, with the
      // exception's text as the message.
      response::Fail(c, e.unavailable ? 503 : 500, e.what(), std::move(data));
    }
  });
}

}  // namespace handler::schedule
