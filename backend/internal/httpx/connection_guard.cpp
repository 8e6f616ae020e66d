#include "internal/httpx/connection_guard.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace httpx {

namespace {

// A head longer than this is no request the server takes (its header limits
// refuse it); the guard stops timing it and lets the parser answer.
constexpr std::size_t kLongestHead = 64 * 1024;

bool NameIs(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  }
  return true;
}

std::string_view ValueOf(std::string_view line, std::size_t name_size) {
  std::string_view v = line.substr(name_size + 1);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
  return v;
}

}  // namespace

ConnectionGuard::Entry::Entry(std::shared_ptr<ConnectionGuard> guard, std::string address, int fd,
                              Clock::time_point now)
    : guard_(std::move(guard)), address_(std::move(address)), fd_(fd), head_since_(now) {}

ConnectionGuard::Entry::~Entry() { Close(); }

void ConnectionGuard::Entry::Close() {
  {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return;
    fd_ = -1;
    phase_ = Phase::kCut;
  }
  guard_->Forget(this);
}

void ConnectionGuard::Entry::HeadEnded() {
  // Only the body's length matters: where the next head begins.
  std::uint64_t length = 0;
  bool chunked = false, bad = false;
  std::string_view rest = head_;
  while (!rest.empty()) {
    const auto eol = rest.find('\n');
    const std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    if (NameIs(line, "content-length")) {
      const std::string_view v = ValueOf(line, 14);
      if (v.empty() || v.size() > 18 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        bad = true;
      } else {
        length = std::stoull(std::string(v));
      }
    } else if (NameIs(line, "transfer-encoding")) {
      chunked = true;
    }
  }
  head_.clear();
  if (chunked || bad) {
    // A body whose end the guard would have to parse for: the rest of the
    // connection is timed only by the server's read limit.
    phase_ = Phase::kUntimed;
  } else {
    body_left_ = length;
    phase_ = length > 0 ? Phase::kBody : Phase::kBetween;
  }
}

void ConnectionGuard::Entry::Received(const char* data, std::size_t n, Clock::time_point now) {
  std::lock_guard lock(mu_);
  while (n > 0) {
    switch (phase_) {
      case Phase::kBetween: {
        // Line ends between requests are allowed; anything else opens a head.
        while (n > 0 && (*data == '\r' || *data == '\n')) ++data, --n;
        if (n == 0) return;
        phase_ = Phase::kHead;
        head_since_ = now;
        break;
      }
      case Phase::kHead: {
        const std::size_t before = head_.size();
        head_.append(data, std::min(n, kLongestHead + 4 - std::min(before, kLongestHead + 4)));
        // The blank line that ends the head (CRLF or bare LF line ends).
        std::size_t end = std::string::npos;
        for (std::size_t i = before > 2 ? before - 2 : 0; i + 1 < head_.size(); ++i) {
          if (head_[i] != '\n') continue;
          if (head_[i + 1] == '\n') {
            end = i + 2;
            break;
          }
          if (head_[i + 1] == '\r' && i + 2 < head_.size() && head_[i + 2] == '\n') {
            end = i + 3;
            break;
          }
        }
        if (end == std::string::npos) {
          if (head_.size() > kLongestHead) {
            head_.clear();
            phase_ = Phase::kUntimed;
          }
          return;
        }
        const std::size_t used = end - before;
        head_.resize(end);
        data += used;
        n -= used;
        HeadEnded();
        break;
      }
      case Phase::kBody: {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, body_left_));
        body_left_ -= take;
        data += take;
        n -= take;
        if (body_left_ == 0) phase_ = Phase::kBetween;
        break;
      }
      case Phase::kUntimed:
      case Phase::kCut:
        return;
    }
  }
}

ConnectionGuard::ConnectionGuard(Limits limits, std::function<void(int)> cut,
                                 std::function<bool(std::string_view)> exempt)
    : limits_(limits), cut_(std::move(cut)), exempt_(std::move(exempt)) {}

std::shared_ptr<ConnectionGuard::Entry> ConnectionGuard::Admit(const std::string& address, int fd,
                                                               Clock::time_point now) {
  auto entry = std::make_shared<Entry>(shared_from_this(), address, fd, now);
  std::lock_guard lock(mu_);
  auto& open = per_address_[address];
  if (limits_.per_address > 0 && open >= limits_.per_address && !(exempt_ && exempt_(address))) {
    if (open == 0) per_address_.erase(address);
    ++refused_;
    entry->fd_ = -1;  // never admitted: nothing to give back
    return nullptr;
  }
  ++open;
  entries_.insert(entry.get());
  return entry;
}

void ConnectionGuard::Forget(Entry* e) {
  std::lock_guard lock(mu_);
  if (entries_.erase(e) == 0) return;
  auto it = per_address_.find(e->address_);
  if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
}

std::size_t ConnectionGuard::Sweep(Clock::time_point now) {
  if (limits_.header_timeout.count() <= 0) return 0;
  std::size_t n = 0;
  std::lock_guard lock(mu_);
  for (Entry* e : entries_) {
    std::lock_guard entry_lock(e->mu_);
    if (e->fd_ < 0 || e->phase_ != Entry::Phase::kHead || now - e->head_since_ < limits_.header_timeout) continue;
    // The socket stays open until the entry lets go of it: cutting here
    // cannot reach a descriptor that another connection reuses.
    cut_(e->fd_);
    e->phase_ = Entry::Phase::kCut;
    ++n;
  }
  cut_count_ += n;
  return n;
}

std::size_t ConnectionGuard::Open(const std::string& address) {
  std::lock_guard lock(mu_);
  auto it = per_address_.find(address);
  return it == per_address_.end() ? 0 : it->second;
}

std::uint64_t ConnectionGuard::Refused() {
  std::lock_guard lock(mu_);
  return refused_;
}

std::uint64_t ConnectionGuard::Cut() {
  std::lock_guard lock(mu_);
  return cut_count_;
}

}  // namespace httpx
