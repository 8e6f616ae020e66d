#include "internal/handler/student/exam/exam_answers_handler.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "internal/handler/common/params.h"
#include "internal/handler/common/reply.h"
#include "internal/httpx/guards.h"
#include "internal/middleware/identity.h"
#include "internal/service/exam/exam_runner_result.h"
#include "internal/service/exam/exam_runner_submission.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"

namespace handler::student_exam {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// The member of an object whose key equals `key`, else one equal ignoring
// letter case; nullptr when absent.
const json* Member(const json& obj, std::string_view key) {
  auto it = obj.find(std::string(key));
  if (it != obj.end()) return &*it;
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    const std::string& k = i.key();
    if (k.size() != key.size()) continue;
    bool same = true;
    for (std::size_t n = 0; n < k.size() && same; ++n)
      same = std::tolower(static_cast<unsigned char>(k[n])) == std::tolower(static_cast<unsigned char>(key[n]));
    if (same) return &i.value();
  }
  return nullptr;
}

// The question id of a sync item: a number with any fraction cut off, or a
// string holding a decimal whole number; 0 for anything else.
std::uint64_t QuestionIdOf(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) return 0;  // negative
  if (v.is_number_float()) {
    double d = std::trunc(v.get<double>());
    if (!(d >= 1) || d >= 18446744073709551616.0) return 0;
    return static_cast<std::uint64_t>(d);
  }
  if (v.is_string()) {
    auto id = handler::ParseUint(v.get<std::string>());
    return id.value_or(0);
  }
  return 0;
}

std::uint64_t Caller(const httpx::Context& c) { return middleware::getAuthUserID(c); }

// What the answers a device sent came to: answers stored now, and answers
// that differ from the one the server holds (which stays).
ojson LateCopyJson(const ::exam::LateCopy& late) {
  ojson out;
  out["stored"] = late.stored;
  out["unchanged"] = late.unchanged;
  return out;
}

// An item a sync did not store as sent, with the answer the session holds
// in the form the runner keeps its answers.
ojson NotTakenJson(const ::exam::NotTaken& n) {
  ojson out;
  out["question_id"] = n.question_id;
  out["reason"] = ::exam::ReasonText(n.reason);
  if (!n.held) {
    out["answer"] = nullptr;
    return out;
  }
  ojson a;
  a["option_id"] = n.held->selected_option_id ? ojson(*n.held->selected_option_id) : ojson(nullptr);
  a["essay_text"] = n.held->essay_answer ? ojson(*n.held->essay_answer) : ojson(nullptr);
  a["is_doubtful"] = n.held->is_doubtful;
  a["revision"] = n.held->revision;
  a["epoch"] = n.held->epoch;
  out["answer"] = std::move(a);
  return out;
}

// What a sync and a status check tell the runner. `server_instance` changes
// with every start of the server: a runner that sees a new one sends its
// whole copy again (what the server held only in memory may be gone). An
// announcement's text goes to a runner once: one that names the announcement
// it holds (the query's `broadcast`) is told only its id while it runs.
// `not_taken` names the items the sync did not store as sent, and
// `restored_epoch` a restore of the session (a runner loaded before it loads
// the server's answers again); both only when there are any.
ojson RunnerState(const ::exam::SyncResult& r, const std::string& instance, const std::string& held) {
  ojson data;
  if (!r.broadcast) {
    data["broadcast"] = nullptr;
  } else if (r.broadcast->id == held) {
    data["broadcast"] = ojson{{"id", held}};
  } else {
    data["broadcast"] = ::exam::BroadcastToJson(*r.broadcast);
  }
  data["remaining_seconds"] = r.remaining_seconds;
  data["status"] = r.status;
  data["server_time"] = model::FormatRFC3339(r.now);
  data["server_instance"] = instance;
  if (r.late.sent) data["late_copy"] = LateCopyJson(r.late);
  if (!r.not_taken.empty()) {
    ojson list = ojson::array();
    for (const auto& n : r.not_taken) list.push_back(NotTakenJson(n));
    data["not_taken"] = std::move(list);
  }
  if (r.restored_epoch > 0) data["restored_epoch"] = r.restored_epoch;
  return data;
}

// The message of a reply that acknowledges answers: it names the answers the
// server did not take as sent instead of saying all were taken.
std::string AcknowledgedText(std::size_t not_taken, const char* all_taken) {
  if (not_taken == 0) return all_taken;
  return std::to_string(not_taken) +
         " jawaban dari perangkat ini tidak dipakai: server tetap memakai jawaban yang sudah tersimpan untuk soal itu";
}

