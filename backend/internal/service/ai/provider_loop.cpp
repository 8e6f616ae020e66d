/*
 * Runs every provider HTTP POST on one background thread through a libcurl multi handle. Start
 * wraps a request in a Transfer (easy handle, header list, callbacks, collected reply) and
 * registers it in State::transfers, keyed by its easy handle. Each turn, Run executes posted
 * functions, drives curl_multi_perform, finishes completed transfers and ends idle ones, then
 * waits in curl_multi_poll for up to a second or until Post or Stop wakes it. OnBody either hands
 * a streamed 200 answer to on_data or collects the body up to max_body. Finish and Cancel both
 * unregister a transfer and free its handle, but only Finish calls on_done. The mutex guards only
 * the posted queue and the stopping flag, so the transfer map relies on callers staying on the
 * loop thread.
 */
#include "internal/service/ai/provider_loop.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <unordered_map>

namespace ai {

// Held by the map in State while it runs, by the caller's TransferPtr, and by raw pointer in
// libcurl as write data and private data. easy turns null once the transfer is finished, cancelled
// or abandoned, and the methods check it before touching libcurl.
class ProviderLoop::Transfer {
 public:
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  ProviderRequest req;
  OnData on_data;
  OnDone on_done;
  ProviderReply reply;
  // Set on OnBody's first chunk, when the status is read once; passing is decided at that moment
  // and not revisited.
  bool status_known = false;
  bool passing = false;  // a streamed 200 answer: bytes go to on_data
  // Finish reports this ahead of the generic write error libcurl raises when OnBody returns 0.
  bool too_large = false;
  bool paused = false;
  bool in_data = false;  // on_data is running: Cancel waits for it
  bool silent = false;   // ended by the idle limit
  // When the provider last sent a byte (or the request started, or reading
  // resumed): the idle limit counts from here.
  std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
  std::size_t max_body = 0;
  // libcurl writes its detailed message here; Finish appends it when not empty.
  char error[CURL_ERROR_SIZE] = {0};
  ProviderLoop* loop = nullptr;
};

struct ProviderLoop::State {
  CURLM* multi = nullptr;
  mutable std::mutex mu;
  std::vector<std::function<void()>> posted;
  bool stopping = false;
  // Atomic so Running can be read from any thread.
  std::atomic<std::size_t> running{0};
  std::unordered_map<CURL*, TransferPtr> transfers;
};

namespace {

// libcurl's global init runs once per process, before the first multi handle, however many loops
// are built.
std::once_flag g_curl_init;

// Returning anything other than len makes libcurl end the transfer with a write error. With the
// default max_body of 16 MiB (16 << 20), a full body plus one more 8 KiB chunk sets too_large.
std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<ProviderLoop::Transfer*>(user);
  const std::size_t len = size * n;
  // Each chunk, collected or passed on, resets the idle clock CheckIdle reads.
  t->last_byte = std::chrono::steady_clock::now();
  if (!t->status_known) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    t->status_known = true;
    // A streamed request's error answer is collected like a blocking one, so its body is available
    // to the caller.
    t->passing = t->req.stream && status == 200;
  }
  if (t->passing) {
    if (t->on_data) {
      // in_data tells Cancel, when called from on_data, to defer its cleanup until this callback
      // has returned to libcurl.
      t->in_data = true;
      t->on_data(std::string_view(data, len));
      t->in_data = false;
    }
    return len;
  }
  if (t->reply.body.size() + len > t->max_body) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  t->reply.body.append(data, len);
  return len;
}

}  // namespace

ProviderLoop::ProviderLoop(Options opts) : opts_(opts), st_(std::make_unique<State>()) {
  std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  st_->multi = curl_multi_init();
  thread_ = std::thread([this] { Run(); });
  thread_id_ = thread_.get_id();
}

ProviderLoop::~ProviderLoop() {
  Stop();
  if (st_->multi) curl_multi_cleanup(st_->multi);
}

std::size_t ProviderLoop::Running() const { return st_->running.load(); }

// Functions posted after Stop are dropped. The wakeup interrupts curl_multi_poll, so fn runs
// without waiting out the one-second poll.
void ProviderLoop::Post(std::function<void()> fn) {
  {
    std::lock_guard lock(st_->mu);
    if (st_->stopping) return;
    st_->posted.push_back(std::move(fn));
  }
  curl_multi_wakeup(st_->multi);
}

