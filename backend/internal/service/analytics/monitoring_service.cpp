/*
 * Answers the monitoring reads: active schedules, live counts, participant pages with live
 * progress and provisional scores, the violation report and one session's log, with their JSON
 * shapes and labels. Counts and each schedule's whole participant list sit in shared read-ahead
 * caches. An action calls Changed or ChangedSessions, which outdate them and mark the schedule for
 * the acting caller, whose next reads then pass a not_before that no older copy meets.
 * ChangedSessions also rereads only the touched rows into fresh_, laid over an older list copy by
 * Participants. Running sessions are read from memory, the rest from stored rows.
 */
#include "internal/service/analytics/monitoring_service.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_set>

#include "internal/database/database.h"
#include "internal/model/jsonutil.h"
#include "internal/repository/exam/exam_repository.h"
#include "internal/repository/exam/scoring_repository.h"
#include "internal/repository/monitoring/monitoring_repository.h"
#include "internal/repository/schedule/schedule_repository.h"
#include "internal/service/analytics/monitoring_action_service.h"
#include "internal/service/errors.h"
#include "internal/service/exam/live_sessions.h"
#include "internal/service/exam/question_pool.h"
#include "internal/service/master_data/privilege_service.h"

namespace analytics {

namespace repo = repository::monitoring;
using ojson = nlohmann::ordered_json;

namespace {

// GetLiveScore asks for one page of this many rows; participants past it do not appear there.
constexpr std::int64_t kLiveScoreRows = 1000;

ojson TimeOrNull(const std::optional<model::Time>& t) {
  if (!t) return nullptr;
  return model::FormatRFC3339(*t);
}

ojson IdOrNull(const std::optional<std::uint64_t>& id) {
  if (!id) return nullptr;
  return *id;
}

ojson GroupsJson(const std::vector<GroupRef>& groups) {
  ojson out = ojson::array();
  for (const auto& g : groups) out.push_back(ojson{{"id", g.id}, {"name", g.name}});
  return out;
}

std::vector<GroupRef> GroupRefs(const std::vector<repo::GroupItem>& items) {
  std::vector<GroupRef> out;
  out.reserve(items.size());
  for (const auto& g : items) out.push_back(GroupRef{g.id, g.name});
  return out;
}

// Read failures of the filter choices give empty lists.
template <class F>
auto OrEmpty(F&& f) -> decltype(f()) {
  // Also used for the violation categories, where a failed read gives 0 incidents and leaves
  // tab_blur as the dominant category.
  try {
    return f();
  } catch (const std::exception&) {
    return {};
  }
}

// Gives 0 when either factor is 0 or negative, and the largest int64 instead of overflowing.
// Called as (per_page, page - 1), so page 1 or a page below 1 gives a skip of 0, and page 3 with
// 20 per page gives 40.
std::int64_t SaturatingProduct(std::int64_t a, std::int64_t b) {
  if (a <= 0 || b <= 0) return 0;
  if (a > std::numeric_limits<std::int64_t>::max() / b) return std::numeric_limits<std::int64_t>::max();
  return a * b;
}

}  // namespace

// ---- records ----

ojson ActiveScheduleToJson(const ActiveSchedule& s) {
  ojson j = ojson::object();
  j["id"] = s.id;
  j["title"] = s.title;
  j["start_time"] = model::FormatRFC3339(s.start_time);
  j["end_time"] = model::FormatRFC3339(s.end_time);
  j["use_token"] = s.use_token;
  j["require_logout_code"] = s.require_logout_code;
  j["is_active"] = s.is_active;
  j["timeline"] = s.timeline;
  return j;
}

ojson LiveStatsToJson(const LiveStats& s) {
  ojson j = ojson::object();
  j["total"] = s.total;
  j["ongoing"] = s.ongoing;
  j["finished"] = s.finished;
  j["blocked"] = s.blocked;
  return j;
}

ojson ParticipantPageToJson(const ParticipantPage& p) {
  ojson j = ojson::object();
  j["data"] = p.data.is_null() ? ojson::array() : p.data;
  j["groups"] = GroupsJson(p.groups);
  j["rooms"] = p.rooms;
  j["meta"] = ojson{{"total", p.total}, {"page", p.page}, {"per_page", p.per_page}};
  return j;
}

// Unknown types get a generic label here, while LogLabel below shows the raw type itself.
std::string SummaryLabel(const std::string& type) {
  if (type == "tab_blur") return "Pindah Tab / Apps";
  if (type == "fullscreen_exit") return "Keluar Layar Penuh";
  if (type == "dev_tools" || type == "inspect_element") return "Inspect Element / F12";
  if (type == "copy_paste") return "Copy / Paste";
  return "Aktivitas Mencurigakan";
}

std::string LogLabel(const std::string& type) {
  if (type == "tab_blur") return "Pindah Tab / Aplikasi";
  if (type == "fullscreen_exit") return "Keluar Layar Penuh";
  if (type == "dev_tools" || type == "inspect_element") return "Inspect Element / DevTools";
  if (type == "copy_paste") return "Mencoba Copy / Paste";
  return type;
}

// Any devtools count or a block is critical; otherwise 3 to 5 violations are a warning and 6 or
// more critical. So 2 is minor, 5 is a warning, and 1 devtools event alone is critical.
std::string RiskLevel(std::int64_t dev_tools, std::int64_t total, bool blocked) {
  if (dev_tools >= 1 || total >= 6 || blocked) return "critical";
  if (total >= 3) return "warning";
  return "minor";
}

// ---- service ----

namespace {

// Counts and participant rows are read again in the background once past
// half their lifetime; readers are served the copy they have meanwhile, up to
// five lifetimes old (then they wait for one read).
template <class V>
exam::ExpiringCache<V> ReadAhead(std::chrono::nanoseconds lifetime, exam::Refresher& refresher) {
  // The lifetime is converted to the steady clock's duration. Refreshes start at half of it and
  // are handed to the refresher, which the lambda captures by reference.
  const auto ttl = std::chrono::duration_cast<std::chrono::steady_clock::duration>(lifetime);
  return exam::ExpiringCache<V>(ttl,
                                {ttl / 2, [&refresher](std::function<void()> job) { refresher.Run(std::move(job)); }});
}

}  // namespace

// scope_, scoring_, stats_ and snapshots_ read db_, opt_ and refresher_ in their initializers, so
// they rely on those members being declared, and thus initialized, before them.
MonitoringService::MonitoringService(std::shared_ptr<database::DB> db, std::shared_ptr<exam::LiveSessions> live,
                                     std::shared_ptr<master_data::PrivilegeService> privileges, Options options)
    : db_(std::move(db)),
      live_(std::move(live)),
      privileges_(std::move(privileges)),
      scope_(db_),
      opt_(std::move(options)),
      scoring_(opt_.scoring_cache_lifetime),
      stats_(ReadAhead<LiveStats>(opt_.stats_lifetime, refresher_)),
      snapshots_(ReadAhead<ParticipantSnapshot>(opt_.participants_lifetime, refresher_)) {}

void MonitoringService::Changed(std::uint64_t schedule_id, std::uint64_t caller_id) {
  // The later of the two outdate moments marks both stats and rows, so the caller's next count and
  // next list both wait for copies read after it.
  const auto at = std::max(stats_.Outdate(schedule_id), snapshots_.Outdate(schedule_id));
  Mark(schedule_id, caller_id, at, at);
}

void MonitoringService::Mark(std::uint64_t schedule_id, std::uint64_t caller_id,
                             std::chrono::steady_clock::time_point stats_at,
                             std::chrono::steady_clock::time_point rows_at) {
  // Marks are kept per (schedule, caller). Each mark also prunes entries whose latest mark lies
  // more than the longer of the two lifetimes before this one: with lifetimes of 2 s and 5 s, a
  // mark at 100 s drops an entry last marked at 94 s.
  const auto at = std::max(stats_at, rows_at);
  std::lock_guard g(changes_mu_);
  // Older marks no longer matter: every copy read since is younger.
  const auto keep = std::max(opt_.stats_lifetime, opt_.participants_lifetime);
  for (auto it = changes_.begin(); it != changes_.end();)
    it = at - std::max(it->second.stats, it->second.rows) > keep ? changes_.erase(it) : std::next(it);
  auto& m = changes_[{schedule_id, caller_id}];
  // max keeps a later mark from being lowered, so the empty rows time that ChangedSessions passes
  // leaves an earlier rows mark in place.
  m.stats = std::max(m.stats, stats_at);
  m.rows = std::max(m.rows, rows_at);
}

std::chrono::steady_clock::time_point MonitoringService::ChangedBy(std::uint64_t schedule_id, std::uint64_t caller_id,
                                                                   bool rows) {
  std::lock_guard g(changes_mu_);
  auto it = changes_.find({schedule_id, caller_id});
  // A default time point is the clock's epoch, earlier than any read, so callers without a mark
  // accept any cached copy.
  if (it == changes_.end()) return {};
  return rows ? it->second.rows : it->second.stats;
}

std::vector<ActiveSchedule> MonitoringService::GetActiveSchedules(const Caller& caller, bool all,
                                                                  std::uint64_t schedule_id) {
  const Reach reach = scope_.Of(caller);
  const auto now = opt_.clock();
  const std::string today = model::FormatRFC3339(now).substr(0, 10);  // the server's date
  auto rows = db_->Run([&](pqxx::nontransaction& n) {
    // The repository's narrower list is asked for only when neither all nor a particular schedule
    // was requested.
    auto list = repo::ActiveSchedules(n, !all && schedule_id == 0, now, today);
    // For a limited caller, the visible ids are fetched for the whole list in one query. remove_if
    // keeps the remaining schedules in their order.
    if (reach.visible_to && !list.empty()) {
      std::vector<std::uint64_t> ids;
      for (const auto& s : list) ids.push_back(s.id);
      const auto visible = repository::schedule::VisibleIDs(n, ids, reach.visible_to);
      const std::unordered_set<std::uint64_t> keep(visible.begin(), visible.end());
      list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& s) { return !keep.count(s.id); }),
                 list.end());
    }
    // The schedule named in the address comes first, even when the filters
    // leave it out, as long as the caller may watch it.
    if (schedule_id > 0 && std::none_of(list.begin(), list.end(), [&](const auto& s) { return s.id == schedule_id; })) {
      if (auto one = repo::FindScheduleRow(n, schedule_id);
          one && MonitoringScope::ScheduleVisible(n, reach, one->id)) {
        list.insert(list.begin(), *one);
      }
    }
    return list;
  });
  std::vector<ActiveSchedule> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    ActiveSchedule s{r.id,        r.title, r.start_datetime, r.end_datetime, r.use_token, r.require_logout_code,
                     r.is_active, ""};
    // The boundaries count as live: at now equal to the start or the end, the schedule shows
    // "live".
    if (now > r.end_datetime) {
      s.timeline = "finished";
    } else if (now < r.start_datetime) {
      s.timeline = "upcoming";
    } else {
      s.timeline = "live";
    }
    out.push_back(std::move(s));
  }
  return out;
}

