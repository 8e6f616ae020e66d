#pragma once
// Large uploads written to disk as they arrive, never held in memory.
//
// RESTinio keeps every request body whole in memory. For the few routes that
// take whole packages (a backup to restore, a bank archive, an update
// package) the adapter takes the body away before the parser sees it: each
// connection's bytes pass a BodyDiverter, which reads where every request's
// head ends and how long its body is. When a head asks one of those routes
// with credentials and a Content-Length, the parser gets the head rewritten
// to carry no body and a header naming the upload (kSpoolHeader); the body's
// bytes go to a Spool instead. The request waits until the body is complete
// on disk, and reaches its handler with a SpooledBody: its form parts, each
// file part in a file of its own (the multipart form is read on the way, so
// nothing reads the body again).
//
// Before anything is written the upload is checked: its declared size
// against the cap, a place among the large bodies held at once, and the free
// space of the disk (less what the uploads under way have reserved and not
// written yet). A refused upload's head carries the reason instead, the
// adapter answers it at once, and the body is read and dropped so that the
// connection and its answer stay intact. A body sent in chunks (no declared
// size) is refused and ends the connection.
//
// Disk is reserved as the body arrives, a step at a time (never by what the
// head declares): an upload that declared much and sends little keeps no one
// else out. One whose next step the disk cannot hold stops there: its
// request is answered 507, the rest of its body is read and dropped, and the
// connection ends after the answer.
//
// Threads: the diverter runs on the connection's io thread and only copies
// bytes into pieces of memory; one writer thread writes the pieces to disk,
// reads the form and removes the files of uploads whose client left. A
// connection whose upload has SpoolOptions::high_water bytes waiting for the
// writer is not read until the writer caught up, so a disk slower than the
// network slows the client, never an io thread, and memory stays bounded.
//
// Files: "upload-*" in the spool folder (made 0700; leftovers of an earlier
// run are removed at start), created 0600. A SpooledBody removes its files
// when the request that holds it ends; an upload whose client leaves, or
// whose body stops arriving for the stall time, is cut and its files are
// removed at once. Nothing here includes RESTinio.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "internal/httpx/connection_guard.h"
#include "internal/httpx/http.h"

namespace httpx {

class MultipartReader;

// The header of a head the framer rewrote: the server's own hand-off to the
// adapter, never a client's (the framer strips every client copy). Its
// value: an upload's id (the body is on disk), "memory <id>" (the body is
// held in memory under a share of the budget, see BodyBudget), or
// "refuse <status> [<retry-after>]" (a refusal whose JSON answer is the
// rewritten request's body; the connection ends after it).
inline constexpr std::string_view kSpoolHeader = "X-Zv-Spool";

// What a login may send a route that writes its body to disk: decided by the
// same gate as the route's handler (token, account, role, privilege).
struct GateVerdict {
  int status = 0;       // 0: admitted; else the refusal's status
  std::string body;     // the refusal's JSON answer
  std::string account;  // who is admitted (an account holds few uploads at once)
  // An administrator: may take the upload places kept for administrators.
  bool administrator = false;
};

// The places of uploads to disk held at once: of all accounts, of one
// account, and some kept for administrators, so that no number of other
// accounts' uploads keeps an administrator's restore out.
class UploadPlaces {
 public:
  // kept_for_administrators is at most places - 1: others always have one.
  UploadPlaces(std::size_t places, std::size_t per_account, std::size_t kept_for_administrators);
  // Takes a place for the account (false when none is free for it).
  bool Take(const std::string& account, bool administrator);
  // Gives back a place Take gave, with the same arguments.
  void Give(const std::string& account, bool administrator);
  std::size_t Taken() const;

 private:
  const std::size_t places_, per_account_, kept_;
  mutable std::mutex mu_;
  std::size_t taken_ = 0;
  std::size_t others_ = 0;  // taken by accounts that are not administrators
  std::unordered_map<std::string, std::size_t> by_account_;
};

// A request body that was written to disk as it arrived. Complete and
// unchanging once a request holds it; its files are removed with it.
struct SpooledBody {
  std::uint64_t size = 0;            // body bytes received
  bool multipart_ok = false;         // a complete multipart/form-data body
  std::vector<MultipartPart> parts;  // file parts name their files; plain fields point into values
  std::deque<std::string> values;    // the plain fields' texts
  std::vector<std::string> files;    // every file written for this body

