#include "internal/handler/common/list_stream.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "internal/middleware/identity.h"

namespace handler {

namespace {

using ojson = nlohmann::ordered_json;

constexpr const char* kJsonType = "application/json; charset=utf-8";
// The stored text a page reads; an answer whose text ends within it is
// answered whole, and a stream gathers it before writing a chunk.
constexpr std::size_t kPageBytes = 256 << 10;
// Unsent bytes beyond which the next page waits until the client took them.
constexpr std::size_t kBacklog = kPageBytes;
// A stream whose client took nothing of it this long is stalled (a tab on a
// dropped link): the account's next long answer takes its place.
constexpr std::chrono::seconds kStalledStream{5};

// The long answers in flight, per account. When an account has all of its
// places, the stream whose client has taken nothing for longest (at least
// kStalledStream) is cut and its place goes to the new answer; when none
// has stalled that long, the refusal says how long until one may have.
class StreamPlaces {
 public:
  using Clock = std::chrono::steady_clock;

 private:
  struct Slot {
    bool waiting = false;  // the stream waits for its client to take what was sent
    Clock::time_point since;
    bool released = false;  // its place went to another answer
    std::function<void()> cut;
  };

 public:
  // Held for as long as one stream runs.
  class Place {
   public:
    Place(StreamPlaces* places, std::string account, std::shared_ptr<Slot> slot)
        : places_(places), account_(std::move(account)), slot_(std::move(slot)) {}
    ~Place() { places_->Give(account_, slot_); }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    // The stream waits for its client (or goes on); how to end it when its
    // place goes to another answer.
    void Waiting(bool waiting) { places_->Mark(*slot_, waiting); }
    void WhenTaken(std::function<void()> cut) {
      std::lock_guard lock(places_->mu_);
      slot_->cut = std::move(cut);
    }

   private:
    StreamPlaces* places_;
    std::string account_;
    std::shared_ptr<Slot> slot_;
  };

  static StreamPlaces& Server() {
    static StreamPlaces places;
    return places;
  }

  // A place for the account, or null and how long until one of its streams
  // may have stalled long enough to give way.
  std::pair<std::unique_ptr<Place>, std::chrono::seconds> Take(const std::string& account) {
    const auto now = Clock::now();
    std::function<void()> cut;
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard lock(mu_);
      auto& slots = held_[account];
      if (slots.size() >= kStreamsPerAccount) {
        auto stalled = slots.end();
        for (auto it = slots.begin(); it != slots.end(); ++it) {
          if ((*it)->waiting && (stalled == slots.end() || (*it)->since < (*stalled)->since)) stalled = it;
        }
        const auto waited = stalled == slots.end() ? Clock::duration::zero() : now - (*stalled)->since;
        if (waited < kStalledStream) {
          const auto left = std::chrono::ceil<std::chrono::seconds>(kStalledStream - waited);
          return {nullptr, std::max(left, std::chrono::seconds(1))};
        }
        (*stalled)->released = true;
        cut = std::move((*stalled)->cut);
        slots.erase(stalled);
      }
      slot = std::make_shared<Slot>();
      slots.push_back(slot);
    }
    if (cut) cut();
    return {std::make_unique<Place>(this, account, std::move(slot)), std::chrono::seconds(0)};
  }

 private:
  void Mark(Slot& slot, bool waiting) {
    std::lock_guard lock(mu_);
    slot.waiting = waiting;
    slot.since = Clock::now();
  }
  void Give(const std::string& account, const std::shared_ptr<Slot>& slot) {
    std::lock_guard lock(mu_);
    if (slot->released) return;
    auto it = held_.find(account);
    if (it == held_.end()) return;
    std::erase(it->second, slot);
    if (it->second.empty()) held_.erase(it);
  }

  std::mutex mu_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<Slot>>> held_;
};

// Whose answer it is: students and staff have ids of their own.
std::string AccountOf(const httpx::Context& c) {
  const std::string role = middleware::getAuthRole(c);
  return (role == "student" ? "student:" : "staff:") + std::to_string(middleware::getAuthUserID(c));
}

// Makes the text of the parts, a little at a time.
class PartWriter {
 public:
  explicit PartWriter(std::vector<AnswerPart> parts) : parts_(std::move(parts)) {}

  // Writes on until out() holds `until` bytes or the parts have ended;
  // returns whether text is still to come.
  bool Fill(std::size_t until) {
    while (at_ < parts_.size() && out_.size() < until) {
      AnswerPart& part = parts_[at_];
      if (!part.next) {
        out_ += part.open;
        ++at_;
        continue;
      }
      if (!started_) {
        list_ = ListText(part.max_rows);
        if (!part.omit_empty) out_ += part.open;
        started_ = true;
        opened_ = !part.omit_empty;
      }
      const bool more = part.next(list_);
      if (!list_.text().empty()) {
        if (!opened_) out_ += part.open;
        opened_ = true;
        if (out_.empty()) {
          out_.swap(list_.text());
        } else {
          out_ += list_.text();
        }
        // A page of large rows leaves a large buffer: not kept for the next.
        list_.text() = std::string();
      }
      if (!more) {
        if (opened_) out_ += part.close;
        ++at_;
        started_ = false;
      }
    }
    return at_ < parts_.size();
  }