LiveStats MonitoringService::GetLiveStats(const Caller& caller, std::uint64_t schedule_id) {
  const Reach reach = scope_.RequireSchedule(caller, schedule_id);
  // Counts for an operator limited to classes are read on every call, because the cache holds one
  // whole-schedule count per schedule. A lifetime of zero or less turns caching off for everyone.
  if (!reach.classes.empty() || opt_.stats_lifetime <= std::chrono::nanoseconds::zero())
    return Count(schedule_id, reach.classes);
  return *stats_.Get(
      schedule_id, [this, schedule_id] { return std::make_shared<const LiveStats>(Count(schedule_id, {})); },
      ChangedBy(schedule_id, caller.id));
}

LiveStats MonitoringService::Count(std::uint64_t schedule_id, const std::vector<std::uint64_t>& classes) {
  try {
    const auto c = db_->Run([&](pqxx::nontransaction& n) { return repo::LiveCounts(n, schedule_id, classes); });
    return LiveStats{c.total, c.ongoing, c.finished, c.blocked};
  } catch (const std::exception&) {
    // A failed count returns all four counts as 0 rather than an error.
    return {};  // a failing count counts 0
  }
}

ParticipantPage MonitoringService::GetParticipants(const Caller& caller, std::uint64_t schedule_id,
                                                   const ParticipantQuery& q) {
  const Reach reach = scope_.RequireSchedule(caller, schedule_id);
  // The rows mark, not the stats mark, decides how fresh the list must be.
  return Participants(reach, schedule_id, q, ChangedBy(schedule_id, caller.id, true));
}