  SpooledBody() = default;
  SpooledBody(const SpooledBody&) = delete;
  SpooledBody& operator=(const SpooledBody&) = delete;
  ~SpooledBody();
};

struct SpoolOptions {
  // Where uploads are written; best on the disk that will hold what they
  // become, never a memory file system.
  std::filesystem::path dir;
  // The largest body an upload may declare.
  std::uint64_t max_bytes = 16ULL << 30;
  // Whether a request spools: its method and decoded path (credentials and a
  // declared size are required besides).
  std::function<bool(std::string_view method, std::string_view path)> route;
  // Whether the Authorization header is a login the server signed and that
  // has not run out (unset: any); others are answered 401 at once.
  std::function<bool(const std::string& authorization)> credentials;
  // The route's own gate, asked once the head is read and before a byte of
  // the body is read; it may work on another thread and calls done once
  // (unset: every login with credentials is admitted).
  std::function<void(std::string_view method, std::string_view path, const std::string& authorization,
                     std::function<void(GateVerdict)> done)>
      gate;
  // Free bytes of the file system that holds dir (statvfs when not set).
  std::function<std::uint64_t(const std::filesystem::path&)> free_bytes;
  // Left free on that disk for the database and the logs.
  std::uint64_t keep_free = 64ULL << 20;
  // Disk is reserved for an upload by this much at a time as its body
  // arrives (the first step at its head).
  std::uint64_t reserve_step = 16ULL << 20;
  // A body that receives nothing this long is cut (the connection guard
  // also cuts a body that arrives below its minimum rate).
  std::chrono::milliseconds stall{120'000};
  // Ends a connection's reading (the adapter shuts the socket down).
  std::function<void(int fd)> cut;
  // Bytes of one upload waiting for the writer at which its connection is
  // not read any more (until half of them are written).
  std::size_t high_water = 2 * 1024 * 1024;
  // The places of uploads held at once (see UploadPlaces): take one for an
  // account (false when none is free) and give it back.
  std::function<bool(const std::string& account, bool administrator)> take_place;
  std::function<void(const std::string& account, bool administrator)> give_place;
  // Runs on the writer's thread before it writes each piece (a test holds
  // the writer back with it to see a connection wait).
  std::function<void()> before_write;
};

class SpoolHub;

// One upload on its way to disk.
class Spool : public std::enable_shared_from_this<Spool> {
 public:
  // The pieces of memory the body is read into and written from.
  static constexpr std::size_t kPiece = 256 * 1024;

  Spool(std::shared_ptr<SpoolHub> hub, std::string id, std::string peer, int fd, std::uint64_t size,
        std::string boundary, std::string account = "", bool administrator = false);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  const std::string& id() const { return id_; }
  // Whether the connection need not care for it any more: dropped, or
  // complete and taken by its request.
  bool Settled() const;
  const std::string& peer() const { return peer_; }
  std::uint64_t size() const { return size_; }
  // The account whose upload place this is, and whether it is an administrator's.
  const std::string& account() const { return account_; }
  bool administrator() const { return administrator_; }

  // --- the connection's side ---
  // Room for the next body bytes (at most at_most); Filled(n) once n of them
  // were put there.
  std::pair<char*, std::size_t> Room(std::size_t at_most);
  void Filled(std::size_t n);
  void Append(const char* data, std::size_t n);
  // The disk could not hold the next step of the body: nothing more of it is
  // written, and its request is answered 507 (the connection drops the rest).
  bool Short() const { return short_; }
  // Every body byte has arrived.
  void End();
  // The connection closes before the body was complete, or before its
  // request took it: the upload is dropped and its files removed.
  void Abandon();
  // Whether the writer is behind; fn runs once it caught up (on the
  // writer's thread), or at once when it is not behind.
  bool Behind() const;
  void WhenCaughtUp(std::function<void()> fn);