  std::string& out() { return out_; }

 private:
  std::vector<AnswerPart> parts_;
  std::size_t at_ = 0;
  bool started_ = false;
  bool opened_ = false;
  ListText list_;
  std::string out_;
};

// The rest of a long answer, written as the client takes it. It holds its
// account's place until it ends.
class PartStream : public std::enable_shared_from_this<PartStream> {
 public:
  PartStream(std::shared_ptr<httpx::Deferred> later, std::unique_ptr<PartWriter> writer,
             std::unique_ptr<StreamPlaces::Place> place)
      : later_(std::move(later)), writer_(std::move(writer)), place_(std::move(place)) {}

  // Its place can go to the account's next long answer while it waits
  // for its client: it is then cut.
  void Start() {
    std::weak_ptr<PartStream> self = shared_from_this();
    place_->WhenTaken([self] {
      if (auto me = self.lock()) {
        me->taken_ = true;
        me->later_->Cut();
      }
    });
    Pump();
  }

  // Runs on a worker; one run at a time (the next one is posted by the last).
  void Pump() {
    try {
      place_->Waiting(false);
      for (;;) {
        if (taken_) return;
        if (later_->Gone() || !more_) return later_->End();
        if (later_->Pending() > kBacklog) {
          auto self = shared_from_this();
          place_->Waiting(true);
          // Also called when the client goes away.
          later_->OnDrained([self] { self->later_->Post([self] { self->Pump(); }); });
          return;
        }
        more_ = writer_->Fill(kPageBytes);
        later_->Write(std::move(writer_->out()));
        writer_->out().clear();
      }
    } catch (const std::exception&) {
      // The headers and part of the text are out: the answer is cut off.
      later_->Cut();
    }
  }

 private:
  std::shared_ptr<httpx::Deferred> later_;
  std::unique_ptr<PartWriter> writer_;
  std::unique_ptr<StreamPlaces::Place> place_;
  bool more_ = true;
  std::atomic<bool> taken_{false};
};

}  // namespace

void ListText::Add(const nlohmann::ordered_json& element) {
  if (!first_) text_.push_back(',');
  first_ = false;
  std::string text = element.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  if (text_.empty()) {
    text_ = std::move(text);
  } else {
    text_ += text;
  }
}

repository::PageBound ListText::page() const { return {max_rows_, kPageBytes}; }

EnvelopeText SuccessEnvelope(const std::string& message) {
  ojson env = ojson::object();
  auto& fields = env.get_ref<ojson::object_t&>();
  fields.emplace_back("status", "success");
  if (!message.empty()) fields.emplace_back("message", message);
  fields.emplace_back("data", nullptr);
  std::string text = env.dump(-1, ' ', false, ojson::error_handler_t::replace);
  // ...,"data":null}
  const std::size_t cut = text.size() - 5;
  return {text.substr(0, cut), text.substr(cut + 4)};
}

void AnswerParts(httpx::Context& c, const Answers& answers, std::vector<AnswerPart> parts) {
  auto writer = std::make_unique<PartWriter>(std::move(parts));
  bool more = false;
  if (!Serve(c, answers, [&] { more = writer->Fill(kPageBytes); })) return;
  if (!more) return c.res.Bytes(200, kJsonType, std::move(writer->out()));

  auto [place, wait] = StreamPlaces::Server().Take(AccountOf(c));
  if (!place) return WriteFailure(c, Answers(), service::TooMany(kTooManyStreams, wait));
  std::shared_ptr<httpx::Deferred> later;
  try {
    later = c.Defer();
  } catch (const std::logic_error&) {
    // Called without a server that streams (a handler run on its own).
    Serve(c, answers, [&] {
      writer->Fill(std::numeric_limits<std::size_t>::max());
      c.res.Bytes(200, kJsonType, std::move(writer->out()));
    });
    return;
  }
  httpx::Headers headers;
  headers.Set("Content-Type", kJsonType);
  later->Open(200, headers);
  later->Write(std::move(writer->out()));
  writer->out().clear();
  std::make_shared<PartStream>(std::move(later), std::move(writer), std::move(place))->Start();
}

void AnswerList(httpx::Context& c, const Answers& answers, const std::string& message, std::size_t max_rows,
                ListPiece next) {
  EnvelopeText env = SuccessEnvelope(message);
  std::vector<AnswerPart> parts;
  parts.push_back({env.head + "[", std::move(next), "]" + env.tail, max_rows, false});
  AnswerParts(c, answers, std::move(parts));
}

}  // namespace handler
