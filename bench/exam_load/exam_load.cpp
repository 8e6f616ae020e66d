// Exam load tool: many simulated students (and proctors) against the real
// server on a throwaway database, with a ledger of every answer the server
// acknowledged, checked straight in the database after the run.
//
// Run through bench/exam_load/run.sh (it makes the PostgreSQL cluster); the
// tool itself needs PGHOST/PGPORT/PGUSER and creates its own database there.
// Options: see Usage() below.
//
// Phases of one run:
//   arrival   every student logs in, reads the public settings, the dashboard
//             (type=all) and the profile, spread over --arrival seconds;
//   start     start (with the token prompt for half of them), init, the first
//             sync of the whole copy, spread the same way;
//   steady    a sync every --sync seconds for --exam seconds and the
//             runner's status check between syncs (--status-every), a
//             violation now and then, a reload for some; --restart term|kill
//             stops the server midway and starts it again, --restart update
//             has it update itself midway (a signed release made for the run,
//             the same server inside) and come back as the new release in the
//             same process; proctors poll as
//             the monitoring screen does (live counts with their room's page
//             of participants, or with the live-score board, every
//             --proctor-every seconds), each from its own moment; a proctor
//             announces, blocks, unblocks and gives extra time, and each
//             student times how long its screen took to show it;
//   ceiling   wrk on GET /api/student/exam/heartbeat, then wrk replaying the
//             students' own last acknowledged copies as warm syncs, then
//             their status checks (the students wait for the finish, a
//             heartbeat each every 30 s);
//   check     with the students waiting and the server running, two flush
//             intervals later every acknowledged answer looked up in the rows;
//   finish    every student finishes at once over its open connection,
//             carrying its copy, and reads the result once as the runner
//             does; the time until no pending scoring is left is measured;
//   check     SIGTERM, the acknowledged answers looked up again; every finish
//             is "finished" with its answers and scored, its total (and the
//             total its result page showed) equals the tool's own score.
// --morning lets the phases overlap as on an exam morning: the proctors log in
// before the arrival and poll from its first second, each student starts
// right after its own arrival, every exam ends at the same moment, and the
// finishes spread over --finish-over seconds. The report adds the slowest
// request of each lane per second of the run.
// Exit code 0 when every check passed and no request failed outside a
// restart gap, 1 otherwise, 2 when the run could not be set up.

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <pqxx/pqxx>
#include <queue>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_support.h"
#include "exam.h"
#include "tests/support/fake_update.h"
#include "tests/support/files.h"
#include "tests/support/live_server.h"
#include "tests/support/pg.h"
#include "tests/support/server.h"
#include "tests/support/update_package.h"

namespace {

using examload::Answer;
using examload::QuestionSpec;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// ------------------------------------------------------------------ options

struct Options {
  int students = 40;
  double sync_s = 5;
  double exam_s = 20;
  double arrival_s = 5;
  int essay_bytes = 1200;
  int threads = 4;
  bool proctors = true;
  int per_proctor = 36;
  int proctor_count = 0;         // 0: one per --per-proctor students
  int schedules = 2;             // 1: every class on the plain schedule
  double proctor_every = 7;      // the monitoring screen's refresh
  double board_share = 0.25;     // proctors on the live-score tab
  double status_s = 3;           // the runner's status check between syncs (0: none)
  bool actions = true;           // proctors' actions timed to the students' screens
  std::string restart = "none";  // none | term | kill | update
  bool resend = true;            // every sync carries the whole local copy (else the changed answers)
  bool follow = true;            // a new start of the server gets the whole copy, as the runner sends it
  double restart_at = 0.5;       // fraction of the steady phase
  double retry_s = 5;            // the runner's retry delay
  double violation_share = 0.2;  // students that report one violation
  double reload_share = 0.2;     // students that reload the runner once
  int sat_seconds = 10;
  int wrk_threads = 2;
  int wrk_conns = 64;
  bool saturation = true;
  std::string flush = "5s";
  std::string json_out;
  std::string tamper;  // "answer": change one acknowledged answer behind the tool's back
  bool memory = true;
  bool probe = true;
  std::vector<std::pair<std::string, std::string>> server_env;  // --server-env KEY=VALUE
  std::string server_bin;  // --server-bin PATH: another build of the server (to compare two builds)
  // An exam morning: proctors poll from the first second, each student starts
  // right after its own arrival, everyone's exam ends at the same moment.
  bool morning = false;
  double finish_over = -1;  // seconds the finishes spread over (-1: 10 with --morning, else at once)
  // The schedules belong to an exam event whose seat plan places every
  // student (room k holds class k, named as the students' own room).
  bool seat_plan = false;
};

void Usage() {
  std::fprintf(
      stderr,
      "exam_load [--students N] [--sync S] [--exam SECONDS] [--arrival SECONDS] [--essay-bytes B]\n"
      "          [--threads T] [--proctors] [--no-proctors] [--per-proctor K] [--proctor-count P]\n"
      "          [--schedules 1|2] [--proctor-every S] [--board-share F] [--status-every S] [--no-actions]\n"
      "          [--restart none|term|kill|update]\n"
      "          [--no-resend] [--no-follow] [--restart-at F] [--retry SECONDS] [--sat-seconds D] [--wrk-threads T]\n"
      "          [--wrk-conns C] [--no-saturation] [--flush DURATION] [--json FILE]\n"
      "          [--tamper-answer] [--no-memory] [--no-probe] [--server-env KEY=VALUE]...\n"
      "          [--server-bin PATH]\n"
      "          [--morning] [--finish-over SECONDS] [--seat-plan]\n");
}

bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("missing value of " + a);
      return argv[++i];
    };
    if (a == "--students")
      o.students = std::stoi(next());
    else if (a == "--sync")
      o.sync_s = std::stod(next());
    else if (a == "--exam")
      o.exam_s = std::stod(next());
    else if (a == "--arrival")
      o.arrival_s = std::stod(next());
    else if (a == "--essay-bytes")
      o.essay_bytes = std::stoi(next());
    else if (a == "--threads")
      o.threads = std::max(1, std::stoi(next()));
    else if (a == "--proctors")
      o.proctors = true;
    else if (a == "--no-proctors")
      o.proctors = false;
    else if (a == "--per-proctor")
      o.per_proctor = std::max(1, std::stoi(next()));
    else if (a == "--proctor-count")
      o.proctor_count = std::max(0, std::stoi(next()));
    else if (a == "--schedules")
      o.schedules = std::stoi(next()) == 1 ? 1 : 2;
    else if (a == "--proctor-every")
      o.proctor_every = std::max(0.5, std::stod(next()));
    else if (a == "--board-share")
      o.board_share = std::clamp(std::stod(next()), 0.0, 1.0);
    else if (a == "--status-every")
      o.status_s = std::max(0.0, std::stod(next()));
    else if (a == "--no-actions")
      o.actions = false;
    else if (a == "--restart")
      o.restart = next();
    else if (a == "--no-resend")
      o.resend = false;
    else if (a == "--no-follow")
      o.follow = false;
    else if (a == "--restart-at")
      o.restart_at = std::stod(next());
    else if (a == "--retry")
      o.retry_s = std::stod(next());
    else if (a == "--sat-seconds")
      o.sat_seconds = std::stoi(next());
    else if (a == "--wrk-threads")
      o.wrk_threads = std::stoi(next());
    else if (a == "--wrk-conns")
      o.wrk_conns = std::stoi(next());
    else if (a == "--no-saturation")
      o.saturation = false;
    else if (a == "--flush")
      o.flush = next();
    else if (a == "--json")
      o.json_out = next();
    else if (a == "--tamper-answer")
      o.tamper = "answer";
    else if (a == "--no-memory")
      o.memory = false;
    else if (a == "--no-probe")
      o.probe = false;
    else if (a == "--morning")
      o.morning = true;
    else if (a == "--seat-plan")
      o.seat_plan = true;
    else if (a == "--finish-over")
      o.finish_over = std::max(0.0, std::stod(next()));
    else if (a == "--server-bin")
      o.server_bin = next();
    else if (a == "--server-env") {
      const std::string kv = next();
      const auto eq = kv.find('=');
      if (eq == std::string::npos || eq == 0) throw std::runtime_error("--server-env takes KEY=VALUE");
      o.server_env.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else {
      Usage();
      return false;
    }
  }
  if (o.restart != "none" && o.restart != "term" && o.restart != "kill" && o.restart != "update") {
    Usage();
    return false;
  }
  o.students = std::max(1, o.students);
  if (o.finish_over < 0) o.finish_over = o.morning ? 10 : 0;
  // The memory figures need the phases apart (logged in, then sessions live).
  if (o.morning) o.memory = false;
  return true;
}

double Seconds(const std::string& d) {
  double v = std::atof(d.c_str());
  if (d.find("ms") != std::string::npos) return v / 1000;
  if (d.find('m') != std::string::npos) return v * 60;
  return v;
}

// ------------------------------------------------------------------ clock

Clock::time_point g_t0 = Clock::now();
double Now() { return std::chrono::duration<double>(Clock::now() - g_t0).count(); }

// ------------------------------------------------------------------ request kinds and figures

enum Kind {
  kLogin,
  kSettings,
  kDashboard,
  kProfile,
  kStart,
  kInit,
  kSync,
  kViolation,
  kReload,
  kFinish,
  kResult,
  kProctorLogin,
  kLiveStats,
  kParticipants,
  kLiveScore,
  kProbeSync,
  kProbeHeartbeat,
  kHeartbeat,
  kStatus,
  kKinds
};
const char* const kKindNames[kKinds] = {
    "login",      "settings",     "dashboard",       "profile",   "start",         "init",       "sync",
    "violation",  "reload(init)", "finish",          "result",    "proctor_login", "live_stats", "participants",
    "live_score", "probe_sync",   "probe_heartbeat", "heartbeat", "status"};

// Proctors' actions whose way to the students' screens is timed: from the
// proctor's request to the first answer (sync or status check) that shows it.
enum Action { kActBroadcast, kActBlock, kActUnblock, kActExtraTime, kActions };
const char* const kActionNames[kActions] = {"announcement", "block", "unblock", "extra time"};
const char* const kActionTitle = "Pengumuman pengawas";

struct KindStats {
  std::vector<float> ms;
  // Where the time went, from libcurl's own clocks: until the request could
  // be sent (a connection found or made), and from then to the first byte of
  // the answer; new connections opened.
  std::vector<float> pre_ms, wait_ms;
  long connects = 0;
  std::vector<std::string> error_samples;
  long errors = 0, timeouts = 0, gap_errors = 0;
  // 503 answers: the server said it is busy (the login checker full) and to
  // come back; retried like any failure, reported apart from the errors.
  long busy = 0;
  double first = 1e18, last = 0;
  // The first failed request's sending and the last failed one's answer
  // (busy answers included).
  double fail_first = 1e18, fail_last = 0;
  void Merge(const KindStats& o) {
    ms.insert(ms.end(), o.ms.begin(), o.ms.end());
    pre_ms.insert(pre_ms.end(), o.pre_ms.begin(), o.pre_ms.end());
    wait_ms.insert(wait_ms.end(), o.wait_ms.begin(), o.wait_ms.end());
    connects += o.connects;
    for (const auto& e : o.error_samples)
      if (error_samples.size() < 3) error_samples.push_back(e);
    errors += o.errors;
    timeouts += o.timeouts;
    gap_errors += o.gap_errors;
    busy += o.busy;
    first = std::min(first, o.first);
    last = std::max(last, o.last);
    fail_first = std::min(fail_first, o.fail_first);
    fail_last = std::max(fail_last, o.fail_last);
  }
};

// The students' exam lane of the server (requests under /api/student/exam/);
// every other request is served by the general workers.
bool InExamLane(Kind k) {
  switch (k) {
    case kLogin:
    case kSettings:
    case kDashboard:
    case kProfile:
    case kProctorLogin:
    case kLiveStats:
    case kParticipants:
    case kLiveScore:
      return false;
    default:
      return true;
  }
}

// The answer's bytes are appended to *out.
void CollectInto(CURL* e, std::string* out) {
  curl_easy_setopt(
      e, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* ud) {
        static_cast<std::string*>(ud)->append(p, s * n);
        return s * n;
      });
  curl_easy_setopt(e, CURLOPT_WRITEDATA, out);
}

// A restart in progress: failures then are the gap students retry through.
std::atomic<bool> g_in_gap{false};
std::atomic<double> g_gap_end{0};

// ------------------------------------------------------------------ agents

struct LedgerEntry {
  bool acked = false;
  Answer value;                 // the last acknowledged value
  double ack_time = 0;          // when it was acknowledged
  std::vector<Answer> unacked;  // sent since, not (yet) acknowledged
};

struct Agent {
  int idx = 0;
  bool proctor = false;
  std::string code;  // login code or e-mail
  std::uint64_t student_id = 0;
  std::uint64_t schedule = 0;
  bool token_schedule = false;
  std::string jwt, device;
  std::uint64_t session = 0;
  std::string host;  // a name of its own, so it keeps one connection of its own
  CURL* easy = nullptr;
  // The agent's host name resolves to the server's address. Not
  // CURLOPT_CONNECT_TO: libcurl groups cached connections by the address they
  // go to, so every agent's connection would sit in one group, and each
  // request would check every idle connection of the group (a poll() each)
  // before finding its own.
  curl_slist* resolve = nullptr;
  curl_slist* headers = nullptr;
  std::string body, resp;
  Kind kind = kLogin;
  double sent_at = 0;
  double idle_since = 0;  // when it parked at the finish gate, or its last heartbeat there
  int step = 0;
  double arrival = 0;
  double exam_end = 0;
  bool violation_due = false, reload_due = false;
  bool early_finish = false;  // finishes before a restart, in the restart modes
  double early_at = 0;
  double reload_at = 0, violation_at = 0;
  bool with_token = false;
  examload::OpaqueIds opaque;
  std::uint64_t epoch = 0;  // of the runner's last load
  std::map<std::uint64_t, Answer> copy;
  std::set<std::uint64_t> dirty;
  std::string instance;             // the server's start the last answer named
  bool whole_copy = false;          // the server started again: the next sync carries the whole copy
  std::vector<std::uint64_t> sent;  // question ids of the sync in flight
  std::map<std::uint64_t, LedgerEntry> ledger;
  bool finish_acked = false;
  double finish_points = 0, finish_max = 0;
  // The result page as the runner shows it: read once after the finish.
  bool result_read = false;
  std::string result_total;  // its total_score ("" when absent)
  std::mt19937_64 rng;
  bool done = false;
  bool watching = false;  // a proctor whose rounds have begun
  std::string room;       // the room a proctor watches
  bool on_board = false;  // a proctor on the live-score tab
  double round_at = 0;    // when its current round began
  double next_sync_at = 0;
  // Actions aimed at this student: when the proctor sent them (set by the
  // main thread), and whether its screen has shown them yet.
  std::atomic<double> acted[kActions] = {};
  bool seen[kActions] = {};
  double last_remaining = -1, remaining_at = 0;
};