  // --- the request's side ---
  // done(body, error) runs once the whole body is on disk (on the writer's
  // thread, or at once when it already is): error is "" or the sentence
  // that tells why it could not be written. gone() runs instead when the
  // upload was dropped. From done on, the upload's place among the large
  // bodies is the caller's to give back.
  void Await(std::function<void(std::shared_ptr<const SpooledBody>, std::string)> done, std::function<void()> gone);

 private:
  friend class SpoolHub;
  enum class Work { kData, kEnd, kAbandon };
  // The writer's side.
  void Write(std::string_view bytes);
  void Finish();
  void Drop();
  void Written(std::size_t n);
  void CloseFile();
  void ReturnReservation();
  bool WriteAll(int fd, std::string_view bytes);
  void Queue(Work kind, std::unique_ptr<char[]> data, std::size_t size);

  const std::shared_ptr<SpoolHub> hub_;
  const std::string id_;
  const std::string peer_;
  const std::uint64_t size_;
  const std::string boundary_;  // empty: not a multipart body
  const std::string account_;
  const bool administrator_;

  // The connection's side (its io thread).
  std::unique_ptr<char[]> piece_;
  std::size_t piece_fill_ = 0;
  std::uint64_t arrived_ = 0;  // body bytes received
  std::uint64_t covered_ = 0;  // of them, what the disk reservation covers so far
  bool short_ = false;

  // The disk reservation, under the hub's lock: granted so far, written of
  // it, and whether it was given back (nothing more is granted then).
  std::uint64_t granted_ = 0;
  std::uint64_t used_ = 0;
  bool released_ = false;

  // Shared, under mu_.
  mutable std::mutex mu_;
  int fd_;                   // the connection's socket while the body arrives; -1 after
  std::size_t waiting_ = 0;  // bytes queued for the writer
  bool ended_ = false;       // every body byte has arrived
  bool claimed_ = false;     // its request took it (SpoolHub::Claim)
  bool abandoned_ = false;   // Abandon was called
  bool finished_ = false;    // the writer is done with this upload
  bool cut_short_ = false;   // the disk reservation ran out (Short)
  bool delivered_ = false;   // done or gone ran (or will not run)
  bool place_held_ = true;   // this upload holds a large-body place
  std::chrono::steady_clock::time_point active_;
  std::function<void()> caught_up_;
  std::function<void(std::shared_ptr<const SpooledBody>, std::string)> done_;
  std::function<void()> gone_;
  std::shared_ptr<SpooledBody> result_;
  std::string error_;

  // The writer's side (its thread only).
  class FormSink;
  std::unique_ptr<MultipartReader> form_;
  std::unique_ptr<FormSink> sink_;
  bool form_bad_ = false;
  std::unique_ptr<SpooledBody> body_ = std::make_unique<SpooledBody>();
  int file_ = -1;                 // the file being written
  std::string* value_ = nullptr;  // the plain field being read
  std::string write_error_;
};

// The uploads of one server: the checks before an upload starts, the writer
// thread, and the sweep of uploads whose body stopped arriving.
class SpoolHub : public std::enable_shared_from_this<SpoolHub> {
 public:
  explicit SpoolHub(SpoolOptions options);
  ~SpoolHub();
  SpoolHub(const SpoolHub&) = delete;
  SpoolHub& operator=(const SpoolHub&) = delete;

  // Makes the folder and removes what an earlier run left there; starts the
  // writer. Returns "" or why the folder cannot be used.
  std::string Start();
  // Stops the writer and removes the files of uploads under way.
  void Stop();

  const SpoolOptions& options() const { return options_; }

  // What a head that spools gets: the upload, or why not.
  struct Admission {
    std::shared_ptr<Spool> spool;  // set when the body is to be written
    int status = 0;                // else the refusal: 413, 503 or 507
    std::string message;
  };
  Admission Admit(std::string_view peer, int fd, std::uint64_t size, std::string_view content_type,
                  const std::string& account = "", bool administrator = false);