// A sync, status check or finish that cannot be served says so, with its
// reason: the browser keeps its copy. A session that does not exist answers
// 404; a finished session that takes no more answers 409; answers to
// questions outside the session 422.
handler::Answers RunnerAnswers() {
  return handler::Answers()
      .NotFound(404, "", handler::Envelope::Fail)
      .Refused(403, "", handler::Envelope::Fail)
      .InUse(409, "", handler::Envelope::Fail)
      .Unprocessable(422, "", handler::Envelope::Fail);
}

}  // namespace

std::string DeviceOf(const httpx::Context& c) { return c.req.Header("X-Device-Id"); }

std::optional<binding::BindError> ReadAnswerItems(const json& body, std::vector<::exam::AnswerInput>& out) {
  out.clear();
  if (!body.is_object()) return binding::BindError::TypeMismatch("", "objek");
  const json* list = Member(body, "answers");
  if (!list || list->is_null()) return std::nullopt;
  if (!list->is_array()) return binding::BindError::TypeMismatch("answers", "daftar (array)");
  out.reserve(list->size());
  for (const auto& item : *list) {
    if (!item.is_object()) continue;
    const json* qid = Member(item, "question_id");
    if (!qid) continue;
    ::exam::AnswerInput in;
    in.question_id = QuestionIdOf(*qid);
    if (in.question_id == 0) continue;
    const json* opt = Member(item, "option_id");
    if (opt && !opt->is_null()) {
      if (!opt->is_number_unsigned()) continue;
      in.option_id = opt->get<std::uint64_t>();
    }
    const json* text = Member(item, "essay_text");
    if (text && !text->is_null()) {
      if (!text->is_string()) continue;
      in.essay_text = text->get<std::string>();
    }
    const json* doubtful = Member(item, "is_doubtful");
    if (doubtful && !doubtful->is_null()) {
      if (!doubtful->is_boolean()) continue;
      in.is_doubtful = doubtful->get<bool>();
    }
    // 0, null or no revision: the device never changed the question (or
    // keeps no revisions); such an item never replaces an answer held.
    const json* revision = Member(item, "revision");
    if (revision && !revision->is_null()) {
      if (!revision->is_number_unsigned()) continue;
      in.revision = revision->get<std::uint64_t>();
    }
    // The epoch the answer was given in (none: 0, before any runner load).
    const json* epoch = Member(item, "epoch");
    if (epoch && !epoch->is_null()) {
      if (!epoch->is_number_unsigned()) continue;
      in.epoch = epoch->get<std::uint64_t>();
    }
    out.push_back(std::move(in));
  }
  return std::nullopt;
}

ExamAnswersHandler::ExamAnswersHandler(std::shared_ptr<::exam::ExamSubmissionService> submission,
                                       std::shared_ptr<::exam::ExamResultService> results, std::string instance)
    : submission_(std::move(submission)), results_(std::move(results)), instance_(std::move(instance)) {}

void ExamAnswersHandler::SyncAnswers(httpx::Context& c) {
  auto id = handler::PathID(c, "session_id", "ID Sesi Ujian tidak valid");
  if (!id) return;
  binding::BindError err;
  auto body = binding::ParseBody(c.req.body, &err);
  if (!body) return response::ValidationError(c, err);
  std::vector<::exam::AnswerInput> items;
  if (auto bad = ReadAnswerItems(*body, items)) return response::ValidationError(c, *bad);

  handler::Serve(c, RunnerAnswers(), [&] {
    const auto r = submission_->SyncAnswers(*id, Caller(c), DeviceOf(c), items);
    // A trimmed item was stored (without the options its question lost): it
    // is named in `not_taken`, not counted among the answers refused.
    const auto refused = std::count_if(r.not_taken.begin(), r.not_taken.end(), [](const ::exam::NotTaken& n) {
      return n.reason != ::exam::NotTaken::Reason::kTrimmed;
    });
    response::Success(c, AcknowledgedText(r.late.unchanged + static_cast<std::size_t>(refused), "Answers synced"),
                      RunnerState(r, instance_, c.req.Query("broadcast")));
  });
}