// Stages at which students wait for the others (gates the main thread opens).
enum Gate { kGateStart = 0, kGateSteady = 1, kGateFinish = 2, kGateCount = 3 };

json Item(std::uint64_t qid, const Answer& a) {
  json item = {
      {"question_id", qid}, {"option_id", a.option_id}, {"essay_text", a.essay_text}, {"is_doubtful", a.doubtful}};
  if (a.revision) item["revision"] = a.revision;
  if (a.epoch) item["epoch"] = a.epoch;
  return item;
}

// What the probe sends as (below): one student's session and copy.
struct ProbeTarget {
  std::uint64_t session = 0;
  std::string jwt, device, body;
};

// Read where the copy does not change meanwhile (at a gate, or on the
// student's own worker thread).
ProbeTarget ProbeTargetOf(const Agent& a) {
  json items = json::array();
  for (const auto& [qid, v] : a.copy) items.push_back(Item(qid + 1000000000ULL, v));
  return {a.session, a.jwt, a.device, json{{"answers", items}}.dump()};
}

// One request as the per-second report sees it: when it was sent (seconds
// from the arrival's start), how long it took, and its kind.
struct Sent {
  float at = 0, ms = 0;
  std::uint8_t kind = 0;
};

struct Shared {
  Options opt;
  std::string port;
  std::vector<QuestionSpec> questions;
  std::map<std::uint64_t, const QuestionSpec*> by_id;
  std::string exam_token = "ZVLOAD";
  std::atomic<int> gate{-1};  // highest gate opened
  std::atomic<double> gate_time[kGateCount];
  std::atomic<int> parked[kGateCount];
  std::atomic<int> done{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> proctors_stop{false};
  std::atomic<long> finish_acks{0};
  double arrival0 = 0;  // when the arrival began (set before the workers start)
  // --morning: the first session to start gives the probe its target.
  std::mutex probe_mu;
  std::optional<ProbeTarget> probe_target;
};

Shared* g;

// Seconds before the arrival in which an exam morning's proctors log in.
constexpr double kMorningLead = 5;

double Uniform(std::mt19937_64& rng, double lo, double hi) {
  return lo + (hi - lo) * (static_cast<double>(rng() >> 11) / 9007199254740992.0);
}

class Worker {
 public:
  explicit Worker(int id) : id_(id) { multi_ = curl_multi_init(); }
  ~Worker() {
    for (auto* a : agents_) {
      if (a->easy) curl_easy_cleanup(a->easy);
      curl_slist_free_all(a->resolve);
      curl_slist_free_all(a->headers);
    }
    curl_multi_cleanup(multi_);
  }
  void Add(Agent* a) { agents_.push_back(a); }
  const std::vector<Agent*>& agents() const { return agents_; }
  KindStats stats[kKinds];
  std::vector<Sent> sent;                // every request, for the per-second report
  std::vector<float> reach_s[kActions];  // seconds from the action to the student's screen