  // The upload a request names, when it came from that peer; null otherwise.
  // An upload is claimed once.
  std::shared_ptr<Spool> Claim(std::string_view id, std::string_view peer);

  // Cuts the uploads that received nothing for the stall time, and drops
  // them at once with their files, places and requests (their connection may
  // not be reading to notice the cut); returns how many.
  std::size_t Sweep(std::chrono::steady_clock::time_point now);

  // Uploads under way (received, being written or waiting for their request).
  std::size_t Active();
  // Bytes of disk reserved and not written yet.
  std::uint64_t Reserved();

 private:
  friend class Spool;
  struct Item {
    std::shared_ptr<Spool> spool;
    Spool::Work kind;
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
  };
  void Push(Item item);
  void Run();
  void Forget(const Spool* spool);
  // The disk reservation of an upload: more of it, so that it covers
  // arrived bytes (false when the disk cannot hold them); bytes the writer
  // has written; the rest given back.
  bool Extend(Spool& spool, std::uint64_t arrived);
  void Used(Spool& spool, std::uint64_t bytes);
  void Release(Spool& spool);
  // Free bytes of the disk the uploads may still reserve (under mu_).
  std::uint64_t Room(std::uint64_t free) const;
  // A new file in the folder, open for writing; -1 and the reason when it fails.
  int NewFile(std::string* path, std::string* error);

  const SpoolOptions options_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  bool stopping_ = false;
  bool started_ = false;
  std::thread writer_;
  std::unordered_map<std::string, std::shared_ptr<Spool>> spools_;  // by id, until their request has them
  std::uint64_t reserved_ = 0;  // bytes reserved for the uploads under way and not written yet
};

// Request bodies held in memory share one budget, taken as their bytes
// arrive, never by what a head declares: a body holds exactly what came of
// it. A body the budget has no room for is refused when its next bytes find
// none. Bodies sent without a login the server signed share a small part of
// the budget of their own (a login needs a few KB), so that no number of
// clients without a login keeps the others' bodies out. A Hold is one
// body's share, given back when the last holder lets go.
class BodyBudget : public std::enable_shared_from_this<BodyBudget> {
 public:
  class Hold {
   public:
    Hold(std::shared_ptr<BodyBudget> budget, std::uint64_t bytes, bool without_login)
        : budget_(std::move(budget)), bytes_(bytes), without_login_(without_login) {}
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    // More of the budget for this body; false when it has no room.
    bool Grow(std::uint64_t more);
    std::uint64_t bytes() const;

   private:
    std::shared_ptr<BodyBudget> budget_;
    std::uint64_t bytes_;
    const bool without_login_;
  };

  // without_login: the part bodies without a login may hold together (0:
  // the whole capacity).
  explicit BodyBudget(std::uint64_t capacity, std::uint64_t without_login = 0)
      : capacity_(capacity), without_login_capacity_(without_login ? std::min(without_login, capacity) : capacity) {}

  // A share of bytes, or null when the budget has no room for it.
  std::shared_ptr<Hold> Take(std::uint64_t bytes, bool without_login = false);
  // Hands a share to the request that will read the body: the id goes in
  // the rewritten head, Claim gives the share to the request (once), Drop
  // lets go of a share no request claimed (its connection closed).
  std::string Park(std::shared_ptr<Hold> hold);
  std::shared_ptr<Hold> Claim(std::string_view id);
  void Drop(const std::string& id);

  // Held by all bodies, and by those without a login.
  std::uint64_t Held() const;
  std::uint64_t HeldWithoutLogin() const;
  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t without_login_capacity() const { return without_login_capacity_; }

 private:
  // Takes bytes more (under mu_); false when there is no room.
  bool Reserve(std::uint64_t bytes, bool without_login);