ParticipantPage MonitoringService::GetLiveScore(const Caller& caller, std::uint64_t schedule_id) {
  const Reach reach = scope_.RequireSchedule(caller, schedule_id);
  // The privilege check runs only when a privilege service was given. A decision carrying an error
  // becomes a runtime_error, not a refusal.
  if (privileges_) {
    const auto decision = privileges_->CanAccessScheduleLiveScore(caller.id, caller.role, schedule_id);
    if (decision.error) throw std::runtime_error(*decision.error);
    if (!decision.allowed) throw service::Forbidden(decision.message);
  }
  ParticipantQuery q;
  q.status = "all";
  q.page = 1;
  q.per_page = kLiveScoreRows;
  return Participants(reach, schedule_id, q, ChangedBy(schedule_id, caller.id, true));
}

// Every participant row of a schedule with what the list shows of it that
// only depends on the row, and the filter choices: read in one go and shared
// by the reads of the next moment (`participants_lifetime`).
struct MonitoringService::ParticipantSnapshot {
  std::chrono::steady_clock::time_point read_at;  // when the read began
  std::vector<repo::ParticipantRow> rows;         // all of them, in the list's fixed order
  // device_details and client_apps are filled by Describe at the same index as rows.
  std::vector<std::string> device_details;
  std::vector<ojson> client_apps;
  std::vector<GroupRef> groups;
  std::vector<std::string> rooms;
};

// Rows of sessions read again after an action on them, each with its device
// and client, by session id; shown over a copy read before them.
struct MonitoringService::FreshRows {
  struct Row {
    std::chrono::steady_clock::time_point read_at;  // when its read began
    repo::ParticipantRow row;
    std::string device_details;
    ojson client_app;
  };
  std::unordered_map<std::uint64_t, Row> rows;
  // The latest read_at merged in. Participants drops the whole overlay when this is not after the
  // copy's own read.
  std::chrono::steady_clock::time_point newest;
};