  void Run() {
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(agents_.size() + 16));
    for (auto* a : agents_) {
      a->easy = curl_easy_init();
      a->host = (a->proctor ? "p" : "s") + std::to_string(a->idx) + ".zvload";
      a->resolve = curl_slist_append(nullptr, (a->host + ":" + g->port + ":127.0.0.1").c_str());
      // Arrivals spread from the moment the run begins (not from the tool's
      // start, which the fixture and the server's start precede).
      // Proctors log in while the students arrive; on an exam morning in
      // the seconds before, so their screens are open as the room fills.
      const double proctor_at =
          g->opt.morning ? Uniform(a->rng, -kMorningLead, 0) : Uniform(a->rng, 0, g->opt.arrival_s);
      Schedule(a, g->arrival0 + (a->proctor ? proctor_at : a->arrival));
    }
    int seen_gate = -1;
    while (!g->stop.load()) {
      const int gate = g->gate.load();
      while (seen_gate < gate) {
        ++seen_gate;
        OpenGate(seen_gate);
      }
      const double now = Now();
      if (now >= next_keepalive_) {
        KeepAlive(now);
        next_keepalive_ = now + 1;
      }
      while (!timers_.empty() && timers_.top().first <= now) {
        Agent* a = timers_.top().second;
        timers_.pop();
        Wake(a);
      }
      int running = 0;
      const double p0 = Now();
      curl_multi_perform(multi_, &running);
      const double p1 = Now();
      loop_.perform_s += p1 - p0;
      loop_.perform_max = std::max(loop_.perform_max, p1 - p0);
      ++loop_.loops;
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        Agent* a = nullptr;
        curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &a);
        const CURLcode rc = m->data.result;
        long status = 0;
        curl_easy_getinfo(m->easy_handle, CURLINFO_RESPONSE_CODE, &status);
        curl_multi_remove_handle(multi_, m->easy_handle);
        Done(a, rc, rc == CURLE_OK ? status : 0);
      }
      double wait = 0.05;
      if (!timers_.empty()) wait = std::min(wait, std::max(0.0, timers_.top().first - Now()));
      const double w0 = Now();
      loop_.work_s += w0 - p1;
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait * 1000), nullptr);
      const double late = Now() - w0 - wait;
      if (late > 0.005) ++loop_.late_polls;
      loop_.poll_s += Now() - w0;
    }
  }
  struct LoopStats {
    double perform_s = 0, perform_max = 0, work_s = 0, poll_s = 0;
    long loops = 0, late_polls = 0;
  } loop_;

 private:
  void Schedule(Agent* a, double at) { timers_.push({at, a}); }

  void Park(Agent* a, Gate gate) {
    g->parked[gate].fetch_add(1);
    // On an exam morning nobody waits for the others before the finish: a
    // student starts right after its own arrival, and its exam runs until
    // the exam's common end.
    if (g->opt.morning && gate == kGateStart) {
      a->step = 10;
      return Schedule(a, Now());
    }
    if (g->opt.morning && gate == kGateSteady) return BeginSteady(a, Now(), MorningEnd());
    parked_[gate].push_back(a);
  }

  static double MorningEnd() { return g->arrival0 + g->opt.arrival_s + g->opt.exam_s; }

  // The student's steady phase from now until exam_end.
  void BeginSteady(Agent* a, double now, double exam_end) {
    a->step = 20;
    a->exam_end = exam_end;
    const double span = std::max(0.0, exam_end - now);
    if (a->violation_due) a->violation_at = now + Uniform(a->rng, 0, span);
    if (a->reload_due) a->reload_at = now + Uniform(a->rng, 0, span);
    if (a->early_finish) a->early_at = now + Uniform(a->rng, 0, 0.8 * g->opt.restart_at * span);
    a->next_sync_at = now + Uniform(a->rng, 0, g->opt.sync_s);
    Schedule(a, g->opt.status_s > 0 ? std::min(a->next_sync_at, now + Uniform(a->rng, 0, g->opt.status_s))
                                    : a->next_sync_at);
  }

  void OpenGate(int gate) {
    const double now = Now();
    auto list = std::move(parked_[gate]);
    parked_[gate].clear();
    for (Agent* a : list) {
      if (gate == kGateStart) {
        a->step = 10;
        Schedule(a, now + a->arrival);
      } else if (gate == kGateSteady) {
        BeginSteady(a, now, now + g->opt.exam_s);
      } else if (a->step == 26) {
        a->step = 27;  // a heartbeat is in flight: the finish follows its answer
      } else {
        a->step = 30;
        Schedule(a, now + Uniform(a->rng, 0, g->opt.finish_over));
      }
    }
  }

  // Students waiting at the finish gate (while the tool runs its wrk phases
  // and checks the rows) send a heartbeat now and then, as an open exam page
  // keeps its connection in use, so the server's idle timeout does not close
  // it and the finish burst meets their open connections.
  void KeepAlive(double now) {
    if (g->gate.load() >= kGateFinish) return;
    for (Agent* a : parked_[kGateFinish]) {
      if (a->step != 25 || now - a->idle_since < kKeepAliveSeconds) continue;
      a->step = 26;
      Go(a, kHeartbeat, "GET", "/api/student/exam/heartbeat");
    }
  }
  static constexpr double kKeepAliveSeconds = 30;

  void Send(Agent* a, Kind kind, const char* method, const std::string& path, std::string body = "") {
    a->kind = kind;
    a->body = std::move(body);
    a->resp.clear();
    CURL* e = a->easy;
    curl_easy_reset(e);
    const std::string url = "http://" + a->host + ":" + g->port + path;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_RESOLVE, a->resolve);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, 100000L);
    curl_easy_setopt(e, CURLOPT_PRIVATE, a);
    CollectInto(e, &a->resp);
    curl_slist_free_all(a->headers);
    a->headers = curl_slist_append(nullptr, "X-Requested-With: XMLHttpRequest");
    a->headers = curl_slist_append(a->headers, "Expect:");
    if (!a->jwt.empty()) a->headers = curl_slist_append(a->headers, ("Authorization: Bearer " + a->jwt).c_str());
    // The runner names its device on every exam route.
    if (!a->proctor && !a->device.empty())
      a->headers = curl_slist_append(a->headers, ("X-Device-Id: " + a->device).c_str());
    if (std::strcmp(method, "POST") == 0) {
      a->headers = curl_slist_append(a->headers, "Content-Type: application/json");
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, a->body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(a->body.size()));
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, a->headers);
    a->sent_at = Now();
    curl_multi_add_handle(multi_, e);
  }

  void Resend(Agent* a) {
    // Same request again after the runner's retry delay: Wake() sends a->body.
    a->step = -a->step - 1000;
    Schedule(a, Now() + g->opt.retry_s);
  }

  std::string ExamPath(Agent* a, const char* what) {
    return "/api/student/exam/" + std::to_string(a->session) + "/" + what;
  }

  json SyncBody(Agent* a, bool all) {
    json items = json::array();
    a->sent.clear();
    for (const auto& [qid, ans] : a->copy) {
      if (!all && !a->dirty.count(qid)) continue;
      items.push_back(Item(qid, ans));
      a->sent.push_back(qid);
      auto& l = a->ledger[qid];
      l.unacked.push_back(ans);
    }
    return {{"answers", items}};
  }

  void SendSync(Agent* a, bool all, int next_step) {
    a->step = next_step;
    Send(a, kSync, "POST", ExamPath(a, "sync"), SyncBody(a, all || g->opt.resend || a->whole_copy).dump());
    a->whole_copy = false;
  }

  // A new answer to `q`, given after the one the device holds: one revision
  // up in the same load, else the first of this load's epoch.
  void Give(Agent* a, const QuestionSpec& q) {
    auto& slot = a->copy[q.id];
    const std::uint64_t epoch = std::max(a->epoch, slot.epoch);
    const std::uint64_t revision = epoch == slot.epoch ? slot.revision + 1 : 1;
    slot = examload::MakeAnswer(q, a->opaque, a->rng, g->opt.essay_bytes);
    slot.revision = revision;
    slot.epoch = epoch;
  }

  void Mutate(Agent* a) {
    const int n = 1 + static_cast<int>(a->rng() % 3);
    for (int i = 0; i < n; ++i) {
      const auto& q = g->questions[a->rng() % g->questions.size()];
      Give(a, q);
      a->dirty.insert(q.id);
    }
  }

  // The server's start an answer names: a new one may have lost what it held
  // in memory only, so the runner sends its whole copy next.
  void Follow(Agent* a, const json& data) {
    if (!data.is_object() || !data.contains("server_instance") || !data["server_instance"].is_string()) return;
    const std::string instance = data["server_instance"].get<std::string>();
    if (!a->instance.empty() && instance != a->instance) a->whole_copy = g->opt.follow;
    a->instance = instance;
  }

  // Moves the agent on from its current step (timers and retries land here).
  void Wake(Agent* a) {
    if (a->step <= -1000) {  // a retry of the request that failed
      a->step = -(a->step + 1000);
      if (a->kind == kSync)
        for (auto qid : a->sent) a->ledger[qid].unacked.push_back(a->copy[qid]);
      Send(a, a->kind, a->body.empty() ? "GET" : "POST", last_path_[a], a->body);
      return;
    }
    if (a->proctor) return WakeProctor(a);
    const double now = Now();
    switch (a->step) {
      case 0:
        a->step = 1;
        return Go(a, kLogin, "POST", "/api/auth/student/login",
                  json{{"student_id", a->code}, {"password", "rahasia"}}.dump());
      case 10: {
        a->step = 11;
        json b = {{"device_id", a->device}};
        if (a->with_token) b["token"] = g->exam_token;
        return Go(a, kStart, "POST", "/api/student/exam/start/" + std::to_string(a->schedule), b.dump());
      }
      case 20:  // a tick of the steady phase
        if (now >= a->exam_end) {
          a->step = 25;
          a->idle_since = now;
          return Park(a, kGateFinish);
        }
        if (a->early_finish && now >= a->early_at) {
          a->step = 30;
          return Wake(a);
        }
        if (a->violation_due && now >= a->violation_at) {
          a->violation_due = false;
          a->step = 20;
          return Go(a, kViolation, "POST", ExamPath(a, "violation"), json{{"type", "blur"}}.dump());
        }
        if (a->reload_due && now >= a->reload_at) {
          a->reload_due = false;
          a->step = 22;
          return Go(a, kReload, "GET", ExamPath(a, "init"));
        }
        if (now < a->next_sync_at) {  // the runner's status check between syncs
          a->step = 23;
          return Go(a, kStatus, "GET", ExamPath(a, "status"));
        }
        a->next_sync_at = now + g->opt.sync_s;
        Mutate(a);
        last_path_[a] = ExamPath(a, "sync");
        return SendSync(a, false, 21);
      case 30: {
        a->step = 31;
        json items = json::array();
        a->finish_points = a->finish_max = 0;
        for (const auto& [qid, ans] : a->copy) {
          items.push_back(Item(qid, ans));
          a->finish_points += ans.points;
        }
        for (const auto& q : g->questions) a->finish_max += q.Maximum();
        return Go(a, kFinish, "POST", ExamPath(a, "finish"),
                  json{{"_finish", 1}, {"is_timeout", false}, {"logout_code", ""}, {"answers", items}}.dump());
      }
      default:
        return;
    }
  }

  void Go(Agent* a, Kind kind, const char* method, const std::string& path, std::string body = "") {
    last_path_[a] = path;
    Send(a, kind, method, path, std::move(body));
  }

  void WakeProctor(Agent* a) {
    if (g->proctors_stop.load()) {
      a->done = true;
      return;
    }
    // Proctors log in while the students arrive, and watch once the exam runs.
    if (a->step == 0) {
      a->step = 1;
      return Go(a, kProctorLogin, "POST", "/api/auth/admin/login",
                json{{"email", a->code}, {"password", "admin-test-password"}}.dump());
    }
    if (g->gate.load() < kGateSteady && !g->opt.morning) return Schedule(a, Now() + Uniform(a->rng, 0.5, 1.5));
    if (!a->watching) {
      // Each proctor opens the monitoring page at its own moment of the
      // exam's first round, not all in the same second.
      a->watching = true;
      return Schedule(a, Now() + Uniform(a->rng, 0, g->opt.proctor_every));
    }
    // A round as the screen refreshes: the live counts, then the page of the
    // proctor's room (25 rows, as the screen asks) or the live-score board.
    const std::string sch = std::to_string(a->schedule);
    switch (a->step) {
      case 2:
        a->step = 3;
        a->round_at = Now();
        return Go(a, kLiveStats, "GET", "/api/admin/monitoring/live-stats/" + sch);
      case 3:
        a->step = 4;
        if (a->on_board) return Go(a, kLiveScore, "GET", "/api/admin/monitoring/live-score/" + sch);
        return Go(a, kParticipants, "GET",
                  "/api/admin/monitoring/participants/" + sch + "?search=&status=all&room=" + a->room +
                      "&page=1&per_page=25");
      default:
        return;
    }
  }

  void Record(Agent* a, bool ok, CURLcode rc, long status) {
    auto& s = stats[a->kind];
    const double now = Now();
    s.ms.push_back(static_cast<float>((now - a->sent_at) * 1000));
    sent.push_back(Sent{static_cast<float>(a->sent_at - g->arrival0), s.ms.back(), static_cast<std::uint8_t>(a->kind)});
    s.first = std::min(s.first, a->sent_at);
    s.last = std::max(s.last, now);
    curl_off_t pre = 0, first_byte = 0;
    long connects = 0;
    curl_easy_getinfo(a->easy, CURLINFO_PRETRANSFER_TIME_T, &pre);
    curl_easy_getinfo(a->easy, CURLINFO_STARTTRANSFER_TIME_T, &first_byte);
    curl_easy_getinfo(a->easy, CURLINFO_NUM_CONNECTS, &connects);
    s.pre_ms.push_back(static_cast<float>(pre) / 1000);
    if (first_byte >= pre) s.wait_ms.push_back(static_cast<float>(first_byte - pre) / 1000);
    s.connects += connects;
    if (!ok) {
      s.fail_first = std::min(s.fail_first, a->sent_at);
      s.fail_last = std::max(s.fail_last, now);
    }
    if (!ok && rc == CURLE_OK && status == 503) {
      ++s.busy;
    } else if (!ok) {
      const bool gap = g_in_gap.load() || a->sent_at <= g_gap_end.load();
      if (gap)
        ++s.gap_errors;
      else
        ++s.errors;
      if (rc == CURLE_OPERATION_TIMEDOUT) ++s.timeouts;
      if (!gap && s.error_samples.size() < 3)
        s.error_samples.push_back(rc != CURLE_OK ? std::string(curl_easy_strerror(rc))
                                                 : std::to_string(status) + " " + a->resp.substr(0, 160));
    }
  }

  void Done(Agent* a, CURLcode rc, long status) {
    const bool transport_ok = rc == CURLE_OK;
    // The proctors' reads are only timed: their bodies (a board is hundreds of
    // KB) are not parsed, so the thread's students do not wait for that.
    const bool timed_only = a->kind == kLiveStats || a->kind == kParticipants || a->kind == kLiveScore;
    json body = timed_only ? json() : json::parse(a->resp, nullptr, false);
    bool ask_token = false;
    if (a->kind == kStart && status == 403 && body.is_object() && body.contains("data") && body["data"].is_object())
      ask_token = body["data"].value("ask_token", false);
    const bool ok = transport_ok && (status == 200 || (ask_token && !a->with_token));
    Record(a, ok, rc, status);
    if (a->kind == kHeartbeat) {  // kept the connection open; a failed one is not retried
      a->idle_since = Now();
      if (a->step == 27) {
        a->step = 30;
        return Wake(a);
      }
      a->step = 25;
      return;
    }
    if (!ok) {
      if (a->kind == kSync) {
        // Not acknowledged: the values stay in the ledger as sent, unacknowledged.
      }
      if (a->kind == kStatus) {  // the runner asks again at its next check
        a->step = 20;
        return Schedule(a, NextTick(a, Now()));
      }
      if (a->kind == kViolation) {  // reported again with the next one: skip it
        a->step = 20;
        return Schedule(a, Now() + g->opt.sync_s);
      }
      if (a->kind == kResult) {  // the runner reads it once and shows the error
        a->done = true;
        g->done.fetch_add(1);
        if (a->early_finish) g->parked[kGateFinish].fetch_add(1);
        return;
      }
      if (a->proctor && transport_ok && status == 404) {  // monitoring not there: stop polling
        a->done = true;
        return;
      }
      return Resend(a);
    }
    if (a->proctor) return DoneProctor(a, body);
    const double now = Now();
    switch (a->step) {
      case 1:  // login
        a->jwt = body["data"].value("token", "");
        a->step = 2;
        return Go(a, kSettings, "GET", "/api/public/settings");
      case 2:
        a->step = 3;
        return Go(a, kDashboard, "GET", "/api/student/dashboard/schedules?type=all");
      case 3:
        a->step = 4;
        return Go(a, kProfile, "GET", "/api/student/dashboard/profile");
      case 4:
        return Park(a, kGateStart);
      case 11:  // start
        if (ask_token) {
          a->with_token = true;
          a->step = 10;
          return Wake(a);
        }
        a->session = body["data"].value("id", std::uint64_t{0});
        a->step = 12;
        return Go(a, kInit, "GET", ExamPath(a, "init"));
      case 12:  // init: the payload's ids, a first answer to some questions, the whole copy sent
      case 22: {
        ReadPayload(a, body);
        if (a->step == 12) {
          for (const auto& q : g->questions)
            if (a->rng() % 2) Give(a, q);
          last_path_[a] = ExamPath(a, "sync");
          return SendSync(a, true, 13);
        }
        last_path_[a] = ExamPath(a, "sync");
        return SendSync(a, g->opt.resend, 21);
      }
      case 13:
        Ack(a, now);
        if (g->opt.morning && g->opt.probe) {
          std::lock_guard lock(g->probe_mu);
          if (!g->probe_target) g->probe_target = ProbeTargetOf(*a);
        }
        return Park(a, kGateSteady);
      case 20:  // violation answered
        return Schedule(a, now + 0.2);
      case 21:
        Ack(a, now);
        Observe(a, body, now);
        a->step = 20;
        return Schedule(a, NextTick(a, now));
      case 23:  // status check answered
        Observe(a, body, now);
        a->step = 20;
        return Schedule(a, NextTick(a, now));
      case 31:
        a->finish_acked = true;
        g->finish_acks.fetch_add(1);
        for (const auto& [qid, ans] : a->copy) {
          auto& l = a->ledger[qid];
          l.acked = true;
          l.value = ans;
          l.ack_time = now;
          l.unacked.clear();
        }
        a->step = 32;
        return Go(a, kResult, "GET", ExamPath(a, "result"));
      case 32:
        a->result_read = true;
        if (body.is_object() && body.contains("data") && body["data"].is_object() &&
            body["data"].contains("total_score"))
          a->result_total = body["data"]["total_score"].dump();
        a->done = true;
        g->done.fetch_add(1);
        if (a->early_finish) g->parked[kGateFinish].fetch_add(1);
        return;
      default:
        return;
    }
  }

  void DoneProctor(Agent* a, const json& body) {
    if (a->step == 1) {
      a->jwt = body["data"].value("token", "");
      a->step = 2;
      return Schedule(a, Now() + (g->opt.morning ? 0 : Uniform(a->rng, 0, 5)));
    }
    if (a->step == 4) {  // a round done: the next one a screen's refresh after this one began
      a->step = 2;
      return Schedule(a, std::max(Now(), a->round_at + g->opt.proctor_every));
    }
    return Wake(a);
  }

  // The runner's next request after an answer: its sync when due, else a
  // status check once --status-every has passed since this answer.
  double NextTick(Agent* a, double now) const {
    if (a->next_sync_at <= now) a->next_sync_at = now + g->opt.sync_s;
    return g->opt.status_s > 0 ? std::min(a->next_sync_at, now + g->opt.status_s) : a->next_sync_at;
  }

  // What a sync or status answer shows the student of the proctors' actions
  // aimed at it; the first answer that shows each one times it.
  void Observe(Agent* a, const json& body, double now) {
    if (!body.is_object() || !body.contains("data") || !body["data"].is_object()) return;
    const json& d = body["data"];
    Follow(a, d);
    const std::string status = d.value("status", "");
    auto seen = [&](Action k, bool shows) {
      const double sent = a->acted[k].load();
      if (sent <= 0 || a->seen[k] || !shows) return;
      a->seen[k] = true;
      reach_s[k].push_back(static_cast<float>(std::max(0.0, now - sent)));
    };
    const bool announced = d.contains("broadcast") && d["broadcast"].is_object() &&
                           d["broadcast"].value("title", std::string()) == kActionTitle;
    seen(kActBroadcast, announced);
    seen(kActBlock, status == "blocked");
    seen(kActUnblock, a->seen[kActBlock] && status == "ongoing");
    if (d.contains("remaining_seconds") && d["remaining_seconds"].is_number()) {
      const double r = d["remaining_seconds"].get<double>();
      // Extra time: more left than the last answer said, less the time since.
      if (a->last_remaining >= 0) seen(kActExtraTime, r - (a->last_remaining - (now - a->remaining_at)) > 150);
      a->last_remaining = r;
      a->remaining_at = now;
    }
  }

  void Ack(Agent* a, double now) {
    for (auto qid : a->sent) {
      auto& l = a->ledger[qid];
      l.acked = true;
      l.value = a->copy[qid];
      l.ack_time = now;
      l.unacked.clear();
      a->dirty.erase(qid);
    }
    a->sent.clear();
  }

  void ReadPayload(Agent* a, const json& body) {
    if (!body.contains("data") || !body["data"].is_object()) return;
    Follow(a, body["data"]);
    // The load's epoch (none from a server before epochs): the answers of
    // this load are given in it.
    const json& session = body["data"]["session"];
    if (session.is_object() && session.contains("epoch") && session["epoch"].is_number_unsigned())
      a->epoch = session["epoch"].get<std::uint64_t>();
    const auto& qs = body["data"]["questions"];
    if (!qs.is_array()) return;
    for (const auto& q : qs) {
      if (q.value("type", "") != "sorting") continue;
      auto& m = a->opaque[q.value("id", std::uint64_t{0})];
      for (const auto& o : q["options"]) m[o.value("text", "")] = o.value("id", std::uint64_t{0});
    }
  }

  int id_;
  CURLM* multi_;
  std::vector<Agent*> agents_;
  std::priority_queue<std::pair<double, Agent*>, std::vector<std::pair<double, Agent*>>, std::greater<>> timers_;
  std::vector<Agent*> parked_[kGateCount];
  double next_keepalive_ = 0;
  std::map<Agent*, std::string> last_path_;
};

// ------------------------------------------------------------------ probe

// A lone client on a connection of its own, beside the students: a sync of
// one session every 100 ms (items for questions the session does not have,
// so nothing changes; the body is as large as that student's whole copy) and
// a heartbeat. What it sees is the server's own latency, without the
// students' client loops in between.

