/*
 * Serves the results routes, each guarded by "analytics.view_results" and a path id; PathID
 * returns empty after refusing a bad id. GetResults streams a schedule's results through
 * AnswerParts. A single part's producer keeps its own keyset cursor and rank state between calls,
 * so each page resumes after the previous one's last key and the ranks carry on. GetSessionReview
 * and RecalculateScore run their service call inside Serve, with ServiceFailure deciding how
 * failures are answered.
 */
#include "internal/handler/admin/analytics/result_handler.h"

#include "internal/handler/admin/analytics/common.h"
#include "internal/handler/common/list_stream.h"
#include "internal/model/jsonutil.h"
#include "internal/service/analytics/result_service.h"
#include "internal/service/master_data/privilege_service.h"
#include "internal/utils/response/response.h"

namespace handler::analytics {

using ojson = nlohmann::ordered_json;

namespace {
constexpr const char* kPrivilege = "analytics.view_results";
}

ResultHandler::ResultHandler(std::shared_ptr<::analytics::ResultService> results,
                             std::shared_ptr<::master_data::PrivilegeService> privileges)
    : results_(std::move(results)), privileges_(std::move(privileges)) {}

void ResultHandler::GetResults(httpx::Context& c) {
  if (!handler::RequirePrivilege(c, *privileges_, kPrivilege)) return;
  auto id = handler::PathID(c, "schedule_id", "ID Jadwal tidak valid");
  if (!id) return;
  // A page at a time: a schedule can have many sessions; the ranks go on
  // from page to page.
  // The list is followed by how it ranks (`rank_rule`), the sentence the
  // results workbook prints.
  const handler::EnvelopeText env = handler::SuccessEnvelope("Results fetched");
  std::vector<handler::AnswerPart> parts;
  // The head opens the success envelope and the array, and the producer adds one page to `out` per
  // call. The tail closes the array, appends rank_rule as a JSON string and closes the envelope.
  parts.push_back({env.head + "[",
                   [results = results_, caller = CallerOf(c), schedule = *id,
                    after = std::optional<repository::analytics::ResultKey>(),
                    ranks = ::analytics::ResultRanks()](handler::ListText& out) mutable {
                     // GetResults writes the key of the page's last row here through the pointer.
                     repository::analytics::ResultKey last;
                     const auto page = results->GetResults(caller, schedule, after, out.page(), ranks, &last);
                     for (const auto& r : page.items) out.Add(r.ToJSON());
                     // The cursor only moves when the page had rows, so an empty page leaves
                     // `after` unchanged. The loop stops once page.more is false.
                     if (!page.items.empty()) after = std::move(last);
                     return page.more;
                   },
                   "],\"rank_rule\":" + nlohmann::json(::analytics::kResultRankRule).dump() + env.tail, 2000, false});
  handler::AnswerParts(c, ServiceFailure(), std::move(parts));
}

void ResultHandler::GetSessionReview(httpx::Context& c) {
  if (!handler::RequirePrivilege(c, *privileges_, kPrivilege)) return;
  auto id = handler::PathID(c, "session_id", "ID Sesi Ujian tidak valid");
  if (!id) return;
  handler::Serve(c, ServiceFailure(), [&] {
    response::Success(c, "Session review data fetched", results_->GetSessionReview(CallerOf(c), *id));
  });
}

void ResultHandler::RecalculateScore(httpx::Context& c) {
  if (!handler::RequirePrivilege(c, *privileges_, kPrivilege)) return;
  auto id = handler::PathID(c, "session_id", "ID Sesi Ujian tidak valid");
  if (!id) return;
  handler::Serve(c, ServiceFailure(), [&] {
    const double total = results_->RecalculateTotalScore(CallerOf(c), *id);
    ojson data = ojson::object();
    // The recalculated total goes out under new_total, converted by JsonNumber.
    data["new_total"] = model::JsonNumber(total);
    response::Success(c, "Score recalculated", std::move(data));
  });
}

}  // namespace handler::analytics