namespace {

// What the list shows of a client: its device and its client application.
// Parsed once per distinct user agent (a room's browsers are mostly alike).
class ClientDescriber {
 public:
  explicit ClientDescriber(std::vector<std::string> keywords) : keywords_(std::move(keywords)) {}
  // Entries are never erased, and unordered_map references survive rehashing, so the reference
  // returned stays valid for the describer's lifetime.
  const std::pair<std::string, ojson>& Of(const std::string& user_agent) {
    auto it = known_.find(user_agent);
    if (it == known_.end())
      it = known_
               .emplace(user_agent, std::pair(parseDeviceDetails(user_agent),
                                              ClientAppToJson(parseClientApp(user_agent, keywords_))))
               .first;
    return it->second;
  }

 private:
  std::vector<std::string> keywords_;
  std::unordered_map<std::string, std::pair<std::string, ojson>> known_;
};

}  // namespace

// Fills in what the list shows beside the rows: each row's device and client,
// and the schedule's classes and rooms for the filters.
void MonitoringService::Describe(ParticipantSnapshot& s, std::uint64_t schedule_id) {
  // Failed reads of classes or rooms give empty filter choices. The keywords are read once per
  // describe, and each row's device and client are pushed in row order.
  s.groups = GroupRefs(OrEmpty(
      [&] { return db_->Run([&](pqxx::nontransaction& n) { return repo::ParticipantGroups(n, schedule_id); }); }));
  s.rooms = OrEmpty(
      [&] { return db_->Run([&](pqxx::nontransaction& n) { return repo::ParticipantRooms(n, schedule_id); }); });
  ClientDescriber clients(getCustomUserAgentKeywords());
  s.device_details.reserve(s.rows.size());
  s.client_apps.reserve(s.rows.size());
  for (const auto& r : s.rows) {
    const auto& [device, client] = clients.Of(r.user_agent);
    s.device_details.push_back(device);
    s.client_apps.push_back(client);
  }
}

void MonitoringService::ChangedSessions(std::uint64_t schedule_id, std::uint64_t caller_id,
                                        const std::vector<std::uint64_t>& session_ids) {
  // The counts are always outdated. Without session ids, or with list caching off, only the stats
  // mark is made.
  const auto stats_at = stats_.Outdate(schedule_id);
  if (session_ids.empty() || opt_.participants_lifetime <= std::chrono::nanoseconds::zero()) {
    Mark(schedule_id, caller_id, stats_at, {});
    return;
  }
  // Taken before the read: a copy of the list whose read began later shows
  // these rows as they are now, or newer.
  const auto read_at = std::chrono::steady_clock::now();
  std::vector<repo::ParticipantRow> rows;
  std::vector<std::string> keywords;
  try {
    // Hold keeps the rows and the keyword settings on one connection for the two reads.
    database::DB::Hold hold(*db_);
    rows =
        db_->Run([&](pqxx::nontransaction& n) { return repo::ParticipantRowsOfSessions(n, schedule_id, session_ids); });
    keywords = getCustomUserAgentKeywords();
  } catch (const std::exception&) {
    Changed(schedule_id, caller_id);  // the whole list is read again instead
    return;
  }
  ClientDescriber clients(std::move(keywords));
  {
    std::lock_guard g(fresh_mu_);
    // Rows older than any copy still served are no longer needed.
    const auto keep = read_at - (10 * opt_.participants_lifetime + std::chrono::seconds(10));
    for (auto it = fresh_.begin(); it != fresh_.end();)
      it = it->first != schedule_id && it->second->newest < keep ? fresh_.erase(it) : std::next(it);
    auto& slot = fresh_[schedule_id];
    auto next = std::make_shared<FreshRows>();
    // A new FreshRows is built from the old one and then swapped in, never edited in place,
    // because readers hold shared pointers to the published one without the lock.
    if (slot) {
      for (const auto& [id, f] : slot->rows)
        if (f.read_at >= keep) next->rows.emplace(id, f);
      next->newest = slot->newest;
    }
    for (auto& r : rows) {
      // A newly created entry has a default read_at, earlier than any read, so it is always
      // filled.
      auto& f = next->rows[*r.session_id];
      if (f.read_at > read_at) continue;  // a later action's read was quicker
      const auto& [device, client] = clients.Of(r.user_agent);
      f = FreshRows::Row{read_at, std::move(r), device, client};
    }
    next->newest = std::max(next->newest, read_at);
    slot = std::move(next);
  }
  // No rows mark is made: the caller's list can stay cached, since these reread rows are laid over
  // it.
  Mark(schedule_id, caller_id, stats_at, {});
}

std::shared_ptr<const MonitoringService::FreshRows> MonitoringService::FreshRowsOf(std::uint64_t schedule_id) {
  std::lock_guard g(fresh_mu_);
  auto it = fresh_.find(schedule_id);
  // The pointer is copied under the lock. What it points to is never changed afterwards, so
  // callers read it without the lock.
  return it == fresh_.end() ? nullptr : it->second;
}