void Probe(const ProbeTarget& a, KindStats* stats) {
  const std::string& body = a.body;
  const std::string base = "http://127.0.0.1:" + g->port;
  CURL* e = curl_easy_init();
  std::string resp;
  curl_slist* h = curl_slist_append(nullptr, "X-Requested-With: XMLHttpRequest");
  h = curl_slist_append(h, "Expect:");
  h = curl_slist_append(h, "Content-Type: application/json");
  h = curl_slist_append(h, ("Authorization: Bearer " + a.jwt).c_str());
  if (!a.device.empty()) h = curl_slist_append(h, ("X-Device-Id: " + a.device).c_str());  // the student's device
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, h);
  CollectInto(e, &resp);
  const std::string sync_url = base + "/api/student/exam/" + std::to_string(a.session) + "/sync";
  const std::string hb_url = base + "/api/student/exam/heartbeat";
  for (long i = 0; !g->proctors_stop.load(); ++i) {
    const bool sync = i % 2 == 0;
    curl_easy_setopt(e, CURLOPT_URL, sync ? sync_url.c_str() : hb_url.c_str());
    if (sync) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    resp.clear();
    const double t0 = Now();
    const CURLcode rc = curl_easy_perform(e);
    const double t1 = Now();
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    auto& s = stats[sync ? kProbeSync : kProbeHeartbeat];
    s.ms.push_back(static_cast<float>((t1 - t0) * 1000));
    s.first = std::min(s.first, t0);
    s.last = std::max(s.last, t1);
    if (rc != CURLE_OK || status != 200) {
      ++(g_in_gap.load() ? s.gap_errors : s.errors);
      if (s.error_samples.size() < 3)
        s.error_samples.push_back(rc != CURLE_OK ? std::string(curl_easy_strerror(rc))
                                                 : std::to_string(status) + " " + resp.substr(0, 160));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  curl_slist_free_all(h);
  curl_easy_cleanup(e);
}

// ------------------------------------------------------------------ server figures from /proc

long RssKb(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

int Sockets(int pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  int n = 0;

  char buf[256];
  while (dirent* e = readdir(d)) {
    const std::string p = dir + "/" + e->d_name;
    ssize_t len = readlink(p.c_str(), buf, sizeof(buf) - 1);
    if (len > 0 && std::strncmp(buf, "socket:", 7) == 0) ++n;
  }
  closedir(d);
  return n;
}

// CPU seconds (user + system) a process has used so far.
double ProcCpuSeconds(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && in >> field; ++i)
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// ------------------------------------------------------------------ wrk

struct WrkResult {
  double rps = 0, p50 = 0, p99 = 0;
  long requests = 0, non2xx = 0, socket_errors = 0, timeouts = 0;
  double cpu_s = 0;
  double server_cpu_s = 0;  // the server's own CPU while wrk ran
  std::string load;         // load average when it ended
  bool ran = false;
  std::string raw;
};

double WrkMs(const std::string& v) {
  double x = std::atof(v.c_str());
  if (v.find("us") != std::string::npos) return x / 1000;
  if (v.find("ms") != std::string::npos) return x;
  if (v.find('m') != std::string::npos) return x * 60000;
  if (v.find('s') != std::string::npos) return x * 1000;
  return x;
}

WrkResult RunWrk(const Options& o, const std::string& script, const std::string& url) {
  WrkResult r;
  const std::string cmd = "wrk -t" + std::to_string(o.wrk_threads) + " -c" + std::to_string(o.wrk_conns) + " -d" +
                          std::to_string(o.sat_seconds) + "s --latency -s " + script + " " + url + " 2>&1";
  // wrk sizes its event loop by its connection count: the sockets of the
  // students must not be inherited, or its own descriptors fall outside it.
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      const int fd = std::atoi(e->d_name);
      if (fd > 2) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    closedir(d);
  }
  const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[512];
  while (fgets(buf, sizeof(buf), p)) r.raw += buf;
  r.ran = pclose(p) == 0;
  r.cpu_s = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
  std::istringstream in(r.raw);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string a, b;
    w >> a >> b;
    if (a == "Requests/sec:") r.rps = std::atof(b.c_str());
    if (a == "50%") r.p50 = WrkMs(b);
    if (a == "99%") r.p99 = WrkMs(b);
    if (line.find("requests in") != std::string::npos) r.requests = std::atol(a.c_str());
    if (line.find("Non-2xx") != std::string::npos) r.non2xx = std::atol(line.substr(line.rfind(' ')).c_str());
    if (line.find("Socket errors") != std::string::npos) {
      long c = 0, rd = 0, wr = 0, to = 0;
      std::sscanf(line.c_str(), " Socket errors: connect %ld, read %ld, write %ld, timeout %ld", &c, &rd, &wr, &to);
      r.socket_errors = c + rd + wr + to;
      r.timeouts = to;
    }
  }
  if (!r.ran || r.socket_errors > 0 || r.non2xx > 0) std::fprintf(stderr, "wrk %s:\n%s", url.c_str(), r.raw.c_str());
  return r;
}

std::string LuaString(const std::string& s) { return "[==[" + s + "]==]"; }

// ------------------------------------------------------------------ proctor actions

struct Reply {
  long status = 0;
  std::string body;
};

// One request of the acting proctor, from a thread of its own (blocking).
Reply Call(const std::string& method, const std::string& path, const std::string& jwt, const std::string& body = "") {
  Reply r;
  CURL* e = curl_easy_init();
  curl_slist* h = curl_slist_append(nullptr, "X-Requested-With: XMLHttpRequest");
  h = curl_slist_append(h, "Expect:");
  h = curl_slist_append(h, "Content-Type: application/json");
  if (!jwt.empty()) h = curl_slist_append(h, ("Authorization: Bearer " + jwt).c_str());
  const std::string url = "http://127.0.0.1:" + g->port + path;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, h);
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method != "GET") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  CollectInto(e, &r.body);
  if (curl_easy_perform(e) == CURLE_OK) curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(h);
  curl_easy_cleanup(e);
  return r;
}