  const std::uint64_t capacity_;
  const std::uint64_t without_login_capacity_;
  mutable std::mutex mu_;
  std::uint64_t held_ = 0;
  std::uint64_t held_without_login_ = 0;
  std::uint64_t next_id_ = 0;
  std::unordered_map<std::string, std::shared_ptr<Hold>> parked_;
};

// The fields of a request head that decide how large its body may be.
struct BodyHead {
  std::string_view method, path, content_type;
  bool has_credentials = false;  // an Authorization header with a login the server signed
};

// How the framer of every connection treats request bodies.
struct Framing {
  std::shared_ptr<SpoolHub> spools;  // null: no route writes its body to disk
  std::shared_ptr<BodyBudget> budget;
  // The largest body a request may bring, from its head (0: max_body).
  std::function<std::uint64_t(const BodyHead&)> body_limit;
  // The engine's own cap: no body held in memory is larger.
  std::uint64_t max_body = 1ULL << 30;
  // Whether an Authorization header is a login the server signed (unset:
  // any header counts); bodies beyond plain_limit need one.
  std::function<bool(const std::string& authorization)> signed_in;
  std::uint64_t plain_limit = 1 << 20;
  // Bodies from this size are held until they are whole, taking a share of
  // the budget as their bytes arrive (smaller ones go to the parser as they
  // come). Uploads among them (forms, or bodies past plain_limit) that
  // bring a login are put to the route's gate at their head first. Every
  // body, whatever its size, is timed by the connection guard.
  std::uint64_t counted_from = 64 * 1024;
  // The route's gate (as SpoolOptions::gate; unset: no gate).
  std::function<void(std::string_view method, std::string_view path, const std::string& authorization,
                     std::function<void(GateVerdict)> done)>
      gate;
  // Requests whose body is only counted (a speed test): it is read and
  // dropped as it arrives, holds nothing of the budget, and the request
  // reaches the parser once the body is over, with the count in the
  // hand-off header ("discarded <n>").
  std::function<bool(std::string_view method, std::string_view path)> discard;
};

// The one reader of the bytes a connection receives, before the parser sees
// them (head.h): it frames every request, refuses heads that are not well
// formed, decides at the head whether the body may come (its size, the
// memory budget, the route's gate for uploads to disk), and takes the bodies
// of uploads to disk away from the parser. A refused head reaches the parser
// as a request the adapter answers at once; nothing after it is read.
// Runs on the connection's io thread; Close and the gate's answer may come
// from any thread.
class BodyDiverter : public std::enable_shared_from_this<BodyDiverter> {
 public:
  BodyDiverter(std::shared_ptr<const Framing> framing, std::string peer, int fd,
               std::shared_ptr<ConnectionGuard::Entry> entry = nullptr);
  // Only the spooling rules of hub (no limits, no budget).
  BodyDiverter(std::shared_ptr<SpoolHub> hub, std::string peer, int fd);
  ~BodyDiverter();
  BodyDiverter(const BodyDiverter&) = delete;
  BodyDiverter& operator=(const BodyDiverter&) = delete;

  // Takes n bytes just read into buf and leaves in buf what the parser is to
  // read; returns how many. Output that does not fit waits in Pending. A
  // return of 0 means: read again (or, while Gating, wait for the gate).
  std::size_t Process(char* buf, std::size_t n);
  bool HasPending() const { return !pending_.empty(); }
  // Moves pending output into buf; returns how many bytes.
  std::size_t TakePending(char* buf, std::size_t capacity);

  // Whether a head waits for the route's gate: nothing more is read until
  // it answered. WhenDecided runs fn once it has (at once when it has; from
  // the gate's thread otherwise); then Resume goes on with the bytes that
  // came with the head, into buf (capacity: at least what one read gave).
  bool Gating() const { return phase_ == Phase::kGate; }
  // Whether a head was refused: the connection ends after its answer, and
  // what the client still sends is read and dropped for a moment first, so
  // that a client busy sending its body still reads the answer.
  bool Refused() const { return refused_; }
  // Whether bytes were dropped that came after a request that ends the
  // connection (Connection: close, or HTTP/1.0 without keep-alive): they
  // never reach the parser, and the socket lingers as after a refusal.
  bool DroppedAfterClose() const { return dropped_after_close_; }
  void WhenDecided(std::function<void()> fn);
  std::size_t Resume(char* buf, std::size_t capacity);