namespace {

// The list's filters on a row, as the participant query applies them (the
// name search excepted).
bool Matches(const repo::ParticipantRow& r, const repo::ParticipantFilter& f) {
  // With a class limit, rows without a class are left out along with rows from other classes.
  if (!f.limit.empty() && (!r.group_id || std::find(f.limit.begin(), f.limit.end(), *r.group_id) == f.limit.end()))
    return false;
  if (f.group_id > 0 && (!r.group_id || *r.group_id != f.group_id)) return false;
  const auto wanted = [](const std::string& v) { return !v.empty() && v != "all"; };
  if (wanted(f.room) && r.room != f.room) return false;
  if (wanted(f.status)) {
    // "not_started" also matches participants who have no session at all, while every other status
    // needs a session.
    if (f.status == "not_started") return !r.session_id || r.session_status == "not_started";
    return r.session_id && r.session_status == f.status;
  }
  return true;
}

}  // namespace

ParticipantPage MonitoringService::Participants(const Reach& reach, std::uint64_t schedule_id,
                                                const ParticipantQuery& q,
                                                std::chrono::steady_clock::time_point not_before) {
  repo::ParticipantFilter f;
  f.search = q.search;
  f.status = q.status;
  f.room = q.room;
  f.group_id = q.group_id;
  f.limit = reach.classes;

  ParticipantPage page;
  page.page = q.page;
  page.per_page = q.per_page;
  // For example, page 3 with 20 per page skips 40 matched rows and keeps rows 40 to 59.
  const std::int64_t skip = SaturatingProduct(q.per_page, q.page - 1);

  // The rows of the page with their device and client.
  std::vector<const repo::ParticipantRow*> rows;
  std::vector<const std::string*> devices;
  std::vector<const ojson*> clients;
  // Without a name search the page comes from the schedule's shared list;
  // a search asks the database.
  std::shared_ptr<const ParticipantSnapshot> snap;
  // snap, fresh and searched live to the end of the call, so the pointers collected into rows,
  // devices and clients stay valid.
  std::shared_ptr<const FreshRows> fresh;
  ParticipantSnapshot searched;
  if (q.search.empty() && opt_.participants_lifetime > std::chrono::nanoseconds::zero()) {
    // not_before keeps a copy read before the caller's own last change from being served to him.
    snap = snapshots_.Get(
        schedule_id,
        [this, schedule_id] {
          auto built = std::make_shared<ParticipantSnapshot>();
          database::DB::Hold hold(*db_);  // the rows, the choices and the keywords on one connection
          built->read_at = std::chrono::steady_clock::now();
          built->rows = db_->Run([&](pqxx::nontransaction& n) { return repo::AllParticipantRows(n, schedule_id); });
          Describe(*built, schedule_id);
          return std::shared_ptr<const ParticipantSnapshot>(std::move(built));
        },
        not_before);
    // Rows read again after actions since this copy's read began replace
    // theirs.
    fresh = FreshRowsOf(schedule_id);
    if (fresh && fresh->newest <= snap->read_at) fresh = nullptr;
    std::int64_t matched = 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // A negative per_page, or a sum that would overflow, means every row from skip onward.
    const std::int64_t end = q.per_page < 0 || skip > kMax - q.per_page ? kMax : skip + q.per_page;
    for (std::size_t i = 0; i < snap->rows.size(); ++i) {
      const repo::ParticipantRow* row = &snap->rows[i];
      const std::string* device = &snap->device_details[i];
      const ojson* client = &snap->client_apps[i];
      if (fresh && row->session_id) {
        auto it = fresh->rows.find(*row->session_id);
        // A reread row replaces the cached one only when it was read after the copy, so an older
        // reread cannot hide a newer copy.
        if (it != fresh->rows.end() && it->second.read_at > snap->read_at) {
          row = &it->second.row;
          device = &it->second.device_details;
          client = &it->second.client_app;
        }
      }
      if (!Matches(*row, f)) continue;
      // total still counts every match when per_page is 0, but no row is collected.
      if (q.per_page != 0 && matched >= skip && matched < end) {
        rows.push_back(row);
        devices.push_back(device);
        clients.push_back(client);
      }
      ++matched;
    }
    page.total = matched;
    page.groups = snap->groups;
    page.rooms = snap->rooms;
  } else {
    // The search path counts and reads a page in the database, and rereads the classes and rooms
    // on every call. A negative per_page is passed as -1.
    db_->Run([&](pqxx::nontransaction& n) {
      page.total = repo::CountParticipants(n, schedule_id, f);
      if (q.per_page != 0)
        searched.rows = repo::ParticipantPage(n, schedule_id, f, skip, q.per_page < 0 ? -1 : q.per_page);
    });
    Describe(searched, schedule_id);
    page.groups = std::move(searched.groups);
    page.rooms = std::move(searched.rooms);
    for (std::size_t i = 0; i < searched.rows.size(); ++i) {
      rows.push_back(&searched.rows[i]);
      devices.push_back(&searched.device_details[i]);
      clients.push_back(&searched.client_apps[i]);
    }
  }

  std::shared_ptr<const ScheduleScoringCache> pool;  // loaded on the first live score of the page
  // The pool is loaded once per page at most, so a failed or empty load is not retried for each
  // row.
  bool pool_tried = false;

  // Running sessions are read from memory: their live answers, copied under
  // their own lock. The rows of the others are read in one statement.
  std::vector<std::shared_ptr<exam::LiveSession>> held(rows.size());
  std::vector<std::uint64_t> from_rows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i]->session_id) continue;
    // Peek returns a session only when it is held in memory. Without live_, every session is read
    // from its row.
    if (live_) held[i] = live_->Peek(*rows[i]->session_id);
    // A finished session in memory counts as not held, so its stored row is read instead.
    if (held[i] && held[i]->Status() == exam::LiveStatus::kFinished) held[i] = nullptr;
    if (!held[i]) from_rows.push_back(*rows[i]->session_id);
  }
  std::unordered_map<std::uint64_t, repo::StoredAnswers> stored;
  if (!from_rows.empty())
    stored = db_->Run([&](pqxx::nontransaction& n) { return repo::StoredAnswersOf(n, from_rows); });

  const model::Time now = opt_.clock();
  page.data = ojson::array();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = *rows[i];
    const exam::LiveSession* s = held[i].get();
    const repo::StoredAnswers* row = nullptr;
    if (!s && r.session_id) {
      auto it = stored.find(*r.session_id);
      if (it != stored.end()) row = &it->second;
    }
    const std::int64_t progress = s ? static_cast<std::int64_t>(s->EntryCount()) : row ? row->progress : 0;
    std::int64_t answered = row ? row->answered : 0, question_count = row ? row->question_count : 0;
    if (s) {
      auto [a, n] = s->AnsweredOfSequence();
      answered = static_cast<std::int64_t>(a);
      question_count = static_cast<std::int64_t>(n);
    }

    double score = r.total_score;
    // A provisional score is worked out only for ongoing sessions whose stored total is still 0
    // and that have some progress. Otherwise the stored total is shown.
    if (r.session_id && r.session_status == "ongoing" && r.total_score == 0 && progress > 0) {
      if (!pool_tried) {
        pool_tried = true;
        pool = getScheduleScoringCache(schedule_id);
      }
      // A null pool (the load failed, or the schedule has no voided-questions value) or a pool
      // with no questions leaves the stored total.
      if (pool && !pool->questions.empty()) {
        auto provisional = [&](const exam::AnswerMap& answers, const std::vector<std::uint64_t>& sequence) {
          return exam::CalculateProvisionalScoreInMemory(answers, sequence, pool->questions, pool->voided,
                                                         pool->max_possible_score);
        };
        if (s) {
          // Unchanged answers and the same pool give the same score: worked
          // out once per change, however many proctors watch.
          if (auto known = s->Remembered(pool)) {
            score = *known;
          } else {
            // The version is read before the answers are copied, so the score is remembered
            // against a version no newer than the answers it was worked out from.
            const std::uint64_t version = s->Version();
            auto [sequence, answers] = s->SequenceAndAnswers();
            if (!answers.empty()) {
              score = provisional(answers, sequence);
              held[i]->Remember(pool, version, score);
            }
          }
        } else if (row && !row->answers.empty() && row->answers != "{}") {
          auto answers = exam::ParseAnswers(row->answers);
          if (!answers.empty()) score = provisional(answers, exam::ParseQuestionSequence(row->question_sequence));
        }
      }
    }

    std::string class_name = r.level_name;
    // The class name is added to the level name only when the participant has a class.
    if (r.group_id) class_name += " " + r.class_name;
    ojson item = ojson::object();
    item["id"] = r.participant_id;
    item["name"] = r.name;
    item["username"] = r.username;
    item["class_name"] = class_name;
    item["group_id"] = IdOrNull(r.group_id);
    item["room_name"] = r.room;
    item["session_id"] = IdOrNull(r.session_id);
    item["status"] = r.session_id ? r.session_status : std::string("not_started");
    item["ip_address"] = r.ip_address;
    item["device_id"] = r.device_id;
    item["device_details"] = *devices[i];
    item["client_app"] = *clients[i];
    item["started_at"] = TimeOrNull(r.started_at);
    item["finished_at"] = TimeOrNull(r.finished_at);
    item["progress"] = progress;
    item["answered"] = answered;
    item["question_count"] = question_count;
    item["score"] = model::JsonNumber(score);
    item["extra_time"] = r.extra_time;
    // Whole seconds to the session's deadline, 0 once it passed: the screen
    // shows the time left and asks minutes when it reopens a session whose
    // time is over. null before the start.
    if (r.session_id && r.deadline) {
      // duration_cast truncates toward zero, so 90.7 s left shows 90, and 0.5 s past the deadline
      // truncates to 0.
      item["remaining_seconds"] =
          std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(*r.deadline - now).count());
    } else {
      item["remaining_seconds"] = nullptr;
    }
    page.data.push_back(std::move(item));
  }
  return page;
}