// Only the first call acts. Run sees stopping at its next turn, drops queued functions and
// abandons every transfer without calling on_done.
void ProviderLoop::Stop() {
  {
    std::lock_guard lock(st_->mu);
    if (st_->stopping) return;
    st_->stopping = true;
  }
  curl_multi_wakeup(st_->multi);
  if (thread_.joinable()) thread_.join();
}

// Runs on the loop thread. The map is copied first because Finish erases from it, and a done
// callback may cancel a later entry, which the easy check skips. closing_ stays set, so later
// Starts fail as well.
void ProviderLoop::Close() {
  Post([this] {
    closing_ = true;
    std::vector<TransferPtr> running;
    for (auto& [easy, t] : st_->transfers) running.push_back(t);
    for (auto& t : running) {
      if (t->easy) Finish(t.get(), CURLE_ABORTED_BY_CALLBACK);
    }
  });
}

ProviderLoop::TransferPtr ProviderLoop::Start(ProviderRequest req, OnData on_data, OnDone on_done) {
  // The Transfer returned here has no easy handle, so Cancel, Pause and Resume ignore it; on_done
  // runs later from the queue, not inside Start.
  if (closing_) {
    auto t = std::make_shared<Transfer>();
    Post([done = std::move(on_done)] {
      ProviderReply r;
      r.error = "server sedang berhenti";
      if (done) done(std::move(r));
    });
    return t;
  }
  auto t = std::make_shared<Transfer>();
  t->req = std::move(req);
  t->on_data = std::move(on_data);
  t->on_done = std::move(on_done);
  t->loop = this;
  t->max_body = opts_.max_body;
  t->easy = curl_easy_init();
  // Here, unlike the closing case, on_done runs synchronously inside Start.
  if (!t->easy) {
    ProviderReply r;
    r.error = "gagal menyiapkan permintaan";
    if (t->on_done) t->on_done(std::move(r));
    return t;
  }
  for (const auto& h : t->req.headers) t->headers = curl_slist_append(t->headers, h.c_str());
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, t->req.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  // libcurl does not copy POSTFIELDS; the body stays in t->req, and the map keeps the Transfer
  // alive until the handle is cleaned up.
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->req.body.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->req.body.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(opts_.connect_timeout.count()));
  // No byte for idle_timeout once connected (the head included): abandoned
  // by the loop (CheckIdle). libcurl's own low-speed check averages over a
  // window of seconds, so a silence after the head would outlast the limit.
  // A small receive buffer: hundreds of open streams each hold one.
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 8192L);
  // Lets Run map a finished easy handle back to its Transfer.
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  // Redirects are not followed: a provider answers where it is asked.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  st_->transfers.emplace(e, t);
  st_->running.fetch_add(1);
  curl_multi_add_handle(st_->multi, e);
  return t;
}

// Never calls on_done. From inside on_data it only clears both callbacks, so nothing more is
// delivered, and queues itself to finish the cleanup after OnBody has returned.
void ProviderLoop::Cancel(const TransferPtr& t) {
  if (!t || !t->easy) return;
  if (t->in_data) {
    // Not from inside libcurl's own callback: right after it.
    t->on_data = nullptr;
    t->on_done = nullptr;
    Post([this, t] { Cancel(t); });
    return;
  }
  auto it = st_->transfers.find(t->easy);
  // A transfer already finished is gone from the map, so a late Cancel does nothing.
  if (it == st_->transfers.end()) return;
  CURL* e = t->easy;
  curl_multi_remove_handle(st_->multi, e);
  curl_easy_cleanup(e);
  curl_slist_free_all(t->headers);
  t->headers = nullptr;
  t->easy = nullptr;
  t->on_data = nullptr;
  t->on_done = nullptr;
  st_->running.fetch_sub(1);
  st_->transfers.erase(it);
}

void ProviderLoop::Pause(const TransferPtr& t) {
  if (!t || !t->easy || t->paused) return;
  t->paused = true;
  // CheckIdle skips paused transfers, so a long pause is not counted as the provider's silence.
  curl_easy_pause(t->easy, CURLPAUSE_RECV);
}

void ProviderLoop::Resume(const TransferPtr& t) {
  if (!t || !t->easy || !t->paused) return;
  t->paused = false;
  t->last_byte = std::chrono::steady_clock::now();  // the wait was ours, not the provider's
  // May deliver data held back at once (on_data runs inside this call).
  curl_easy_pause(t->easy, CURLPAUSE_CONT);
}

