#pragma once
// Live monitoring and proctor actions under /api/admin/monitoring. The
// privilege key of each route is in brackets.
//
// Reads:
//   GET  /active-schedules                          [monitoring]
//   GET  /live-stats/:schedule_id                   [monitoring]
//   GET  /participants/:schedule_id                 [monitoring]
//   GET  /live-score/:schedule_id                   [the live-score rule]
//   GET  /violations/:schedule_id                   [monitoring]
//   GET  /session/:session_id/violations            [monitoring]
//   GET  /token                                     [monitoring]
//   GET  /schedule/:schedule_id/broadcast           [monitoring]
// Exam token and proctor code (administrators only, router::AdminOnly):
//   POST /token/refresh, /logout-code/refresh
// Actions:
//   POST /session/:session_id/block, /force-stop    [monitoring.force_stop]
//   POST /session/:session_id/unblock, /reset-device, /reset
//                                                   [monitoring.reset_session]
//   POST /session/:session_id/extend-time           [monitoring.extend_time]
//   POST /bulk-reset, /schedule/:schedule_id/reset-all,
//        /schedule/:schedule_id/violations/reset    [monitoring.reset_session]
//   POST /schedule/:schedule_id/stop-all            [monitoring.force_stop]
//   POST /schedule/:schedule_id/extend-time-all     [monitoring.extend_time]
//   POST /schedule/:schedule_id/broadcast,
//   DELETE /schedule/:schedule_id/broadcast/:msg_id [monitoring.broadcast]
//
// Every route checks its privilege key first, then its path id; the services
// then check that the schedule or session lies within the caller's reach
// (403 "Access denied" otherwise). The actions honour the Idempotency-Key
// header (the route table puts middleware/idempotency.h in front of them):
// a repeat of a key gets the first outcome and acts once.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "internal/httpx/http.h"

namespace analytics {
class MonitoringService;
class MonitoringActionService;
struct Caller;
struct BulkOutcome;
}  // namespace analytics
namespace master_data {
class PrivilegeService;
}

namespace handler::analytics {

class MonitoringHandler {
 public:
  MonitoringHandler(std::shared_ptr<::analytics::MonitoringService> monitoring,
                    std::shared_ptr<::analytics::MonitoringActionService> actions,
                    std::shared_ptr<::master_data::PrivilegeService> privileges);

  void GetActiveSchedules(httpx::Context& c);
  void GetLiveStats(httpx::Context& c);
  void GetParticipants(httpx::Context& c);
  void GetLiveScore(httpx::Context& c);
  void GetViolations(httpx::Context& c);
  void GetStudentViolationLogs(httpx::Context& c);
  void ResetViolations(httpx::Context& c);
  void GetToken(httpx::Context& c);
  void GenerateToken(httpx::Context& c);
  void RefreshLogoutCode(httpx::Context& c);
  void UnblockSession(httpx::Context& c);
  void BlockSession(httpx::Context& c);
  void ResetDevice(httpx::Context& c);
  void ForceStopSession(httpx::Context& c);
  void ResetSession(httpx::Context& c);
  void ExtendTime(httpx::Context& c);
  void ResetAll(httpx::Context& c);
  void StopAll(httpx::Context& c);
  void ExtendTimeAll(httpx::Context& c);
  void BulkReset(httpx::Context& c);
  void SendBroadcast(httpx::Context& c);
  void GetActiveBroadcasts(httpx::Context& c);
  void DeleteBroadcast(httpx::Context& c);

 private:
  bool Allowed(httpx::Context& c, const char* key);
  // The privilege `key`, then the path id `param` (400 `bad` when it is not
  // one), then `act` on the caller and the id under the routes' answers.
  void OnPathID(httpx::Context& c, const char* key, const char* param, const char* bad,
                const std::function<void(const ::analytics::Caller&, std::uint64_t)>& act);
  // Extra minutes from the body (400 when not a whole number above 0) for the
  // session or schedule of the path id `param`, then `message`; a schedule's
  // `extend` answers its counts, and `action` names the action when some
  // sessions did not get the minutes.
  void Extend(httpx::Context& c, const char* param, const char* bad, const char* message, const char* action,
              const std::function<std::optional<::analytics::BulkOutcome>(const ::analytics::Caller&, std::uint64_t,
                                                                          std::int64_t)>& extend);

  std::shared_ptr<::analytics::MonitoringService> monitoringService;
  std::shared_ptr<::analytics::MonitoringActionService> actionService;
  std::shared_ptr<::master_data::PrivilegeService> privileges_;
};

}  // namespace handler::analytics