void ExamAnswersHandler::Status(httpx::Context& c) {
  auto id = handler::PathID(c, "session_id", "ID Sesi Ujian tidak valid");
  if (!id) return;
  handler::Serve(c, RunnerAnswers(), [&] {
    response::Success(
        c, "Status fetched",
        RunnerState(submission_->Status(*id, Caller(c), DeviceOf(c)), instance_, c.req.Query("broadcast")));
  });
}

void ExamAnswersHandler::FinishExam(httpx::Context& c) {
  auto id = handler::PathID(c, "session_id", "ID Sesi tidak valid");
  if (!id) return;
  // An optional body; one that does not read is ignored.
  ::exam::FinishRequest req;
  req.device = DeviceOf(c);
  auto body = httpx::JsonNestsDeeper(c.req.body) ? json() : json::parse(c.req.body, nullptr, false);
  if (!body.is_discarded() && body.is_object()) {
    if (const json* t = Member(body, "is_timeout"); t && t->is_boolean()) req.is_timeout = t->get<bool>();
    if (const json* code = Member(body, "logout_code"); code && code->is_string())
      req.logout_code = code->get<std::string>();
    if (ReadAnswerItems(body, req.answers)) req.answers.clear();
  }
  // A finish for a session that does not exist is answered 500.
  handler::Serve(c, RunnerAnswers().Refused(500).NotFound(500), [&] {
    const auto late = submission_->FinishExam(*id, Caller(c), req);
    ojson data;
    data["server_instance"] = instance_;
    if (!req.answers.empty()) data["late_copy"] = LateCopyJson(late);
    response::Success(c, AcknowledgedText(late.unchanged, "Exam submitted successfully"), std::move(data));
  });
}

void ExamAnswersHandler::LogViolation(httpx::Context& c) {
  auto id = handler::PathID(c, "session_id", "ID Sesi tidak valid");
  if (!id) return;
  binding::BindError err;
  auto body = binding::ParseBody(c.req.body, &err);
  if (!body) return response::ValidationError(c, err);
  if (!body->is_object()) return response::ValidationError(c, binding::BindError::TypeMismatch("", "objek"));
  const json* type = Member(*body, "type");
  if (type && !type->is_null() && !type->is_string())
    return response::ValidationError(c, binding::BindError::TypeMismatch("type", "teks"));
  if (!type || type->is_null() || type->get<std::string>().empty())
    return response::ValidationError(c, binding::BindError::Rules({{"Type", "required", ""}}));
  handler::Serve(c, handler::Answers().NotFound(500).InUse(409, "", handler::Envelope::Fail), [&] {
    auto r =
        submission_->LogViolation(*id, Caller(c), DeviceOf(c), type->get<std::string>(), c.req.Header("User-Agent"));
    ojson data;
    data["is_blocked"] = r.is_blocked;
    data["violation_count"] = r.violation_count;
    data["limit"] = r.limit;
    response::Success(c, "Violation logged", std::move(data));
  });
}

void ExamAnswersHandler::GetResult(httpx::Context& c) {
  auto id = handler::PathID(c, "session_id", "ID Sesi Ujian tidak valid");
  if (!id) return;
  // Only a result that is not there answers 404; a database that cannot be
  // read right now is the server's failure (500), so the runner's result
  // page does not tell a student whose exam is saved that it is missing.
  auto answers = handler::Answers().AllText(404, "Hasil ujian tidak ditemukan", handler::Envelope::Error);
  answers.forbidden = {403, handler::Envelope::Fail, ""};
  answers.other = handler::Reply{};
  handler::Serve(c, answers, [&] { response::Success(c, "Result fetched", results_->GetResultStats(*id, Caller(c))); });
}

void ExamAnswersHandler::GetExplanation(httpx::Context& c) {
  auto id = handler::PathID(c, "session_id", "ID Sesi Ujian tidak valid");
  if (!id) return;
  auto answers = handler::Answers().All(404, "", handler::Envelope::Error);
  answers.forbidden = {403, handler::Envelope::Fail, ""};
  handler::Serve(c, answers, [&] {
    try {
      response::Success(c, "Explanation fetched", results_->GetExplanation(*id, Caller(c)));
    } catch (const service::Error& e) {
      if (e.kind() == service::ErrorKind::Forbidden) throw;
      throw service::NotFound("Pembahasan tidak ditemukan");
    } catch (const std::exception&) {
      throw service::NotFound("Pembahasan tidak ditemukan");
    }
  });
}

}  // namespace handler::student_exam