// Outcomes are checked in order: success, shutdown abort, oversized body, idle limit, then
// libcurl's own message. With silent set and an idle_timeout of 120 s, the error names 120 seconds
// and silent_seconds is 120.
void ProviderLoop::Finish(Transfer* t, int code) {
  auto it = st_->transfers.find(t->easy);
  if (it == st_->transfers.end()) return;
  // Keeps the Transfer alive after it leaves the map, through the done callback.
  TransferPtr keep = it->second;
  ProviderReply reply = std::move(t->reply);
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  const auto rc = static_cast<CURLcode>(code);
  if (rc == CURLE_OK) {
    reply.answered = true;
    reply.status = status;
  } else if (closing_ && rc == CURLE_ABORTED_BY_CALLBACK) {
    reply.error = "server sedang berhenti";
  } else if (t->too_large) {
    reply.error = "jawaban penyedia terlalu besar";
  } else if (t->silent) {
    const long seconds = static_cast<long>(opts_.idle_timeout.count());
    reply.error = std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) + " (no data received for " +
                  std::to_string(seconds) + " seconds)";
    reply.silent_seconds = seconds;
  } else {
    reply.error = curl_easy_strerror(rc);
    if (t->error[0]) reply.error += std::string(" (") + t->error + ")";
  }
  // The handle is freed and the map entry erased before done runs, so a callback that starts or
  // cancels transfers finds this one already gone.
  OnDone done = std::move(t->on_done);
  curl_multi_remove_handle(st_->multi, t->easy);
  curl_easy_cleanup(t->easy);
  curl_slist_free_all(t->headers);
  t->headers = nullptr;
  t->easy = nullptr;
  t->on_data = nullptr;
  st_->running.fetch_sub(1);
  st_->transfers.erase(it);
  if (done) done(std::move(reply));
}

void ProviderLoop::CheckIdle() {
  const auto now = std::chrono::steady_clock::now();
  // Transfers are collected first and finished afterwards, because Finish erases from the map
  // being walked.
  std::vector<TransferPtr> silent;
  for (auto& [easy, t] : st_->transfers) {
    if (t->paused || now - t->last_byte < opts_.idle_timeout) continue;
    // Still connecting: the connect limit decides.
    curl_off_t connected = 0;
    // CONNECT_TIME_T stays 0 until connected, so a request still connecting is left to
    // CURLOPT_CONNECTTIMEOUT.
    if (curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected) != CURLE_OK || connected <= 0) continue;
    silent.push_back(t);
  }
  for (auto& t : silent) {
    if (!t->easy) continue;
    t->silent = true;
    Finish(t.get(), CURLE_OPERATION_TIMEDOUT);
  }
}

void ProviderLoop::Run() {
  for (;;) {
    std::vector<std::function<void()>> posted;
    bool stopping;
    {
      std::lock_guard lock(st_->mu);
      // The queue is swapped out under the lock and run without it, so posted functions may Post
      // again.
      posted.swap(st_->posted);
      stopping = st_->stopping;
    }
    if (stopping) break;
    // Exceptions from posted functions and callbacks are swallowed so the loop thread survives
    // them.
    for (auto& fn : posted) {
      try {
        fn();
      } catch (...) {
      }
    }
    int running = 0;
    curl_multi_perform(st_->multi, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(st_->multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &t);
      if (t) {
        try {
          Finish(t, m->data.result);
        } catch (...) {
        }
      }
    }
    try {
      CheckIdle();
    } catch (...) {
    }
    {
      std::lock_guard lock(st_->mu);
      // The wait is skipped when work arrived during this turn. Otherwise the poll sleeps until
      // socket activity, a wakeup or 1000 ms, so CheckIdle runs about once a second.
      if (!st_->posted.empty() || st_->stopping) continue;
    }
    curl_multi_poll(st_->multi, nullptr, 0, 1000, nullptr);
  }
  // Stopping: every transfer is abandoned.
  for (auto& [easy, t] : st_->transfers) {
    curl_multi_remove_handle(st_->multi, easy);
    curl_easy_cleanup(easy);
    curl_slist_free_all(t->headers);
    t->headers = nullptr;
    t->easy = nullptr;
  }
  st_->transfers.clear();
  st_->running.store(0);
}

}  // namespace ai
