/*
 * Load tools for the benchmark: a percentile over a copy of samples, the server's resident memory
 * read from /proc, timed blocking traffic spread over threads, and a batch of concurrent POSTs
 * driven by one curl multi handle on a background thread. Traffic runs its stored calls on
 * kept-alive easy handles and merges each thread's latencies under a lock when the thread ends.
 * Posts reports nothing until Start launches its loop. Stop, also called by the destructor, ends
 * the loop and joins it. Delays and Bodies return copies taken under the mutex.
 */
#include "ai_load.h"

#include <curl/curl.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace aibench {

using Clock = std::chrono::steady_clock;

// The vector is taken by value, so sorting leaves the caller's samples alone. The index is q times
// the size, truncated and clamped to the last element. With 10 samples, q = 0.99 gives 9 (the
// max), q = 0.5 gives 5 (the upper median), and q = 1.0 gives 10, clamped to 9. No samples give 0.
double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

long RssKb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The line reads like "VmRSS:   12345 kB"; stol skips the blanks and stops at " kB". A missing
    // file or line gives 0.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

namespace {

// Every byte is accepted, since returning less than size * n makes curl abort the transfer.
std::size_t Discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

// One blocking request on a kept-alive handle; → (ms, ok).
std::pair<double, bool> Send(CURL* h, const std::string& url, const std::string& token, const std::string* body) {
  curl_slist* headers = nullptr;
  const std::string auth = "Authorization: Bearer " + token;
  headers = curl_slist_append(headers, auth.c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
  // Without NOSIGNAL, libcurl's timeouts use signals, which do not mix with the many threads here.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
  if (body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  } else {
    // A handle that posted before would keep posting, so GET is set explicitly.
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  const auto start = Clock::now();
  const CURLcode rc = curl_easy_perform(h);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  // Only a completed transfer with exactly 200 counts as ok; any other status, even another 2xx,
  // is a failure.
  return {ms, rc == CURLE_OK && status == 200};
}

}  // namespace

void Traffic::AddSync(std::string path, std::string token, std::string body) {
  syncs_.push_back({std::move(path), std::move(token), std::move(body)});
}

void Traffic::SetList(std::string path, std::string token) { list_ = {std::move(path), std::move(token), ""}; }

TrafficResult Traffic::Run(std::chrono::milliseconds duration, int sync_threads, int list_threads,
                           std::chrono::milliseconds every) {
  const auto until = Clock::now() + duration;
  std::mutex mu;
  TrafficResult out;
  std::vector<std::thread> threads;
  for (int t = 0; t < sync_threads; ++t) {
    threads.emplace_back([&, t] {
      CURL* h = curl_easy_init();
      std::vector<double> mine;
      int failed = 0;
      std::vector<const Call*> calls;
      // The calls are dealt round-robin. With 200 calls and 8 threads, thread 0 takes 0, 8, 16,
      // and so on, 25 calls in all. Threads beyond the call count get none and stop.
      for (std::size_t i = t; i < syncs_.size(); i += static_cast<std::size_t>(sync_threads))
        calls.push_back(&syncs_[i]);
      if (calls.empty()) return;
      // Each call once per `every`.
      const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(every) / static_cast<long>(calls.size());
      auto next = Clock::now();
      for (std::size_t i = 0; Clock::now() < until; ++i) {
        const Call* c = calls[i % calls.size()];
        auto [ms, ok] = Send(h, base_ + c->path, c->token, &c->body);
        mine.push_back(ms);
        if (!ok) ++failed;
        next += gap;
        // Sleeping until a fixed schedule keeps the pace. A request slower than the gap leaves
        // next in the past, and the thread sends again at once to catch up.
        std::this_thread::sleep_until(next);
      }
      curl_easy_cleanup(h);
      std::lock_guard lock(mu);
      out.sync.insert(out.sync.end(), mine.begin(), mine.end());
      out.failed_sync += failed;
    });
  }
  for (int t = 0; t < list_threads; ++t) {
    threads.emplace_back([&] {
      CURL* h = curl_easy_init();
      std::vector<double> mine;
      int failed = 0;
      while (Clock::now() < until) {
        auto [ms, ok] = Send(h, base_ + list_.path, list_.token, nullptr);
        mine.push_back(ms);
        if (!ok) ++failed;
        // List threads pause a fixed 20 ms after each answer, so their rate falls as the list gets
        // slower.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      curl_easy_cleanup(h);
      std::lock_guard lock(mu);
      out.list.insert(out.list.end(), mine.begin(), mine.end());
      out.failed_list += failed;
    });
  }
  for (auto& th : threads) th.join();
  return out;
}

// Holds per-transfer state. received collects the body, scanned is the offset past the last parsed
// stamp, and opened marks the first byte. Curl is given each item's address, so the vector holding
// the items must keep its size while the handles live.
struct Posts::Item {
  Posts* owner = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string received;
  std::size_t scanned = 0;
  bool opened = false;
};

Posts::Posts(std::string base, std::string path, std::string token, std::string body, int n)
    : base_(std::move(base)), path_(std::move(path)), token_(std::move(token)), body_(std::move(body)), n_(n) {}

Posts::~Posts() { Stop(); }

void Posts::Start() {
  thread_ = std::thread([this] { Loop(); });
}

// Polls every 20 ms and reports whether n transfers saw a first byte before the timeout.
bool Posts::WaitOpen(int n, std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  while (opened_ < n && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return opened_ >= n;
}

bool Posts::WaitDone(std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  while (done_ < n_ && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return done_ >= n_;
}

void Posts::Stop() {
  // The loop checks stop_ once per pass, so stopping takes about one 20 ms poll. The loop then
  // frees every handle.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::vector<double> Posts::Delays() {
  std::lock_guard lock(mu_);
  return delays_;
}

std::vector<std::string> Posts::Bodies() {
  std::lock_guard lock(mu_);
  return bodies_;
}

namespace {

std::size_t OnData(char* data, std::size_t size, std::size_t n, void* user) {
  auto* item = static_cast<Posts::Item*>(user);
  item->received.append(data, size * n);
  return size * n;
}

}  // namespace

void Posts::Loop() {
  CURLM* multi = curl_multi_init();
  std::vector<Item> items(static_cast<std::size_t>(n_));
  const std::string url = base_ + path_;
  const std::string auth = "Authorization: Bearer " + token_;
  for (auto& it : items) {
    it.owner = this;
    it.easy = curl_easy_init();
    it.headers = curl_slist_append(nullptr, auth.c_str());
    it.headers = curl_slist_append(it.headers, "Content-Type: application/json");
    curl_easy_setopt(it.easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(it.easy, CURLOPT_HTTPHEADER, it.headers);
    curl_easy_setopt(it.easy, CURLOPT_POSTFIELDS, body_.c_str());
    curl_easy_setopt(it.easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body_.size()));
    curl_easy_setopt(it.easy, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(it.easy, CURLOPT_WRITEDATA, &it);
    curl_easy_setopt(it.easy, CURLOPT_PRIVATE, &it);
    curl_easy_setopt(it.easy, CURLOPT_NOSIGNAL, 1L);
    curl_multi_add_handle(multi, it.easy);
  }
  int running = n_;
  while (!stop_ && running > 0) {
    curl_multi_perform(multi, &running);
    // New bytes: stamps of whole chunks, and the first byte of each answer.
    const auto now = Clock::now();
    // One clock reading serves every stamp found in this pass.
    const double now_ns =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
    std::vector<double> found;
    for (auto& it : items) {
      if (!it.opened && !it.received.empty()) {
        it.opened = true;
        ++opened_;
      }
      // Stamps have the form "t=<number>;". The delay is the reading minus the stamp, divided by
      // 1e6, so stamps are taken as steady-clock nanoseconds. For example, a stamp of 1000000000
      // read at 1003000000 gives 3 ms.
      for (std::size_t at; (at = it.received.find("t=", it.scanned)) != std::string::npos;) {
        const auto end = it.received.find(';', at);
        // A stamp not yet closed by ';' is left for a later pass, because scanned does not move.
        if (end == std::string::npos) break;
        const double sent = std::stod(it.received.substr(at + 2, end - at - 2));
        found.push_back((now_ns - sent) / 1e6);
        it.scanned = end + 1;
      }
    }
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      // Each finished transfer counts toward done_ and keeps its whole body, whatever its status.
      if (m->msg != CURLMSG_DONE) continue;
      Item* it = nullptr;
      curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &it);
      ++done_;
      std::lock_guard lock(mu_);
      bodies_.push_back(it->received);
    }
    if (!found.empty()) {
      std::lock_guard lock(mu_);
      delays_.insert(delays_.end(), found.begin(), found.end());
    }
    // Waits up to 20 ms for activity, so the loop neither spins nor misses stop_ for long.
    curl_multi_poll(multi, nullptr, 0, 20, nullptr);
  }
  for (auto& it : items) {
    // Each easy handle is detached from the multi handle before it is freed.
    curl_multi_remove_handle(multi, it.easy);
    curl_easy_cleanup(it.easy);
    curl_slist_free_all(it.headers);
  }
  curl_multi_cleanup(multi);
}

}  // namespace aibench