std::vector<std::string> MonitoringService::getCustomUserAgentKeywords() {
  try {
    // Settings are looked up in the order ClientKeywordSettings gives, and missing ones are passed
    // as nullopt in their place. Any failure gives no custom keywords.
    const auto& keys = ClientKeywordSettings();
    auto rows = db_->Run([&](pqxx::nontransaction& n) { return repo::Settings(n, keys); });
    std::vector<std::optional<std::string>> values;
    for (const auto& k : keys) {
      auto it = rows.find(k);
      values.push_back(it == rows.end() ? std::nullopt : std::optional<std::string>(it->second));
    }
    return ClientKeywords(values);
  } catch (const std::exception&) {
    return {};
  }
}

std::shared_ptr<const ScheduleScoringCache> MonitoringService::getScheduleScoringCache(std::uint64_t schedule_id) {
  try {
    // Only a successful load reaches the cache. A thrown error returns null here and is not
    // cached, so the next page tries again.
    return scoring_.Get(schedule_id, [&]() -> std::shared_ptr<const ScheduleScoringCache> {
      return db_->Run([&](pqxx::nontransaction& n) -> std::shared_ptr<const ScheduleScoringCache> {
        const auto voided_text = repo::ScheduleVoidedQuestions(n, schedule_id);
        // No voided-questions value for the schedule gives a null pool, so no live scores are
        // shown.
        if (!voided_text) return nullptr;
        auto c = std::make_shared<ScheduleScoringCache>();
        c->voided = exam::VoidedByQuestion(exam::ParseVoidedQuestions(*voided_text));
        // The linked banks' own questions, and for a mixed bank its
        // parents'.
        std::vector<std::uint64_t> bank_ids;
        for (const auto& link : repository::exam::ScheduleBankLinks(n, schedule_id)) {
          const auto cfg = exam::ReadBankConfig(link);
          // A mixed bank adds its parent banks' questions. The ids are then sorted and
          // deduplicated, so a bank linked twice, or also listed as a parent, is read once.
          if (cfg.mixed) bank_ids.insert(bank_ids.end(), cfg.parent_bank_ids.begin(), cfg.parent_bank_ids.end());
          bank_ids.push_back(link.bank_id);
        }
        std::sort(bank_ids.begin(), bank_ids.end());
        bank_ids.erase(std::unique(bank_ids.begin(), bank_ids.end()), bank_ids.end());
        c->questions = repository::exam::QuestionsForScoring(n, repo::QuestionIDsOfBanks(n, bank_ids));
        for (const auto& [id, q] : c->questions) {
          // Questions voided with the drop policy do not count toward the maximum score.
          if (exam::PolicyOf(c->voided, id) == exam::VoidPolicy::kDrop) continue;
          c->max_possible_score += exam::QuestionMaximum(q);
        }
        return c;
      });
    });
  } catch (const std::exception&) {
    return nullptr;  // no live scores: the stored totals stay
  }
}