// A proctor acts during the steady phase, as on the monitoring screen: at a
// fifth of it an announcement to the first schedule, blocks of a hundred of
// its students and extra time for a hundred others; past half of it the
// blocked ones are unblocked. Each student records when the proctor sent
// what concerns it (Agent::acted); its next answers say when its screen
// showed it. Returns the failed requests.
long ActOnStudents(std::vector<Agent>& agents, std::uint64_t schedule, double steady0, double exam_s,
                   std::vector<std::string>& errors) {
  long failed = 0;
  auto check = [&](const Reply& r, const std::string& what) {
    if (r.status == 200) return;
    ++failed;
    if (errors.size() < 3) errors.push_back(what + ": " + std::to_string(r.status) + " " + r.body.substr(0, 160));
  };
  auto until = [&](double t) {
    while (Now() < t && !g->proctors_stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  const Reply login = Call("POST", "/api/auth/admin/login", "",
                           json{{"email", "admin@sekolah.local"}, {"password", "admin-test-password"}}.dump());
  check(login, "login");
  const std::string jwt = json::parse(login.body, nullptr, false).value("data", json::object()).value("token", "");
  std::vector<Agent*> students;
  for (auto& a : agents)
    if (!a.proctor && a.session && a.schedule == schedule) students.push_back(&a);
  if (students.empty() || jwt.empty()) return failed;
  const std::size_t each = std::min<std::size_t>(100, std::max<std::size_t>(1, students.size() / 10));
  const std::size_t stride = std::max<std::size_t>(1, students.size() / (2 * each));
  std::vector<Agent*> blocked, extended;
  for (std::size_t i = 0; i < students.size() && blocked.size() + extended.size() < 2 * each; i += stride)
    (blocked.size() <= extended.size() ? blocked : extended).push_back(students[i]);
  const std::string base = "/api/admin/monitoring/";

  until(steady0 + 0.2 * exam_s);
  const double t = Now();
  for (auto* a : students) a->acted[kActBroadcast] = t;
  check(Call("POST", base + "schedule/" + std::to_string(schedule) + "/broadcast", jwt,
             json{{"title", kActionTitle}, {"message", "Sisa waktu 30 menit."}, {"duration_seconds", 60}}.dump()),
        "broadcast");
  for (std::size_t i = 0; i < std::max(blocked.size(), extended.size()); ++i) {
    if (i < blocked.size()) {
      blocked[i]->acted[kActBlock] = Now();
      check(Call("POST", base + "session/" + std::to_string(blocked[i]->session) + "/block", jwt), "block");
    }
    if (i < extended.size()) {
      extended[i]->acted[kActExtraTime] = Now();
      check(Call("POST", base + "session/" + std::to_string(extended[i]->session) + "/extend-time", jwt,
                 R"({"additional_minutes": 5})"),
            "extra time");
    }
  }
  until(steady0 + 0.55 * exam_s);
  for (auto* a : blocked) {
    a->acted[kActUnblock] = Now();
    check(Call("POST", base + "session/" + std::to_string(a->session) + "/unblock", jwt), "unblock");
  }
  return failed;
}

// ------------------------------------------------------------------ update restart

// --restart update: the server runs from a copy in a folder of its own and
// trusts a key made for this run. The release is the built server with marker
// bytes after it (so the swap shows) and the built migration tool, packed and
// signed with that key, served by a stand-in for the update endpoint.
struct UpdateRig {
  std::filesystem::path dir, exe;
  std::string marker;
  std::unique_ptr<testsupport::FakeUpdateServer> endpoint;
  std::string url;
};

std::unique_ptr<UpdateRig> MakeUpdateRig() {
  namespace fs = std::filesystem;
  auto r = std::make_unique<UpdateRig>();
  r->dir = fs::temp_directory_path() / ("zv-load-update-" + std::to_string(::getpid()));
  fs::remove_all(r->dir);
  fs::create_directories(r->dir);
  r->exe = r->dir / "zv-quvela-server";
  std::string server = testsupport::ReadFile(testsupport::ServerBinary());
  testsupport::WriteFile(r->exe, server);
  fs::permissions(r->exe, fs::perms(0755));
  const auto key = testsupport::NewEd25519Key();
  testsupport::WriteFile(r->dir / "release.pub", key.public_pem);
  r->marker = "ZV-LOAD-RELEASE-" + std::to_string(::getpid());
  server += r->marker;
  const fs::path migrate = fs::path(testsupport::ServerBinary()).parent_path() / "migrate";
  const std::string tool =
      fs::exists(migrate) ? testsupport::ReadFile(migrate) : testsupport::MigrationScript("migrated", 0);
  const auto package = std::make_shared<const std::string>(
      testsupport::Signed(testsupport::TarGz({{"release/zv-quvela-server-linux-amd64", server, 0755},
                                              {"release/migrate-linux-amd64", tool, 0755},
                                              {"release/CHANGELOG.txt", "Rilis uji beban"}}),
                          key.private_pem));
  r->endpoint = std::make_unique<testsupport::FakeUpdateServer>([package](const testsupport::FakeUpdateRequest& req) {
    if (req.path == "/rilis/paket.tar.gz")
      return testsupport::FakeUpdateReply{200, "application/octet-stream", *package};
    return testsupport::FakeUpdateReply{404, "text/plain", ""};
  });
  r->url = r->endpoint->base_url() + "/rilis/paket.tar.gz";
  std::printf("update release: %.0f MB signed package (%s migration tool)\n", package->size() / 1e6,
              fs::exists(migrate) ? "the built" : "a stand-in");
  return r;
}

struct UpdateTimes {
  bool ok = false;
  std::string error;
  long status = 0;
  double asked = 0, answered = 0;  // the update request and its answer
  double last_old = 0;             // the last ping the old process answered
  double first_failed = 0;         // the first ping that failed after it
  double new_answered = 0;         // the first ping the new release answered
  bool same_process = false, new_image = false;
};

std::size_t ReadyLines(testsupport::ServerProcess& server) {
  const std::string out = server.Stdout();
  std::size_t n = 0;
  for (auto at = out.find("[READY]"); at != std::string::npos; at = out.find("[READY]", at + 1)) ++n;
  return n;
}

// Asks the running server to update itself, and pings it on a fresh
// connection every 10 ms until the new release answers.
UpdateTimes RunUpdate(testsupport::ServerProcess& server, const UpdateRig& rig) {
  UpdateTimes t;
  const int pid = server.pid();
  const std::size_t ready0 = ReadyLines(server);
  std::atomic<bool> stop{false};
  std::atomic<double> last_old{0}, first_failed{0}, new_answered{0};
  std::thread watcher([&] {
    CURL* e = curl_easy_init();
    std::string body;
    const std::string url = "http://127.0.0.1:" + g->port + "/api/public/ping";
    while (!stop.load()) {
      curl_easy_reset(e);
      curl_easy_setopt(e, CURLOPT_URL, url.c_str());
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 1000L);
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, 500L);
      curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
      body.clear();
      CollectInto(e, &body);
      const double at = Now();
      const CURLcode rc = curl_easy_perform(e);
      long status = 0;
      curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
      const bool ok = rc == CURLE_OK && status == 200;
      const double done = Now();
      if (ok && first_failed == 0) last_old = done;
      if (!ok && first_failed == 0) first_failed = at;
      if (ok && first_failed > 0) {
        new_answered = done;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    curl_easy_cleanup(e);
  });
  testsupport::HttpClient admin(server.base_url());
  admin.SetToken(testsupport::StaffToken("admin"));
  t.asked = Now();
  const auto r = admin.Post("/api/admin/system/auto-update", {{"download_url", rig.url}});
  t.answered = Now();
  t.status = r.status;
  if (r.status != 200) {
    t.error = std::to_string(r.status) + " " + r.body.substr(0, 300);
    stop = true;
  } else {
    // The restart follows the answer: failures from here on are its gap.
    g_in_gap = true;
    const double until = Now() + 120;
    while (new_answered == 0 && Now() < until && server.Running())
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
  }
  watcher.join();
  t.last_old = last_old;
  t.first_failed = first_failed;
  t.new_answered = new_answered;
  if (t.error.empty() && t.new_answered == 0) t.error = "the new release did not answer ping";
  t.same_process = server.Running() && server.pid() == pid;
  std::error_code ec;
  const auto image = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  const std::string exe = testsupport::ReadFile(rig.exe);
  t.new_image = image == rig.exe && ReadyLines(server) > ready0 && exe.size() > rig.marker.size() &&
                exe.compare(exe.size() - rig.marker.size(), rig.marker.size(), rig.marker) == 0;
  t.ok = t.error.empty() && t.same_process && t.new_image;
  if (t.error.empty() && !t.ok)
    t.error = t.same_process ? "the process does not run the new release" : "the process is gone";
  return t;
}

// ------------------------------------------------------------------ fixture

struct Fixture {
  std::vector<std::uint64_t> schedules;                         // [0] plain, [1] with the token
  std::vector<std::pair<std::uint64_t, std::string>> students;  // id, login code
  std::vector<std::uint64_t> student_schedule;
  std::vector<bool> student_token;
};

std::string Q(const std::string& s) {
  std::string out = "'";
  for (char ch : s) {
    if (ch == '\'') out += '\'';
    out += ch;
  }
  return out + "'";
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::uint64_t One(testsupport::TestDatabase& db, const std::string& sql) {
  return db.db().Run([&](pqxx::nontransaction& n) {
    auto r = n.exec(sql);
    return r.empty() || r[0][0].is_null() ? std::uint64_t{0} : r[0][0].as<std::uint64_t>();
  });
}

Fixture Seed(testsupport::TestDatabase& db, const Options& o, std::vector<QuestionSpec>& questions,
             const std::string& token) {
  Fixture fx;
  const int classes = (o.students + 35) / 36;
  const auto level = One(db, "INSERT INTO levels (code, name) VALUES ('LVLOAD', 'X') RETURNING id");
  db.Exec("INSERT INTO groups (level_id, code, name) SELECT " + std::to_string(level) +
          ", 'GL' || g, 'X-' || g FROM generate_series(1, " + std::to_string(classes) + ") g");
  db.Exec(
      "INSERT INTO students (student_id, name, password_hash, password_plain, group_id, religion, status, "
      "session_name, room_name, created_at, updated_at) SELECT 'L' || lpad(s::text, 6, '0'), 'Siswa ' || s, '', "
      "'rahasia', (SELECT id FROM groups WHERE code = 'GL' || ((s - 1) / 36 + 1)), 'Islam', 'active', 'Sesi 1', "
      "'R-' || ((s - 1) / 36 + 1), now(), now() FROM generate_series(1, " +
      std::to_string(o.students) + ") s");
  const auto subject = One(db, "INSERT INTO subjects (code, name) VALUES ('MTK-L', 'Matematika') RETURNING id");
  json config = json::object();
  std::map<std::string, int> per_type;
  for (const auto& q : questions) ++per_type[q.type];
  for (const auto& [type, count] : per_type) config[type] = {{"count", count}};
  const auto bank =
      One(db,
          "INSERT INTO question_banks (owner_id, subject_id, code, title, slug, total_questions, "
          "bank_type, question_config, complex_scoring_mode, is_active, created_at, updated_at) VALUES "
          "((SELECT min(id) FROM users), " +
              std::to_string(subject) + ", 'BLOAD', 'Bank Beban', 'bank-beban', " + std::to_string(questions.size()) +
              ", 'standard', " + Q(config.dump()) + "::jsonb, 'strict', true, now(), now()) RETURNING id");
  const auto passage =
      One(db, "INSERT INTO question_passages (bank_id, title, content, created_at, updated_at) VALUES (" +
                  std::to_string(bank) + ", 'Bacaan: Hutan Hujan', " +
                  Q(Repeat("<p>Hutan hujan tropis menyimpan air dan menjaga iklim bumi.</p>", 25)) +
                  ", now(), now()) RETURNING id");
  for (auto& q : questions) {
    q.id = One(db,
               "INSERT INTO questions (bank_id, passage_id, type, content, weight, explanation, answer_key, "
               "audio_path, image_path, created_at, updated_at) VALUES (" +
                   std::to_string(bank) + ", " + (q.with_passage ? std::to_string(passage) : std::string("NULL")) +
                   ", " + Q(q.type) + ", " + Q("<p>" + q.content + "</p>") + ", " + std::to_string(q.weight) +
                   ", '<p>Pembahasan</p>', " + Q(q.answer_key) + "::jsonb, " + Q(q.audio_path) + ", " +
                   Q(q.image_path) + ", now(), now()) RETURNING id");
    for (auto& opt : q.options) {
      opt.id =
          One(db,
              "INSERT INTO question_options (question_id, option_text, pair_text, is_correct, score, "
              "created_at, updated_at) VALUES (" +
                  std::to_string(q.id) + ", " + Q(opt.text) + ", " + Q(opt.pair) + ", " +
                  (opt.correct ? "true" : "false") + ", " + std::to_string(opt.score) + ", now(), now()) RETURNING id");
    }
  }
  for (int s = 0; s < 2; ++s) {
    const bool use_token = s == 1;
    fx.schedules.push_back(One(
        db,
        "INSERT INTO schedules (title, start_datetime, end_datetime, duration_minutes, random_questions, "
        "random_options, show_result, show_explanation, type_order, use_token, prevent_cheating, "
        "require_logout_code, target_type, strict_end_time, must_answer_all, max_attempts, passing_grade, "
        "target_religion, is_active, is_archived, created_at, updated_at) VALUES (" +
            Q(use_token ? "Ujian Beban (token)" : "Ujian Beban") +
            ", now() - interval '10 minutes', now() + interval '1 day', 600, true, true, true, false, '[]'::jsonb, " +
            (use_token ? "true" : "false") +
            ", true, false, 'group', false, false, 1, 75, '', true, false, now(), now()) RETURNING id"));
    db.Exec("INSERT INTO schedule_banks (schedule_id, bank_id, sequence) VALUES (" + std::to_string(fx.schedules[s]) +
            ", " + std::to_string(bank) + ", 1)");
    // Two schedules: even classes on the plain one, odd ones behind the token;
    // one: every class on the plain one.
    const std::string which =
        o.schedules == 1 ? (s == 0 ? "true" : "false") : "substr(code, 3)::int % 2 = " + std::to_string(s == 1 ? 1 : 0);
    db.Exec("INSERT INTO schedule_groups (schedule_id, group_id) SELECT " + std::to_string(fx.schedules[s]) +
            ", id FROM groups WHERE code LIKE 'GL%' AND " + which);
  }
  if (o.seat_plan) {
    // One time slot, room k for class k (the name the students' own record
    // gives it), seats in the order of the students' codes.
    const auto event =
        One(db,
            "INSERT INTO exam_events (name, code, start_date, end_date, is_active, created_at, updated_at) VALUES "
            "('Ujian Beban', 'BEBAN', current_date, current_date + 1, true, now(), now()) RETURNING id");
    const auto slot = One(db,
                          "INSERT INTO event_sessions (event_id, name, start_time, end_time, is_active, created_at, "
                          "updated_at) VALUES (" +
                              std::to_string(event) + ", 'Sesi 1', '07:30', '09:30', true, now(), now()) RETURNING id");
    db.Exec(
        "INSERT INTO rooms (event_id, name, code, capacity, display_columns, is_active, created_at, updated_at) "
        "SELECT " +
        std::to_string(event) + ", 'R-' || k, 'R-' || k, 36, 6, true, now(), now() FROM generate_series(1, " +
        std::to_string(classes) + ") k");
    db.Exec(
        "INSERT INTO exam_allocations (event_id, student_id, room_id, session_id, seat_number, exam_number, "
        "created_at, updated_at) SELECT " +
        std::to_string(event) + ", s.id, r.id, " + std::to_string(slot) +
        ", substr(s.student_id, 2)::int - (substr(s.student_id, 2)::int - 1) / 36 * 36, 'BEBAN-' || s.student_id, "
        "now(), now() FROM students s JOIN rooms r ON r.event_id = " +
        std::to_string(event) + " AND r.name = s.room_name WHERE s.student_id LIKE 'L%'");
    db.Exec("UPDATE schedules SET event_id = " + std::to_string(event) + " WHERE id = ANY('{" +
            std::to_string(fx.schedules[0]) + "," + std::to_string(fx.schedules[1]) + "}'::bigint[])");
  }
  db.Exec(
      "INSERT INTO exam_participants (schedule_id, student_id, status, violation_count, created_at) "
      "SELECT sg.schedule_id, s.id, 'not_started', 0, now() FROM students s JOIN schedule_groups sg ON "
      "sg.group_id = s.group_id WHERE s.student_id LIKE 'L%'");
  auto setting = [&](const std::string& key, const std::string& value) {
    db.Exec("INSERT INTO app_settings (key, value, type, \"group\", label) VALUES (" + Q(key) + ", " + Q(value) +
            ", 'string', 'cbt', '') ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value");
  };
  setting("cbt_sync_interval", std::to_string(static_cast<int>(std::max(5.0, o.sync_s))));
  setting("cbt_active_token", token);
  db.Exec(
      "INSERT INTO app_settings (key, value, type, \"group\", label) VALUES ('cbt_active_token_expires_at', "
      "to_char((now() + interval '1 day') AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), 'string', 'cbt', "
      "'') ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value");
  db.db().Run([&](pqxx::nontransaction& n) {
    for (const auto& row :
         n.exec("SELECT s.id, s.student_id, sg.schedule_id FROM students s JOIN schedule_groups sg ON sg.group_id = "
                "s.group_id WHERE s.student_id LIKE 'L%' ORDER BY s.id")) {
      fx.students.emplace_back(row[0].as<std::uint64_t>(), row[1].as<std::string>());
      fx.student_schedule.push_back(row[2].as<std::uint64_t>());
      fx.student_token.push_back(row[2].as<std::uint64_t>() == fx.schedules[1]);
    }
  });
  db.Exec("ANALYZE");
  return fx;
}

// ------------------------------------------------------------------ checks

struct Stored {
  std::string status;
  std::string total;
  json answers;
};

std::map<std::uint64_t, Stored> ReadSessions(testsupport::TestDatabase& db, const std::vector<Agent>& agents) {
  std::string ids = "{";
  for (const auto& a : agents)
    if (a.session) ids += (ids.size() > 1 ? "," : "") + std::to_string(a.session);
  ids += "}";
  std::map<std::uint64_t, Stored> out;
  db.db().Run([&](pqxx::nontransaction& n) {
    for (const auto& row : n.exec_params(
             "SELECT id, status, coalesce(total_score::text, ''), answers::text FROM exam_sessions WHERE id = "
             "ANY($1::bigint[])",
             ids)) {
      Stored s;
      s.status = row[1].as<std::string>();
      s.total = row[2].as<std::string>();
      s.answers = json::parse(row[3].is_null() ? std::string("{}") : row[3].as<std::string>(), nullptr, false);
      out[row[0].as<std::uint64_t>()] = std::move(s);
    }
  });
  return out;
}

bool SameText(const json& stored, const json& expected) {
  if (stored.is_null() || expected.is_null()) return stored.is_null() && expected.is_null();
  if (!stored.is_string() || !expected.is_string()) return stored == expected;
  if (stored == expected) return true;
  json a = json::parse(stored.get<std::string>(), nullptr, false);
  json b = json::parse(expected.get<std::string>(), nullptr, false);
  return !a.is_discarded() && !b.is_discarded() && a == b;
}

bool Holds(const json& entry, const Answer& v) {
  if (!entry.is_object()) return false;
  const json opt = entry.value("selected_option_id", json(nullptr));
  const json essay = entry.value("essay_answer", json(nullptr));
  const bool doubtful = entry.value("is_doubtful", false);
  return opt == v.option_id && SameText(essay, v.stored_essay.is_null() ? v.essay_text : v.stored_essay) &&
         doubtful == v.doubtful;
}

// The stored entry, cut to a readable length at a character boundary.
std::string Describe(const json& entry) {
  if (entry.is_null()) return "<none>";
  std::string s = entry.dump(-1, ' ', false, json::error_handler_t::replace);
  if (s.size() <= 160) return s;
  std::size_t cut = 160;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut) + "...";
}

struct LossReport {
  long checked = 0, lost = 0, lost_in_window = 0;
  std::vector<std::string> lines;
};

// Every acknowledged answer of the sessions still running is in its row, or a
// later value that was sent.
LossReport CheckLedger(testsupport::TestDatabase& db, const std::vector<Agent>& agents, double kill_time,
                       double flush_s, bool window_allowed) {
  LossReport r;
  const auto rows = ReadSessions(db, agents);
  const double now = Now();
  for (const auto& a : agents) {
    if (!a.session) continue;
    auto row = rows.find(a.session);
    for (const auto& [qid, l] : a.ledger) {
      if (!l.acked) continue;
      ++r.checked;
      json entry = row == rows.end() ? json(nullptr) : row->second.answers.value(std::to_string(qid), json(nullptr));
      bool ok = Holds(entry, l.value);
      for (const auto& u : l.unacked) ok = ok || Holds(entry, u);
      if (ok) continue;
      const bool in_window =
          window_allowed && kill_time > 0 && l.ack_time <= kill_time && kill_time - l.ack_time <= flush_s;
      char line[512];
      std::snprintf(line, sizeof(line),
                    "%s: session %llu (student %s) question %llu, acknowledged %.1f s ago (%.1f s before the "
                    "kill); stored %s",
                    in_window ? "lost within the flush window" : "LOST", static_cast<unsigned long long>(a.session),
                    a.code.c_str(), static_cast<unsigned long long>(qid), now - l.ack_time,
                    kill_time > 0 ? kill_time - l.ack_time : 0.0, Describe(entry).c_str());
      if (in_window)
        ++r.lost_in_window;
      else
        ++r.lost;
      if (r.lines.size() < 50) r.lines.push_back(line);
    }
  }
  return r;
}

struct FinishReport {
  long finished = 0, scored = 0, failures = 0;
  long results = 0;  // result pages read and checked
  long pending = 0;
  std::vector<std::string> lines;
};

FinishReport CheckFinishes(testsupport::TestDatabase& db, const std::vector<Agent>& agents) {
  FinishReport r;
  const auto rows = ReadSessions(db, agents);
  r.pending = static_cast<long>(One(db, "SELECT count(*) FROM pending_scorings"));
  auto fail = [&](const std::string& s) {
    ++r.failures;
    if (r.lines.size() < 50) r.lines.push_back(s);
  };
  for (const auto& a : agents) {
    if (a.proctor) continue;
    const std::string who = "session " + std::to_string(a.session) + " (student " + a.code + ")";
    if (!a.finish_acked) {
      fail("finish never acknowledged: " + who);
      continue;
    }
    auto row = rows.find(a.session);
    if (row == rows.end()) {
      fail("no row: " + who);
      continue;
    }
    if (row->second.status != "finished") {
      fail("not finished: " + who + " is " + row->second.status);
      continue;
    }
    ++r.finished;
    for (const auto& [qid, v] : a.copy) {
      json entry = row->second.answers.value(std::to_string(qid), json(nullptr));
      if (!Holds(entry, v))
        fail("LOST at finish: " + who + " question " + std::to_string(qid) + "; stored " + Describe(entry));
    }
    const double expected = examload::Total(a.finish_points, a.finish_max);
    const double got = std::atof(row->second.total.c_str());
    if (row->second.total.empty() || std::fabs(got - expected) > 0.005) {
      char line[256];
      std::snprintf(line, sizeof(line), "score of %s: stored %s, expected %.2f", who.c_str(), row->second.total.c_str(),
                    expected);
      fail(line);
    } else {
      ++r.scored;
    }
    // What the student saw on the result page right after the finish.
    if (a.result_read) {
      ++r.results;
      if (a.result_total.empty() || std::fabs(std::atof(a.result_total.c_str()) - expected) > 0.005) {
        char line[256];
        std::snprintf(line, sizeof(line), "result page of %s showed total %s, expected %.2f", who.c_str(),
                      a.result_total.empty() ? "(none)" : a.result_total.c_str(), expected);
        fail(line);
      }
    }
  }
  if (r.pending > 0) fail("pending scorings left: " + std::to_string(r.pending));
  return r;
}

// ------------------------------------------------------------------ report helpers

double Pct(std::vector<float>& v, double q) {
  if (v.empty()) return 0;
  const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

bool WaitUntil(const std::function<bool()>& done, double timeout_s, const char* what) {
  const double until = Now() + timeout_s;
  double last_note = Now();
  while (Now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (Now() - last_note > 10) {
      std::fprintf(stderr, "  ... %s: parked %d/%d/%d, results %d\n", what, g->parked[0].load(), g->parked[1].load(),
                   g->parked[2].load(), g->done.load());
      last_note = Now();
    }
  }
  return done();
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  try {
    if (!Parse(argc, argv, opt)) return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    Usage();
    return 2;
  }
  // Open files for N keep-alive connections, for this tool and the server it starts.
  rlimit nofile{};
  getrlimit(RLIMIT_NOFILE, &nofile);
  nofile.rlim_cur = nofile.rlim_max;
  setrlimit(RLIMIT_NOFILE, &nofile);
  if (nofile.rlim_cur < static_cast<rlim_t>(opt.students) * 2 + 200)
    std::fprintf(stderr, "warning: open-file limit %llu is low for %d students\n",
                 static_cast<unsigned long long>(nofile.rlim_cur), opt.students);
  curl_global_init(CURL_GLOBAL_ALL);

  Shared shared;
  g = &shared;
  shared.opt = opt;
  for (int i = 0; i < kGateCount; ++i) {
    shared.parked[i] = 0;
    shared.gate_time[i] = 0;
  }
  shared.questions = examload::ExamQuestions();

  std::printf(
      "exam_load: %d students, sync every %.0f s, exam %.0f s, arrival over %.0f s, restart %s%s%s%s\n", opt.students,
      opt.sync_s, opt.exam_s, opt.arrival_s, opt.restart.c_str(),
      opt.resend ? "" : (opt.follow ? " (no whole-copy re-send but after a restart)" : " (no whole-copy re-send)"),
      opt.morning ? "; an exam morning (proctors from the first second, each student starts on arrival)" : "",
      opt.seat_plan ? "; a seat plan places every student" : "");
  std::fflush(stdout);

  testsupport::TestDatabase db;
  auto env = testsupport::ServerEnv(db.Host(), db.Port(), db.User(), db.name());
  env.erase("HTTP_WORKER_THREADS");  // the server's own defaults
  env.erase("DB_MAX_OPEN_CONNS");
  env["EXAM_FLUSH_INTERVAL"] = opt.flush;
  for (const auto& [k, v] : opt.server_env) env[k] = v;
  std::unique_ptr<UpdateRig> rig;
  if (opt.restart == "update") {
    rig = MakeUpdateRig();
    env["UPDATE_PUBLIC_KEY_FILE"] = (rig->dir / "release.pub").string();
  }
  testsupport::ServerProcess server(env, rig ? rig->dir.string() : "");
  if (rig) server.SetBinary(rig->exe.string());
  if (!rig && !opt.server_bin.empty()) server.SetBinary(opt.server_bin);
  // The first start creates the schema; the fixture goes in, and the server
  // starts again so that nothing it read before the fixture is cached.
  if (!server.Start(std::chrono::seconds(60)) || server.Stop(SIGTERM) != 0) {
    std::fprintf(stderr, "server did not start:\n%s\n%s\n", server.Stdout().c_str(), server.Stderr().c_str());
    return 2;
  }
  const double t_seed0 = Now();
  Fixture fx = Seed(db, opt, shared.questions, shared.exam_token);
  for (const auto& q : shared.questions) shared.by_id[q.id] = &q;
  std::printf("fixture: %zu students, %zu questions, seeded in %.1f s\n", fx.students.size(), shared.questions.size(),
              Now() - t_seed0);
  if (!server.Start(std::chrono::seconds(60))) {
    std::fprintf(stderr, "server did not start:\n%s\n%s\n", server.Stdout().c_str(), server.Stderr().c_str());
    return 2;
  }
  shared.port = std::to_string(server.port());

  // Agents: students, and proctors that watch a room each (one per
  // --per-proctor students, or --proctor-count).
  const std::size_t proctor_count = !opt.proctors ? 0
                                    : opt.proctor_count > 0
                                        ? static_cast<std::size_t>(opt.proctor_count)
                                        : (fx.students.size() + static_cast<std::size_t>(opt.per_proctor) - 1) /
                                              static_cast<std::size_t>(opt.per_proctor);
  const std::size_t classes = (fx.students.size() + 35) / 36;
  std::vector<Agent> agents(fx.students.size() + proctor_count);
  std::mt19937_64 seed_rng(20261214);
  for (std::size_t i = 0; i < agents.size(); ++i) {
    Agent& a = agents[i];
    a.idx = static_cast<int>(i);
    a.rng.seed(seed_rng());
    if (i < fx.students.size()) {
      a.student_id = fx.students[i].first;
      a.code = fx.students[i].second;
      a.schedule = fx.student_schedule[i];
      a.token_schedule = fx.student_token[i];
      a.arrival = Uniform(a.rng, 0, opt.arrival_s);
      a.violation_due = Uniform(a.rng, 0, 1) < opt.violation_share;
      a.reload_due = Uniform(a.rng, 0, 1) < opt.reload_share && opt.resend;
      a.early_finish = opt.restart != "none" && Uniform(a.rng, 0, 1) < 0.1;
      static const char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
      for (int k = 0; k < 16; ++k) a.device += kAlnum[a.rng() % 62];
    } else {
      a.proctor = true;
      a.code = "admin@sekolah.local";
      // Room k holds class k (36 students); its schedule is the class's.
      const std::size_t room = (i - fx.students.size()) % std::max<std::size_t>(1, classes) + 1;
      a.room = "R-" + std::to_string(room);
      a.schedule = opt.schedules == 1 ? fx.schedules[0] : fx.schedules[room % 2 == 0 ? 0 : 1];
      a.on_board = Uniform(a.rng, 0, 1) < opt.board_share;
    }
  }
  std::vector<std::unique_ptr<Worker>> workers;
  for (int t = 0; t < opt.threads; ++t) workers.push_back(std::make_unique<Worker>(t));
  for (std::size_t i = 0; i < agents.size(); ++i) workers[i % workers.size()]->Add(&agents[i]);

  const int pid = server.pid();
  const long rss0 = RssKb(pid);
  const int sockets0 = Sockets(pid);
  const double cpu_self0 = CpuSeconds(RUSAGE_SELF);
  const double wall0 = Now();
  // On an exam morning the proctors log in during the seconds before the
  // students' arrival begins.
  shared.arrival0 = wall0 + (opt.morning ? kMorningLead : 0);
  std::vector<std::thread> threads;
  for (auto& w : workers) threads.emplace_back([&w] { w->Run(); });
  KindStats probe_stats[kKinds];
  std::thread probe;
  if (opt.morning && opt.probe) {  // from the first session on, through the arrival
    probe = std::thread([&] {
      while (!shared.proctors_stop.load()) {
        std::optional<ProbeTarget> t;
        {
          std::lock_guard lock(shared.probe_mu);
          t = shared.probe_target;
        }
        if (t) return Probe(*t, probe_stats);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }

  const int n = static_cast<int>(fx.students.size());
  bool setup_ok = true;
  auto parked = [&](Gate gate) { return shared.parked[gate].load() >= n; };

  // Arrival: login, settings, dashboard, profile.
  setup_ok = WaitUntil([&] { return parked(kGateStart); }, opt.arrival_s + 120 + n / 50.0, "arrival");
  const double arrival_done = Now() - shared.arrival0;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long rss1 = RssKb(pid);
  const int sockets1 = Sockets(pid);

  // Start: start (token prompt), init, first sync.
  const double start0 = Now();
  shared.gate = kGateStart;
  if (setup_ok) setup_ok = WaitUntil([&] { return parked(kGateSteady); }, opt.arrival_s + 120 + n / 50.0, "start");
  const double start_done = Now() - start0;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long rss2 = RssKb(pid);
  const int sockets2 = Sockets(pid);
  double answer_text = 0;
  for (const auto& a : agents)
    for (const auto& [qid, v] : a.copy) {
      if (v.essay_text.is_string()) answer_text += static_cast<double>(v.essay_text.get<std::string>().size());
    }

  // Steady: syncs, violations, reloads; the restart midway.
  const double steady0 = Now();
  const double cpu_steady0 = CpuSeconds(RUSAGE_SELF);
  const double server_cpu_steady0 = ProcCpuSeconds(server.pid());
  const std::string load_steady0 = benchsupport::LoadAverage();
  if (setup_ok && opt.probe && !opt.morning) {
    const auto first =
        std::find_if(agents.begin(), agents.end(), [](const Agent& a) { return !a.proctor && a.session; });
    if (first != agents.end()) probe = std::thread([&, t = ProbeTargetOf(*first)] { Probe(t, probe_stats); });
  }
  shared.gate = kGateSteady;
  std::thread acting;
  long action_failures = 0;
  std::vector<std::string> action_errors;
  if (setup_ok && opt.actions && opt.restart == "none")
    acting = std::thread(
        [&] { action_failures = ActOnStudents(agents, fx.schedules[0], steady0, opt.exam_s, action_errors); });
  double kill_time = 0, restart_gap = 0;
  UpdateTimes update;
  if (setup_ok && opt.restart != "none") {
    while (Now() < steady0 + opt.restart_at * opt.exam_s) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (opt.restart == "update") {
      update = RunUpdate(server, *rig);
      kill_time = update.last_old > 0 ? update.last_old : Now();
      restart_gap = update.new_answered > 0 ? update.new_answered - update.last_old : Now() - kill_time;
      std::printf(
          "restart: update asked at %.1f s into the steady phase, answered %d in %.2f s; the old process last "
          "answered ping %.2f s after that answer, the new release %.2f s later\n",
          update.asked - steady0, static_cast<int>(update.status), update.answered - update.asked,
          update.last_old - update.answered, restart_gap);
      if (!update.ok) {
        std::fprintf(stderr, "update restart failed: %s\n%s\n%s\n", update.error.c_str(), server.Stdout().c_str(),
                     server.Stderr().c_str());
        setup_ok = false;
      }
    } else {
      g_in_gap = true;
      kill_time = Now();
      const int code = server.Stop(opt.restart == "kill" ? SIGKILL : SIGTERM, std::chrono::seconds(60));
      std::printf("restart: server stopped by %s (exit %d) at %.1f s into the steady phase\n",
                  opt.restart == "kill" ? "SIGKILL" : "SIGTERM", code, kill_time - steady0);
      if (!server.Start(std::chrono::seconds(60))) {
        std::fprintf(stderr, "server did not start again:\n%s\n", server.Stderr().c_str());
        setup_ok = false;
      }
      restart_gap = Now() - kill_time;
    }
    g_gap_end = Now();
    g_in_gap = false;
  }
  if (setup_ok) setup_ok = WaitUntil([&] { return parked(kGateFinish); }, opt.exam_s + 120 + n / 50.0, "steady");
  const double steady_s = Now() - steady0;
  const double cpu_steady = CpuSeconds(RUSAGE_SELF) - cpu_steady0;
  // Meaningful without a restart only (the process changes with it).
  const double server_cpu_steady = ProcCpuSeconds(server.pid()) - server_cpu_steady0;
  const std::string load_steady1 = benchsupport::LoadAverage();
  shared.proctors_stop = true;
  if (probe.joinable()) probe.join();
  if (acting.joinable()) acting.join();

  // Ceiling and warm syncs, with every student idle.
  WrkResult heartbeat, warm, status;
  double warm_end = 0;  // when the replayed syncs ended
  if (setup_ok && opt.saturation) {
    char dir[] = "/tmp/zv-load-XXXXXX";
    if (mkdtemp(dir)) {
      const std::string hb = std::string(dir) + "/heartbeat.lua", sy = std::string(dir) + "/sync.lua",
                        st = std::string(dir) + "/status.lua";
      {
        std::ofstream f(hb);
        f << "wrk.method = \"GET\"\nwrk.headers[\"Authorization\"] = \"Bearer " << agents[0].jwt
          << "\"\nwrk.headers[\"X-Requested-With\"] = \"XMLHttpRequest\"\n";
      }
      {
        std::ofstream f(sy);
        f << "local reqs = {\n";
        int k = 0;
        for (const auto& a : agents) {
          if (a.proctor || !a.session || ++k > 2000) continue;
          json items = json::array();
          for (const auto& [qid, v] : a.copy) items.push_back(Item(qid, v));
          f << "{" << LuaString("/api/student/exam/" + std::to_string(a.session) + "/sync") << ", " << LuaString(a.jwt)
            << ", " << LuaString(json{{"answers", items}}.dump()) << ", " << LuaString(a.device) << "},\n";
        }
        f << "}\nlocal i = 0\nfunction init(args) i = math.random(#reqs) end\n"
             "function request()\n  i = i % #reqs + 1\n  local r = reqs[i]\n"
             "  return wrk.format(\"POST\", r[1], {[\"Authorization\"] = \"Bearer \" .. r[2], "
             "[\"Content-Type\"] = \"application/json\", [\"X-Requested-With\"] = \"XMLHttpRequest\", "
             "[\"X-Device-Id\"] = r[4]}, r[3])\nend\n";
      }
      if (opt.status_s > 0) {  // the students' status checks, replayed
        std::ofstream f(st);
        f << "local reqs = {\n";
        int k = 0;
        for (const auto& a : agents) {
          if (a.proctor || !a.session || ++k > 2000) continue;
          f << "{" << LuaString("/api/student/exam/" + std::to_string(a.session) + "/status") << ", "
            << LuaString(a.jwt) << ", " << LuaString(a.device) << "},\n";
        }
        f << "}\nlocal i = 0\nfunction init(args) i = math.random(#reqs) end\n"
             "function request()\n  i = i % #reqs + 1\n  local r = reqs[i]\n"
             "  return wrk.format(\"GET\", r[1], {[\"Authorization\"] = \"Bearer \" .. r[2], "
             "[\"X-Requested-With\"] = \"XMLHttpRequest\", [\"X-Device-Id\"] = r[3]})\nend\n";
      }
      const std::string base = "http://127.0.0.1:" + shared.port;
      double c0 = ProcCpuSeconds(server.pid());
      heartbeat = RunWrk(opt, hb, base + "/api/student/exam/heartbeat");
      heartbeat.server_cpu_s = ProcCpuSeconds(server.pid()) - c0;
      heartbeat.load = benchsupport::LoadAverage();
      c0 = ProcCpuSeconds(server.pid());
      warm = RunWrk(opt, sy, base + "/api/student/exam/0/sync");
      warm.server_cpu_s = ProcCpuSeconds(server.pid()) - c0;
      warm.load = benchsupport::LoadAverage();
      if (opt.status_s > 0) {
        c0 = ProcCpuSeconds(server.pid());
        status = RunWrk(opt, st, base + "/api/student/exam/0/status");
        status.server_cpu_s = ProcCpuSeconds(server.pid()) - c0;
        status.load = benchsupport::LoadAverage();
      }
      warm_end = Now();
      std::filesystem::remove_all(dir);
    }
  }

  // Every acknowledged answer in the rows while the server runs: the students
  // are idle, so two flush intervals after the last acknowledgement (or the
  // last warm sync) the flusher has written every one. The finish burst then
  // meets a warm server over the students' open connections, as in a school.
  // The run ends with a graceful stop and the same check again.
  LossReport losses;
  if (setup_ok) {
    double last = warm_end;
    for (const auto& a : agents)
      for (const auto& [qid, l] : a.ledger)
        if (l.acked) last = std::max(last, l.ack_time);
    const double ready = last + 2 * Seconds(opt.flush) + 1;
    while (Now() < ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (opt.tamper == "answer") {
      for (const auto& a : agents) {
        auto it = std::find_if(a.ledger.begin(), a.ledger.end(), [](const auto& e) { return e.second.acked; });
        if (it == a.ledger.end()) continue;
        db.Exec("UPDATE exam_sessions SET answers = jsonb_set(answers, " + Q("{" + std::to_string(it->first) + "}") +
                ", '{\"selected_option_id\": null, \"essay_answer\": \"diubah di belakang\", \"is_doubtful\": false, "
                "\"score_obtained\": 0}'::jsonb) WHERE id = " +
                std::to_string(a.session));
        std::printf("tamper: session %llu question %llu changed in the database\n",
                    static_cast<unsigned long long>(a.session), static_cast<unsigned long long>(it->first));
        break;
      }
    }
    losses =
        CheckLedger(db, agents, kill_time, Seconds(opt.flush), opt.restart == "kill" && !opt.resend && !opt.follow);
  }

  // Finish burst, then scoring until nothing is pending.
  double scoring_s = 0, finish_s = 0;
  long pending_at_acks = 0;
  if (setup_ok) {
    const double f0 = Now();
    shared.gate = kGateFinish;
    WaitUntil([&] { return shared.finish_acks.load() >= n; }, 120 + n / 50.0, "finish");
    finish_s = Now() - f0;
    pending_at_acks = static_cast<long>(One(db, "SELECT count(*) FROM pending_scorings"));
    WaitUntil([&] { return One(db, "SELECT count(*) FROM pending_scorings") == 0; }, 120 + n / 50.0, "scoring");
    scoring_s = Now() - f0;
    WaitUntil([&] { return shared.done.load() >= n; }, 60 + n / 50.0, "results");
  }
  shared.stop = true;
  for (auto& t : threads) t.join();
  for (auto& w : workers)
    std::fprintf(stderr, "loop: %ld loops, perform %.2f s (max %.1f ms), other work %.2f s, poll %.2f s, late %ld\n",
                 w->loop_.loops, w->loop_.perform_s, w->loop_.perform_max * 1000, w->loop_.work_s, w->loop_.poll_s,
                 w->loop_.late_polls);
  const double wall = Now() - wall0;
  const double cpu_self = CpuSeconds(RUSAGE_SELF) - cpu_self0;

  // The final check: a graceful stop writes what memory holds; every answer
  // acknowledged (the finish acknowledged the whole copy) is in its row.
  LossReport final_losses;
  if (setup_ok) {
    const int code = server.Stop(SIGTERM, std::chrono::seconds(60));
    if (code != 0) std::fprintf(stderr, "server stopped with exit code %d:\n%s\n", code, server.Stderr().c_str());
    final_losses =
        CheckLedger(db, agents, kill_time, Seconds(opt.flush), opt.restart == "kill" && !opt.resend && !opt.follow);
    std::printf(
        "ledger while running: %ld acknowledged answers checked, %ld lost; after the final stop: %ld "
        "checked, %ld lost\n",
        losses.checked, losses.lost + losses.lost_in_window, final_losses.checked,
        final_losses.lost + final_losses.lost_in_window);
    losses.checked += final_losses.checked;
    losses.lost += final_losses.lost;
    losses.lost_in_window += final_losses.lost_in_window;
    for (auto& l : final_losses.lines)
      if (losses.lines.size() < 50) losses.lines.push_back("after the final stop: " + l);
  }
  FinishReport fin = CheckFinishes(db, agents);

  // ---------------------------------------------------------------- report
  KindStats all[kKinds];
  for (auto& w : workers)
    for (int k = 0; k < kKinds; ++k) all[k].Merge(w->stats[k]);
  for (int k = 0; k < kKinds; ++k) all[k].Merge(probe_stats[k]);
  json out;
  out["settings"] = {
      {"students", n},
      {"proctors", static_cast<int>(agents.size()) - n},
      {"sync_seconds", opt.sync_s},
      {"exam_seconds", opt.exam_s},
      {"arrival_seconds", opt.arrival_s},
      {"essay_bytes", opt.essay_bytes},
      {"resend_whole_copy", opt.resend},
      {"whole_copy_after_restart", opt.follow},
      {"restart", opt.restart},
      {"flush_interval", opt.flush},
      {"tool_threads", opt.threads},
      {"schedules", opt.schedules},
      {"proctor_every_seconds", opt.proctor_every},
      {"proctors_on_the_board", opt.board_share},
      {"status_check_seconds", opt.status_s},
      {"morning", opt.morning},
      {"finish_over_seconds", opt.finish_over},
      {"seat_plan", opt.seat_plan},
      {"cores", std::thread::hardware_concurrency()},
      {"wrk", {{"threads", opt.wrk_threads}, {"connections", opt.wrk_conns}, {"seconds", opt.sat_seconds}}}};
  std::printf("\n%-14s %8s %7s %7s %7s %7s %9s %9s %9s %9s %9s\n", "request", "count", "errors", "gap", "timeout",
              "busy", "p50 ms", "p95 ms", "p99 ms", "max ms", "req/s");
  long unexpected = 0;
  json kinds = json::object();
  for (int k = 0; k < kKinds; ++k) {
    auto& s = all[k];
    if (s.ms.empty()) continue;
    const double span = std::max(1e-3, s.last - s.first);
    const double p50 = Pct(s.ms, 0.50), p95 = Pct(s.ms, 0.95), p99 = Pct(s.ms, 0.99);
    const double max = *std::max_element(s.ms.begin(), s.ms.end());
    unexpected += s.errors;
    std::printf("%-14s %8zu %7ld %7ld %7ld %7ld %9.2f %9.2f %9.2f %9.1f %9.1f\n", kKindNames[k], s.ms.size(), s.errors,
                s.gap_errors, s.timeouts, s.busy, p50, p95, p99, max, static_cast<double>(s.ms.size()) / span);
    kinds[kKindNames[k]] = {{"count", s.ms.size()},
                            {"errors", s.errors},
                            {"restart_gap_errors", s.gap_errors},
                            {"timeouts", s.timeouts},
                            {"busy_503", s.busy},
                            {"p50_ms", p50},
                            {"p95_ms", p95},
                            {"p99_ms", p99},
                            {"max_ms", max},
                            {"req_per_s", static_cast<double>(s.ms.size()) / span}};
  }
  out["requests"] = kinds;
  std::printf("\nwhere the time went (libcurl's clocks): until sent, sent to first byte; new connections\n");
  for (int k = 0; k < kKinds; ++k) {
    auto& s = all[k];
    if (s.ms.empty()) continue;
    if (!s.pre_ms.empty())
      std::printf("%-16s pre p50 %7.2f p99 %8.2f ms | wait p50 %7.2f p99 %8.2f ms | %ld connects\n", kKindNames[k],
                  Pct(s.pre_ms, 0.5), Pct(s.pre_ms, 0.99), Pct(s.wait_ms, 0.5), Pct(s.wait_ms, 0.99), s.connects);
    for (const auto& e : s.error_samples) std::printf("  %s error: %s\n", kKindNames[k], e.c_str());
    kinds[kKindNames[k]]["connects"] = s.connects;
    if (!s.pre_ms.empty()) {
      kinds[kKindNames[k]]["until_sent_p50_ms"] = Pct(s.pre_ms, 0.5);
      kinds[kKindNames[k]]["to_first_byte_p50_ms"] = Pct(s.wait_ms, 0.5);
    }
  }
  out["requests"] = kinds;

  std::vector<std::pair<std::string, bool>> targets;
  auto target = [&](const std::string& what, bool ok) { targets.emplace_back(what, ok); };
  char buf[512];

  // Per second of the run (by when a request was sent): the slowest request
  // of the students' exam lane and of the general lane, and the general
  // requests that took over 1 s. A stall of the general workers shows as a
  // run of such seconds while the exam lane stays fast.
  {
    struct Second {
      float exam = 0, general = 0;
      long slow = 0;
    };
    std::map<int, Second> secs;  // seconds before the arrival (the proctors' logins) are negative
    for (const auto& w : workers)
      for (const Sent& r : w->sent) {
        auto& sec = secs[static_cast<int>(std::floor(r.at))];
        if (InExamLane(static_cast<Kind>(r.kind))) {
          sec.exam = std::max(sec.exam, r.ms);
        } else {
          sec.general = std::max(sec.general, r.ms);
          if (r.ms > 1000) ++sec.slow;
        }
      }
    std::printf(
        "\nper second from the arrival's start: slowest exam-lane / slowest general request (ms), general requests "
        "over 1 s\n");
    json per_second = json::array();
    int column = 0, stalled = 0;
    for (const auto& [i, sec] : secs) {
      if (sec.slow > 0) ++stalled;
      std::printf("%5d s %7.1f %7.1f %3ld%s", i, sec.exam, sec.general, sec.slow, ++column % 4 == 0 ? "\n" : "  |");
      per_second.push_back(
          {{"second", i}, {"exam_max_ms", sec.exam}, {"general_max_ms", sec.general}, {"general_over_1s", sec.slow}});
    }
    if (column % 4 != 0) std::printf("\n");
    out["per_second"] = per_second;
    std::snprintf(buf, sizeof(buf), "no second in which a general-lane request takes over 1 s (%d such seconds)",
                  stalled);
    target(buf, stalled == 0);
  }
  std::printf(
      "\nphases: arrival %.1f s, start %.1f s (spread over %.0f s each), steady %.1f s, finish+scoring %.2f s\n",
      arrival_done, start_done, opt.arrival_s, steady_s, scoring_s);
  out["phases"] = {{"arrival_s", arrival_done},
                   {"start_s", start_done},
                   {"steady_s", steady_s},
                   {"finish_and_scoring_s", scoring_s},
                   {"restart_gap_s", restart_gap}};

  if (heartbeat.ran || warm.ran) {
    const double ratio = heartbeat.rps > 0 ? warm.rps / heartbeat.rps : 0;
    std::printf(
        "heartbeat ceiling: %.0f req/s (p50 %.2f ms, p99 %.2f ms, non-2xx %ld, socket errors %ld, wrk cpu %.1f s)\n",
        heartbeat.rps, heartbeat.p50, heartbeat.p99, heartbeat.non2xx, heartbeat.socket_errors, heartbeat.cpu_s);
    std::printf(
        "warm syncs:        %.0f req/s (p50 %.2f ms, p99 %.2f ms, non-2xx %ld, socket errors %ld, wrk cpu %.1f s) = "
        "%.2f x ceiling\n",
        warm.rps, warm.p50, warm.p99, warm.non2xx, warm.socket_errors, warm.cpu_s, ratio);
    auto per_request = [&](const WrkResult& w) {
      return w.requests > 0 ? w.server_cpu_s * 1e6 / static_cast<double>(w.requests) : 0.0;
    };
    std::printf("  server cpu per request: heartbeat %.0f us, warm sync %.0f us (load %s / %s)\n",
                per_request(heartbeat), per_request(warm), heartbeat.load.c_str(), warm.load.c_str());
    out["server_cpu_us_per_request"] = {{"heartbeat", per_request(heartbeat)}, {"warm_sync", per_request(warm)}};
    out["heartbeat"] = {{"req_per_s", heartbeat.rps},
                        {"p50_ms", heartbeat.p50},
                        {"p99_ms", heartbeat.p99},
                        {"non2xx", heartbeat.non2xx},
                        {"socket_errors", heartbeat.socket_errors},
                        {"wrk_cpu_s", heartbeat.cpu_s}};
    out["warm_sync"] = {{"req_per_s", warm.rps},
                        {"p50_ms", warm.p50},
                        {"p99_ms", warm.p99},
                        {"non2xx", warm.non2xx},
                        {"socket_errors", warm.socket_errors},
                        {"wrk_cpu_s", warm.cpu_s},
                        {"ratio_to_heartbeat", ratio}};
    unexpected += warm.non2xx + warm.socket_errors + heartbeat.non2xx + heartbeat.socket_errors;
    target("warm sync rate >= 0.3 x heartbeat ceiling (" + std::to_string(ratio).substr(0, 4) + ")", ratio >= 0.3);
    std::snprintf(buf, sizeof(buf), "warm syncs >= 13,000/s sustained %d s (%.0f/s)%s", opt.sat_seconds, warm.rps,
                  opt.sat_seconds < 60 ? " [shorter than a minute]" : "");
    target(buf, warm.rps >= 13000 && opt.sat_seconds >= 60);
    if (status.ran) {
      const double cpu_us = per_request(status);
      const double rate = opt.status_s > 0 ? n / opt.status_s : 0;
      std::printf(
          "status checks:     %.0f req/s (p50 %.2f ms, p99 %.2f ms, non-2xx %ld, socket errors %ld) = %.2f x ceiling; "
          "server cpu %.0f us per check (load %s)\n",
          status.rps, status.p50, status.p99, status.non2xx, status.socket_errors,
          heartbeat.rps > 0 ? status.rps / heartbeat.rps : 0, cpu_us, status.load.c_str());
      std::printf("  %d students checking every %.0f s: %.0f checks/s, about %.3f cores of the server\n", n,
                  opt.status_s, rate, rate * cpu_us / 1e6);
      out["status_check"] = {{"req_per_s", status.rps},
                             {"p50_ms", status.p50},
                             {"p99_ms", status.p99},
                             {"non2xx", status.non2xx},
                             {"socket_errors", status.socket_errors},
                             {"ratio_to_heartbeat", heartbeat.rps > 0 ? status.rps / heartbeat.rps : 0},
                             {"server_cpu_us", cpu_us},
                             {"checks_per_s_of_the_students", rate},
                             {"server_cores_for_the_students", rate * cpu_us / 1e6}};
      unexpected += status.non2xx + status.socket_errors;
    }
  }
  // The proctors' actions on the students' screens.
  {
    std::vector<float> reach[kActions];
    long aimed[kActions] = {};
    for (auto& w : workers)
      for (int k = 0; k < kActions; ++k) reach[k].insert(reach[k].end(), w->reach_s[k].begin(), w->reach_s[k].end());
    for (const auto& a : agents)
      for (int k = 0; k < kActions; ++k)
        if (a.acted[k].load() > 0) ++aimed[k];
    json aj = json::object();
    if (aimed[kActBroadcast] > 0)
      std::printf(
          "\nproctor actions on the students' screens (from the proctor's request to the first answer that shows it; "
          "status check every %.0f s, sync every %.0f s):\n",
          opt.status_s, opt.sync_s);
    for (int k = 0; k < kActions; ++k) {
      if (aimed[k] == 0) continue;
      auto& v = reach[k];
      const double p50 = Pct(v, 0.5), p95 = Pct(v, 0.95);
      const double max = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
      std::printf("  %-13s %6zu of %6ld students, p50 %5.2f s, p95 %5.2f s, max %5.2f s\n", kActionNames[k], v.size(),
                  aimed[k], p50, p95, max);
      aj[kActionNames[k]] = {
          {"students", aimed[k]}, {"seen", v.size()}, {"p50_s", p50}, {"p95_s", p95}, {"max_s", max}};
      std::snprintf(buf, sizeof(buf), "%s seen by every student it concerns within 5 s at p95 (%zu of %ld, p95 %.2f s)",
                    kActionNames[k], v.size(), aimed[k], p95);
      target(buf, static_cast<long>(v.size()) == aimed[k] && p95 <= 5);
    }
    for (const auto& e : action_errors) std::printf("  action error: %s\n", e.c_str());
    unexpected += action_failures;
    out["proctor_actions"] = aj;
  }
  // The proctors' screens and the students' arrival.
  if (!all[kLiveStats].ms.empty()) {
    for (Kind k : {kLiveStats, kParticipants}) {
      auto& v = all[k].ms;
      if (v.empty()) continue;
      const double p99 = Pct(v, 0.99), max = *std::max_element(v.begin(), v.end());
      std::snprintf(buf, sizeof(buf), "%s p99 <= 100 ms and max <= 500 ms (%.1f / %.1f ms)", kKindNames[k], p99, max);
      target(buf, p99 <= 100 && max <= 500);
    }
  }
  // Latencies against the probe's heartbeat in the same run (one client on a
  // quiet connection of its own): what the server answers at best under this
  // load, so runs on a busy machine compare by the ratio.
  if (!all[kProbeHeartbeat].ms.empty()) {
    const double ceiling = Pct(all[kProbeHeartbeat].ms, 0.99);
    json rj = json::object();
    std::printf("\np99 against the probe's heartbeat p99 (%.2f ms, same run):", ceiling);
    for (Kind k : {kLiveStats, kParticipants, kLogin, kDashboard, kSync, kStatus}) {
      if (all[k].ms.empty() || ceiling <= 0) continue;
      const double ratio = Pct(all[k].ms, 0.99) / ceiling;
      std::printf(" %s %.1f x", kKindNames[k], ratio);
      rj[kKindNames[k]] = ratio;
    }
    std::printf("\n");
    out["p99_to_probe_heartbeat"] = rj;
  }
  for (Kind k : {kLogin, kDashboard}) {
    if (all[k].ms.empty()) continue;
    const double p99 = Pct(all[k].ms, 0.99), max = *std::max_element(all[k].ms.begin(), all[k].ms.end());
    std::snprintf(buf, sizeof(buf),
                  "%s p99 <= 100 ms and max <= 1 s during an arrival of %d over %.0f s (%.1f / %.1f ms)", kKindNames[k],
                  n, opt.arrival_s, p99, max);
    target(buf, p99 <= 100 && max <= 1000);
  }
  if (opt.finish_over > 0 && !all[kFinish].ms.empty()) {
    const double p99 = Pct(all[kFinish].ms, 0.99);
    std::snprintf(buf, sizeof(buf), "finish p99 <= 250 ms with the finishes spread over %.0f s (%.1f ms)",
                  opt.finish_over, p99);
    target(buf, p99 <= 250);
  }
  {
    auto& s = all[kSync];
    const double p99 = Pct(s.ms, 0.99);
    std::snprintf(buf, sizeof(buf), "sync p99 < 50 ms with %d students every %.0f s (%.1f ms)", n, opt.sync_s, p99);
    target(buf, p99 < 50);
    double worst = 0;
    long errs = 0;
    for (Kind k : {kLogin, kSettings, kDashboard, kProfile, kStart, kInit}) {
      worst = std::max(worst, static_cast<double>(Pct(all[k].ms, 0.95)));
      errs += all[k].errors + all[k].busy;  // a busy answer is a refusal a person sees
    }
    std::snprintf(buf, sizeof(buf),
                  "arrival of %d over %.0f s: p95 < 1 s per kind (worst %.0f ms), no errors (%ld), through in about "
                  "the spread (%.1f s, %.1f s)",
                  n, opt.arrival_s, worst, errs, arrival_done, start_done);
    target(buf, worst < 1000 && errs == 0 && arrival_done <= opt.arrival_s * 1.1 + 2 &&
                    start_done <= opt.arrival_s * 1.1 + 2);
  }
  if (opt.memory) {
    const double per_conn = sockets1 > sockets0 ? (rss1 - rss0) * 1024.0 / (sockets1 - sockets0) : 0;
    const double per_session = ((rss2 - rss1) * 1024.0 - answer_text) / std::max(1, n);
    std::printf(
        "server memory: idle %ld KB, %d students logged in %ld KB (%d sockets), sessions live %ld KB (%d sockets)\n",
        rss0, n, rss1, sockets1, rss2, sockets2);
    std::printf("  per connection %.0f B; per live session %.0f B beyond %.0f B of answer text per session\n", per_conn,
                per_session, answer_text / std::max(1, n));
    out["memory"] = {{"rss_idle_kb", rss0},
                     {"rss_logged_in_kb", rss1},
                     {"rss_live_kb", rss2},
                     {"sockets_logged_in", sockets1},
                     {"per_connection_bytes", per_conn},
                     {"per_session_bytes_beyond_text", per_session},
                     {"answer_text_bytes_per_session", answer_text / std::max(1, n)}};
    std::snprintf(buf, sizeof(buf), "memory per session <= 8 KB beyond answer text (%.0f B at %d sessions)",
                  per_session, n);
    target(buf, per_session <= 8192);
  }
  const int early =
      static_cast<int>(std::count_if(agents.begin(), agents.end(), [](const Agent& a) { return a.early_finish; }));
  const int burst = n - early;
  const double scoring_rate = scoring_s > 0 ? burst / scoring_s : 0;
  std::printf(
      "scoring: a burst of %d finishes acknowledged and scored in %.2f s = %.0f sessions/s (finish requests "
      "included); %d finished before the restart\n",
      burst, scoring_s, scoring_rate, early);
  const double tail_s = scoring_s - finish_s;
  std::printf("  the last finish acknowledged after %.2f s with %ld still pending, scored %.2f s later\n", finish_s,
              pending_at_acks, tail_s);
  out["scoring"] = {{"sessions", burst},
                    {"finished_before_restart", early},
                    {"seconds", scoring_s},
                    {"sessions_per_s", scoring_rate},
                    {"finishes_acknowledged_s", finish_s},
                    {"pending_when_all_acknowledged", pending_at_acks},
                    {"pending_drained_s", tail_s}};
  if (opt.finish_over <= 0) {  // finishes spread over time are as fast as they come
    std::snprintf(buf, sizeof(buf), "classical scoring >= 2,000 sessions/s (%.0f/s)", scoring_rate);
    target(buf, scoring_rate >= 2000);
  }
  const double cores_used = cpu_self / std::max(1e-3, wall), cores_steady = cpu_steady / std::max(1e-3, steady_s);
  if (opt.restart == "none") {
    std::printf("server cpu in the steady phase: %.2f cores (load %s -> %s)\n", server_cpu_steady / steady_s,
                load_steady0.c_str(), load_steady1.c_str());
    out["server_cpu_steady_cores"] = server_cpu_steady / steady_s;
  }
  std::printf("tool cpu: %.2f cores over the run, %.2f cores in the steady phase (%d threads); machine has %u cores\n",
              cores_used, cores_steady, opt.threads, std::thread::hardware_concurrency());
  out["tool_cpu"] = {{"cores_over_run", cores_used}, {"cores_steady", cores_steady}, {"wall_s", wall}};

  std::printf("\nledger: %ld acknowledged answers checked, %ld lost, %ld lost within the flush window of a kill\n",
              losses.checked, losses.lost, losses.lost_in_window);
  for (const auto& l : losses.lines) std::printf("  %s\n", l.c_str());
  std::printf(
      "finish: %ld finished with their answers, %ld scored as the tool scores them, %ld result pages checked, %ld "
      "pending, %ld failures\n",
      fin.finished, fin.scored, fin.results, fin.pending, fin.failures);
  for (const auto& l : fin.lines) std::printf("  %s\n", l.c_str());
  out["checks"] = {{"answers_checked", losses.checked},
                   {"lost", losses.lost},
                   {"lost_within_flush_window", losses.lost_in_window},
                   {"loss_lines", losses.lines},
                   {"finished", fin.finished},
                   {"scored", fin.scored},
                   {"result_pages", fin.results},
                   {"pending", fin.pending},
                   {"finish_failures", fin.failures},
                   {"finish_lines", fin.lines},
                   {"unexpected_errors", unexpected}};
  if (opt.restart == "term")
    target("SIGTERM mid-run: 0 acknowledged answers lost", losses.lost + losses.lost_in_window == 0);
  if (opt.restart == "kill")
    target(opt.resend   ? "kill -9 mid-run with whole-copy re-sync: nothing lost"
           : opt.follow ? "kill -9 mid-run, the whole copy after the restart: nothing lost"
                        : "kill -9 mid-run: none lost that was acknowledged longer ago than the flush window",
           losses.lost == 0);
  if (opt.restart == "update") {
    // How long students' requests failed: from the first failed one's sending
    // to the last failed one's answer (0 when none failed).
    auto window = [&](std::initializer_list<Kind> kinds) {
      double first = 1e18, last = 0;
      for (Kind k : kinds) {
        first = std::min(first, all[k].fail_first);
        last = std::max(last, all[k].fail_last);
      }
      return last > first ? last - first : 0.0;
    };
    const double syncs = window({kSync});
    const double any = window({kSync, kStatus, kViolation, kReload, kHeartbeat});
    std::printf(
        "\nupdate restart: asked at %.2f s, answered at %.2f s; old process last answered ping at %.2f s, the new "
        "release first at %.2f s (%.2f s later); syncs failed over %.2f s, any student request over %.2f s; same "
        "process %s, running the new release %s\n",
        update.asked, update.answered, update.last_old, update.new_answered, restart_gap, syncs, any,
        update.same_process ? "yes" : "no", update.new_image ? "yes" : "no");
    out["update"] = {{"asked_s", update.asked},
                     {"answered_s", update.answered},
                     {"old_last_ping_s", update.last_old},
                     {"new_first_ping_s", update.new_answered},
                     {"ping_gap_s", restart_gap},
                     {"sync_failure_window_s", syncs},
                     {"student_failure_window_s", any},
                     {"same_process", update.same_process},
                     {"new_release_running", update.new_image}};
    target("update mid-run: 0 acknowledged answers lost", losses.lost + losses.lost_in_window == 0);
    std::snprintf(buf, sizeof(buf), "update mid-run: students' syncs fail for <= 2 s (%.2f s)", syncs);
    target(buf, syncs <= 2);
    std::snprintf(buf, sizeof(buf),
                  "update mid-run: the new release answers ping within 2 s of the old one stopping (%.2f s)",
                  restart_gap);
    target(buf, update.ok && restart_gap <= 2);
  }

  std::printf("\ntargets (8 cores, server, database and tool on one host):\n");
  json tj = json::array();
  for (const auto& [what, ok] : targets) {
    std::printf("  %-7s %s\n", ok ? "ok" : "MISSED", what.c_str());
    tj.push_back({{"target", what}, {"met", ok}});
  }
  out["targets"] = tj;
  const bool correct = setup_ok && losses.lost == 0 && fin.failures == 0 && unexpected == 0;
  out["correct"] = correct;
  std::printf("\n%s\n", correct ? "correctness: ok" : "correctness: FAILED");
  json line = out;  // the per-second rows go to --json only: they would drown the line
  line.erase("per_second");
  const auto text = line.dump(-1, ' ', false, json::error_handler_t::replace);
  std::printf("JSON %s\n", text.c_str());
  if (!opt.json_out.empty())
    std::ofstream(opt.json_out) << out.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  if (rig) {  // the release's folder goes with the server (stopped here when a check failed first)
    if (server.Running()) server.Stop(SIGTERM, std::chrono::seconds(60));
    std::error_code ec;
    std::filesystem::remove_all(rig->dir, ec);
  }
  curl_global_cleanup();
  return correct ? 0 : 1;
}
