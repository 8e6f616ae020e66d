#pragma once
// Password checks on their own few threads. A check is handed over and its
// caller goes on (a login's request waits for its answer without holding a
// worker); the verdict comes back on a pool thread. The checks waiting are
// bounded in number (each holds a waiting request's memory).
//
// The places are shared fairly between client addresses: the threads take
// the addresses' waiting checks in turn (one of each address with checks
// waiting, round and round), so a check from one address waits behind at
// most one check of each other address; checks of known devices (that showed
// their account's device mark) are taken before all others. The school's
// turns are for checks from an address known good for the account they name
// (that account's own login succeeded from it lately); all others take
// every other turn at most and hold at most half of the places, so that
// guesses from many addresses, even those a guesser logged in from as
// himself, never crowd out the school's own logins. Of those others, checks
// of accounts the system has go before checks of made-up ones (staff
// e-mails that name no account): a spray of made-up logins never keeps a
// real account's login on a new device waiting behind it. When every place
// is held, a check from an address holding fewer than the address holding
// most takes the place of that address's newest waiting check (which is
// answered "busy"); a real account's check may take the place of the newest
// waiting check of a made-up one, and a known device's check that of the
// newest waiting check of any device not known.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace crypto {

class PasswordPool {
 public:
  // threads run checks; at most places checks are running or waiting at once.
  PasswordPool(std::size_t threads, std::size_t places);
  // Answers the checks still waiting "busy" and stops the threads.
  ~PasswordPool();
  PasswordPool(const PasswordPool&) = delete;
  PasswordPool& operator=(const PasswordPool&) = delete;

  struct Check {
    std::string password;
    std::string hash;
    std::string address;  // the client's
    bool known = false;   // a device that showed its account's mark
    bool school = false;  // from an address known good for the account checked
    // The verdict of CheckPassword, or nullopt when the check lost its place
    // before it ran; called once, on a pool thread (or on the thread of the
    // check that took its place).
    std::function<void(std::optional<bool>)> done;
    bool made_up = false;  // the account named does not exist (never school nor known)
  };
  // Queues the check. False when no place is left to it: then done is never
  // called (the caller answers "busy").
  bool Submit(Check check);

  // Checks running or waiting now from outside the school.
  std::size_t HeldOutside();

 private:
  // Checks by who sends them, each kind taken in turns of its own.
  enum Kind { kMadeUp, kOutside, kSchool, kKnown, kKinds };
  static Kind KindOf(const Check& c) { return c.made_up ? kMadeUp : c.known ? kKnown : c.school ? kSchool : kOutside; }
  struct Address {
    std::deque<Check> waiting[kKinds];
    std::size_t held = 0;  // waiting and running
  };
  using Addresses = std::unordered_map<std::string, Address>;
  // A waiting check that may lose its place: its kind and place in the queue.
  struct Victim {
    int kind = -1;  // a Kind
    std::size_t index = 0;
  };
  void Loop();
  // Frees a place for a check of kind `kind` from `address` (outside: only
  // from checks from outside the school); the check that lost it goes to
  // `dropped`. False when none can be freed.
  bool Displace(const std::string& address, Kind kind, bool outside, std::vector<Check>& dropped);
  // The newest waiting check of `a` a check of kind `kind` may take the place
  // of, among the kinds up to `upto`.
  Victim NewestTakeable(const Address& a, Kind kind, bool outside, Kind upto = kKnown) const;
  void Drop(Addresses::iterator from, Victim v, std::vector<Check>& dropped);
  void Release(const std::string& address, bool school);

  std::mutex mu_;
  std::condition_variable cv_;
  Addresses addresses_;
  std::list<std::string> turns_[kKinds];  // addresses with checks waiting, in the order they are served
  bool outside_next_ = false;             // whose turn it is when both the school and outsiders wait
  std::size_t held_ = 0;
  std::size_t outside_ = 0;  // of held_, checks from outside the school
  std::size_t places_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace crypto