// ---- violations ----

ojson MonitoringService::GetViolations(const Caller& caller, std::uint64_t schedule_id, ViolationQuery q) {
  // Requesting page 0 or a negative page gives page 1. A per_page below 1 gives 50.
  const Reach reach = scope_.RequireSchedule(caller, schedule_id);
  if (q.page < 1) q.page = 1;
  if (q.per_page < 1) q.per_page = 50;

  // Categories over the whole schedule: the dominant one starts as tab_blur
  // with 0 and is replaced only by a strictly larger count.
  std::int64_t incidents = 0, best_count = 0;
  std::string best = "tab_blur";
  for (const auto& [type, count] : OrEmpty([&] {
         return db_->Run(
             [&](pqxx::nontransaction& n) { return repo::ViolationCategories(n, schedule_id, reach.classes); });
       })) {
    incidents += count;
    // Only a strictly larger count wins, so on a tie the category that came first from the
    // repository stays. For example, tab_blur 4 and copy_paste 4 keep whichever was listed first.
    if (count > best_count) {
      best_count = count;
      best = type;
    }
  }

  repo::ViolationFilter f;
  f.search = q.search;
  f.room = q.room;
  f.group_id = q.group_id;
  f.limit = reach.classes;
  std::int64_t violators = 0;
  std::vector<repo::ViolationAggregateRow> rows;
  // Unlike the categories and the blocked count, a failure of these two reads fails the whole
  // request.
  db_->Run([&](pqxx::nontransaction& n) {
    violators = repo::CountViolators(n, schedule_id, f);
    rows = repo::ViolationAggregates(n, schedule_id, f);
  });
  std::int64_t blocked = 0;
  try {
    blocked =
        db_->Run([&](pqxx::nontransaction& n) { return repo::CountBlockedStudents(n, schedule_id, reach.classes); });
  } catch (const std::exception&) {
  }

  const auto keywords = getCustomUserAgentKeywords();
  // The risk filter runs in memory after aggregation. The total and total_pages count only the
  // kept rows, while total_violator_students does not apply this filter.
  const bool risk_filter = !q.risk_level.empty() && q.risk_level != "all";
  ojson kept = ojson::array();
  for (const auto& r : rows) {
    const bool is_blocked = r.session_status == "blocked" || r.student_status == "blocked";
    const std::string risk = RiskLevel(r.dev_tools, r.total, is_blocked);
    if (risk_filter && risk != q.risk_level) continue;
    ojson a = ojson::object();
    a["session_id"] = r.session_id;
    a["student_id"] = r.student_id;
    a["participant_name"] = r.participant_name;
    a["participant_nis"] = r.participant_nis;
    a["participant_room"] = r.participant_room;
    a["group_name"] = r.group_name;
    a["session_status"] = r.session_status;
    a["student_status"] = r.student_status;
    a["is_blocked"] = is_blocked;
    a["total_violations"] = r.total;
    a["tab_blur_count"] = r.tab_blur;
    a["fullscreen_exit_count"] = r.fullscreen_exit;
    a["dev_tools_count"] = r.dev_tools;
    a["copy_paste_count"] = r.copy_paste;
    a["other_count"] = r.other;
    a["risk_level"] = risk;
    a["latest_violation_at"] = TimeOrNull(r.latest);
    a["device_details"] = parseDeviceDetails(r.user_agent);
    a["client_app"] = ClientAppToJson(parseClientApp(r.user_agent, keywords));
    a["ip_address"] = r.ip_address;
    a["user_agent"] = r.user_agent;
    kept.push_back(std::move(a));
  }

  const auto total = static_cast<std::int64_t>(kept.size());
  // Worked example: 120 kept, page 3, 50 per page gives from 100 and to min(120, 150) = 120. A
  // page past the end gives from = total and an empty page. min(per_page, total) keeps from +
  // per_page from overflowing.
  const std::int64_t from = std::min(total, SaturatingProduct(q.page - 1, q.per_page));
  const std::int64_t to = std::min(total, from + std::min(q.per_page, total));
  ojson data = ojson::array();
  for (std::int64_t i = from; i < to; ++i) data.push_back(std::move(kept[static_cast<std::size_t>(i)]));

  ojson kpi = ojson::object();
  kpi["total_incidents"] = incidents;
  kpi["total_violator_students"] = violators;
  kpi["blocked_students"] = blocked;
  kpi["dominant_category"] = best;
  kpi["dominant_category_label"] = SummaryLabel(best);
  // Whole percent, truncated: 2 of 3 incidents gives 66.
  kpi["dominant_percentage"] = incidents > 0 ? best_count * 100 / incidents : 0;

  ojson out = ojson::object();
  out["kpi"] = std::move(kpi);
  out["data"] = std::move(data);
  out["groups"] = GroupsJson(GroupRefs(
      OrEmpty([&] { return db_->Run([&](pqxx::nontransaction& n) { return repo::SessionGroups(n, schedule_id); }); })));
  out["rooms"] = OrEmpty(
      [&] { return db_->Run([&](pqxx::nontransaction& n) { return repo::ParticipantRooms(n, schedule_id); }); });
  out["meta"] = ojson{{"total", total},
                      {"page", q.page},
                      {"per_page", q.per_page},
                      {"total_pages", (total + q.per_page - 1) / q.per_page}};
  return out;
}