  // The upload whose body is arriving now, or null.
  const std::shared_ptr<Spool>& Filling() const { return filling_; }
  // Where the next body bytes are read to, and that n of them were.
  std::pair<char*, std::size_t> Room();
  void BodyRead(std::size_t n);

  // The connection closes: an upload under way, or one whose request never
  // took it, is dropped, and so is a share of the budget no request took.
  void Close();

 private:
  enum class Phase { kHead, kPassBody, kHoldBody, kDiscardBody, kSpoolBody, kGate, kDropAll };
  struct Out;
  std::size_t Run(Out& out, char* buf, std::size_t n);
  // head: the request's head, where it came (in the read) or put together.
  void HeadEnded(Out& out, std::string_view head);
  // The head arriving weighs weight so far (0: none arriving).
  void HeadArriving(std::uint64_t weight);
  // The gate's answer for the head in gate_head_.
  void Admit(Out& out);
  // A body held in memory (taking the budget as it arrives, handed on with
  // its head once complete) or only counted, from its head on; login: the
  // head brought a login the server signed.
  void StartHeld(std::string_view head, std::uint64_t length, bool discard, bool login);
  // Whether an Authorization header is a login the server signed.
  bool SignedIn(std::string_view authorization) const;
  // The same, remembered for the connection's latest login (for the guard).
  bool LoginOf(std::string_view authorization);
  void HeldBytes(Out& out, const char* data, std::size_t n);
  // The upload's disk ran short: the rest of the body is dropped.
  void SpoolShort();
  void Decide(GateVerdict verdict);
  void Refuse(Out& out, int status, const std::string& json, const char* retry_after = nullptr);
  void RefuseWith(Out& out, int status, const std::string& message, const char* retry_after = nullptr);
  // The head as it came with the hand-off header in place of any client copy
  // (value empty: only the copies go); without_body: its body went elsewhere.
  void PassHead(Out& out, std::string_view head, const std::string& value, bool without_body = false);
  void Emit(Out& out, const char* data, std::size_t n);
  void BodyBytes(std::size_t n);
  void EndBody();

  const std::shared_ptr<const Framing> framing_;
  SpoolHub* const hub_;  // framing_->spools
  const std::string peer_;
  const int fd_;
  const std::shared_ptr<ConnectionGuard::Entry> entry_;
  Phase phase_ = Phase::kHead;
  std::string head_;               // a head that came over several reads, so far
  std::uint64_t head_weight_ = 0;  // its HeadWeight, told to the guard as it grows
  std::uint64_t left_ = 0;
  bool timed_ = false;  // a body is being read (the guard times it)
  bool refused_ = false;
  // The request being read ends the connection: nothing after it is read.
  bool closing_ = false;
  bool dropped_after_close_ = false;
  std::string checked_authorization_;  // the login LoginOf checked last, and its verdict
  bool checked_login_ = false;
  std::shared_ptr<Spool> filling_;
  // Uploads of this connection that their request may not have taken yet
  // (dropped when the connection closes), and budget shares likewise.
  std::vector<std::shared_ptr<Spool>> recent_;
  std::vector<std::string> parked_;
  // Output for the parser that did not fit its buffer: pieces in order.
  std::deque<std::string> pending_;
  std::size_t pending_at_ = 0;

  // A body held (or counted) before its head goes on: the head, the budget
  // share, the bytes so far in pieces.
  std::string held_head_;
  std::shared_ptr<BodyBudget::Hold> hold_;
  std::deque<std::string> held_body_;
  std::uint64_t held_size_ = 0;  // body bytes so far
  bool discard_ = false;

  // A head waiting for the gate: its text, the bytes that came after it,
  // and the gate's answer; whether its body is an upload to disk.
  std::string gate_head_;
  bool gate_spools_ = false;
  std::string held_;
  std::mutex gate_mu_;
  bool decided_ = false;
  GateVerdict verdict_;
  std::function<void()> waiter_;
};

// "2,5 GB", "300 MB", "512 KB": a size or a limit in the server's sentences.
std::string SizeText(std::uint64_t bytes);

}  // namespace httpx