ojson MonitoringService::GetStudentViolationLogs(const Caller& caller, std::uint64_t session_id) {
  // The reach check runs first. A missing session is therefore Forbidden for anyone but an
  // administrator, who gets "record not found" from the read below.
  scope_.RequireSessions(caller, {session_id});
  std::optional<repo::SessionLogHead> head;
  std::vector<repo::ViolationRow> logs;
  db_->Run([&](pqxx::nontransaction& n) {
    head = repo::FindSessionLogHead(n, session_id);
    if (!head) throw std::runtime_error("record not found");
    logs = repo::SessionViolations(n, session_id);
  });
  const auto keywords = getCustomUserAgentKeywords();
  // The device is parsed once from the session's user agent and repeated on every log entry.
  const std::string device = parseDeviceDetails(head->user_agent);

  ojson list = ojson::array();
  for (const auto& v : logs) {
    ojson e = ojson::object();
    e["id"] = v.id;
    e["type"] = v.type;
    e["type_label"] = LogLabel(v.type);
    e["timestamp"] = TimeOrNull(v.timestamp);
    e["device_details"] = device;
    list.push_back(std::move(e));
  }
  ojson out = ojson::object();
  out["session_id"] = head->session_id;
  out["student_id"] = head->student_id;
  out["participant_name"] = head->participant_name;
  out["participant_nis"] = head->participant_nis;
  out["group_name"] = head->group_name.empty() ? std::string("-") : head->group_name;
  out["room_name"] = head->room_name;
  out["session_status"] = head->session_status;
  out["is_blocked"] = head->session_status == "blocked" || head->student_status == "blocked";
  out["device_details"] = device;
  out["client_app"] = ClientAppToJson(parseClientApp(head->user_agent, keywords));
  out["ip_address"] = head->ip_address;
  out["user_agent"] = head->user_agent;
  out["total_violations"] = static_cast<std::int64_t>(logs.size());
  out["logs"] = std::move(list);
  return out;
}

}  // namespace analytics
