#include "internal/httpx/spool.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "internal/httpx/head.h"
#include "internal/httpx/multipart.h"

namespace httpx {

namespace fs = std::filesystem;

namespace {

// What a form sent with an upload may hold besides its files.
constexpr std::size_t kMaxFileParts = 16;
constexpr std::size_t kMaxFields = 100;
constexpr std::size_t kMaxFieldBytes = 64 * 1024;

std::string NewId() {
  unsigned char raw[16];
  std::size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char c : raw) {
    id.push_back(kHex[c >> 4]);
    id.push_back(kHex[c & 15]);
  }
  return id;
}

std::uint64_t StatFree(const fs::path& dir) {
  struct statvfs vfs {};
  if (::statvfs(dir.c_str(), &vfs) != 0) return 0;
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

std::string WriteFailure(int err) {
  if (err == ENOSPC || err == EDQUOT) {
    return "Ruang disk server habis saat menyimpan unggahan. Kosongkan ruang disk server lalu coba lagi.";
  }
  // The system's own text is English: its number says enough to whoever reads the server's disk.
  return "Unggahan tidak dapat disimpan di server (kode galat sistem " + std::to_string(err) +
         "). Periksa disk server lalu coba lagi.";
}

}  // namespace

std::string SizeText(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024, kGiB = kMiB * 1024;
  const auto tenths = [](std::uint64_t v, std::uint64_t unit) {
    const std::uint64_t t = (v * 10 + unit / 2) / unit;
    return std::to_string(t / 10) + (t % 10 ? "," + std::to_string(t % 10) : "");
  };
  if (bytes >= kGiB) return tenths(bytes, kGiB) + " GB";
  if (bytes >= kMiB) return tenths(bytes, kMiB) + " MB";
  if (bytes >= 1024) return std::to_string((bytes + 1023) / 1024) + " KB";
  return std::to_string(bytes) + " byte";
}

// ---------------------------------------------------------------- UploadPlaces

UploadPlaces::UploadPlaces(std::size_t places, std::size_t per_account, std::size_t kept_for_administrators)
    : places_(places), per_account_(per_account), kept_(std::min(kept_for_administrators, places ? places - 1 : 0)) {}

bool UploadPlaces::Take(const std::string& account, bool administrator) {
  std::lock_guard lock(mu_);
  if (taken_ >= places_) return false;
  if (!administrator && others_ >= places_ - kept_) return false;
  if (!account.empty() && per_account_ > 0) {
    auto it = by_account_.find(account);
    if (it != by_account_.end() && it->second >= per_account_) return false;
  }
  ++taken_;
  if (!administrator) ++others_;
  if (!account.empty()) ++by_account_[account];
  return true;
}

void UploadPlaces::Give(const std::string& account, bool administrator) {
  std::lock_guard lock(mu_);
  if (taken_ > 0) --taken_;
  if (!administrator && others_ > 0) --others_;
  if (account.empty()) return;
  auto it = by_account_.find(account);
  if (it != by_account_.end() && --it->second == 0) by_account_.erase(it);
}

std::size_t UploadPlaces::Taken() const {
  std::lock_guard lock(mu_);
  return taken_;
}

// ---------------------------------------------------------------- SpooledBody

SpooledBody::~SpooledBody() {
  for (const auto& f : files) ::unlink(f.c_str());
}

// ---------------------------------------------------------------- Spool

// Writes the parts of a form as the reader finds them: each file into a file
// of its own, each plain field into the body's texts.
class Spool::FormSink final : public MultipartReader::Sink {
 public:
  explicit FormSink(Spool& s) : s_(s) {}
  void PartBegin(const MultipartPart& head) override {
    if (bad_ || !s_.write_error_.empty()) return;
    SpooledBody& body = *s_.body_;
    const bool file = !head.filename.empty();
    if (file ? ++file_parts_ > kMaxFileParts : ++fields_ > kMaxFields) {
      bad_ = true;
      return;
    }
    body.parts.push_back(head);
    part_ = body.parts.size() - 1;
    if (file) {
      std::string path;
      s_.file_ = s_.hub_->NewFile(&path, &s_.write_error_);
      if (s_.file_ < 0) return;
      body.files.push_back(path);
      body.parts[part_].spooled_path = std::move(path);
    } else {
      body.values.emplace_back();
      s_.value_ = &body.values.back();
    }
  }
  void PartData(std::string_view bytes) override {
    if (bad_ || !s_.write_error_.empty()) return;
    if (s_.value_) {
      if (s_.value_->size() + bytes.size() > kMaxFieldBytes) {
        bad_ = true;
        return;
      }
      s_.value_->append(bytes);
    } else if (s_.file_ >= 0 && s_.WriteAll(s_.file_, bytes)) {
      s_.body_->parts[part_].spooled_size += bytes.size();
    }
  }
  void PartEnd() override {
    if (s_.value_ && !bad_) s_.body_->parts[part_].data = *s_.value_;
    s_.value_ = nullptr;
    s_.CloseFile();
  }
  bool bad() const { return bad_; }

 private:
  Spool& s_;
  std::size_t part_ = 0;
  std::size_t file_parts_ = 0, fields_ = 0;
  bool bad_ = false;
};

Spool::Spool(std::shared_ptr<SpoolHub> hub, std::string id, std::string peer, int fd, std::uint64_t size,
             std::string boundary, std::string account, bool administrator)
    : hub_(std::move(hub)),
      id_(std::move(id)),
      peer_(std::move(peer)),
      size_(size),
      boundary_(std::move(boundary)),
      account_(std::move(account)),
      administrator_(administrator),
      fd_(fd),
      active_(std::chrono::steady_clock::now()) {}

Spool::~Spool() { CloseFile(); }

std::pair<char*, std::size_t> Spool::Room(std::size_t at_most) {
  if (!piece_) {
    piece_ = std::make_unique<char[]>(kPiece);
    piece_fill_ = 0;
  }
  return {piece_.get() + piece_fill_, std::min(kPiece - piece_fill_, at_most)};
}

void Spool::Filled(std::size_t n) {
  if (short_) return;
  piece_fill_ += n;
  arrived_ += n;
  {
    std::lock_guard lock(mu_);
    active_ = std::chrono::steady_clock::now();
  }
  if (arrived_ > covered_) {
    if (!hub_->Extend(*this, arrived_)) {
      // The disk holds no more of it: what arrived past the reservation is
      // not written, and the request learns why.
      {
        std::lock_guard lock(mu_);
        if (ended_ || abandoned_) return;
        ended_ = true;
        cut_short_ = true;
        fd_ = -1;
      }
      short_ = true;
      piece_fill_ = 0;
      piece_.reset();
      Queue(Work::kEnd, nullptr, 0);
      return;
    }
  }
  if (piece_fill_ == kPiece) {
    piece_fill_ = 0;
    Queue(Work::kData, std::move(piece_), kPiece);
  }
}

void Spool::Append(const char* data, std::size_t n) {
  while (n > 0 && !short_) {
    auto [at, room] = Room(n);
    std::memcpy(at, data, room);
    data += room;
    n -= room;
    Filled(room);
  }
}

void Spool::End() {
  {
    std::lock_guard lock(mu_);
    if (ended_ || abandoned_) return;
    ended_ = true;
    fd_ = -1;
  }
  if (piece_fill_ > 0) {
    const std::size_t size = piece_fill_;
    piece_fill_ = 0;
    Queue(Work::kData, std::move(piece_), size);
  }
  piece_.reset();
  Queue(Work::kEnd, nullptr, 0);
}

void Spool::Abandon() {
  {
    std::lock_guard lock(mu_);
    // A complete body that its request took is the request's now.
    if (abandoned_ || (ended_ && claimed_)) return;
    abandoned_ = true;
    fd_ = -1;
  }
  // The piece stays: a socket read may still be filling it (the reader holds
  // this upload until its completion); it goes with the upload.
  piece_fill_ = 0;
  Queue(Work::kAbandon, nullptr, 0);
}

bool Spool::Settled() const {
  std::lock_guard lock(mu_);
  return abandoned_ || (ended_ && claimed_);
}

bool Spool::Behind() const {
  std::lock_guard lock(mu_);
  return waiting_ >= hub_->options_.high_water && !finished_;
}

void Spool::WhenCaughtUp(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (waiting_ >= hub_->options_.high_water && !finished_) {
      caught_up_ = std::move(fn);
      return;
    }
  }
  fn();
}

void Spool::Await(std::function<void(std::shared_ptr<const SpooledBody>, std::string)> done,
                  std::function<void()> gone) {
  std::shared_ptr<const SpooledBody> body;
  std::string error;
  {
    std::lock_guard lock(mu_);
    if (!finished_) {
      // The writer's Finish or Drop tells.
      done_ = std::move(done);
      gone_ = std::move(gone);
      return;
    }
    if (result_ && !abandoned_) {
      body = std::move(result_);
      error = error_;
      place_held_ = false;
    }
  }
  if (!body) {
    gone();
    return;
  }
  hub_->Forget(this);
  done(std::move(body), std::move(error));
}

void Spool::Queue(Work kind, std::unique_ptr<char[]> data, std::size_t size) {
  {
    std::lock_guard lock(mu_);
    waiting_ += size;
  }
  hub_->Push(SpoolHub::Item{shared_from_this(), kind, std::move(data), size});
}

bool Spool::WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      write_error_ = WriteFailure(errno);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Spool::CloseFile() {
  if (file_ >= 0) ::close(file_);
  file_ = -1;
}

void Spool::ReturnReservation() { hub_->Release(*this); }

// The writer's thread from here on.

void Spool::Write(std::string_view bytes) {
  if (!body_ || !write_error_.empty()) return;
  body_->size += bytes.size();
  if (boundary_.empty()) {
    // Not a form: the body as it is, in one file.
    if (body_->files.empty()) {
      std::string path;
      file_ = hub_->NewFile(&path, &write_error_);
      if (file_ < 0) return;
      body_->files.push_back(std::move(path));
    }
    if (file_ >= 0) WriteAll(file_, bytes);
    return;
  }
  if (!form_) {
    form_ = std::make_unique<MultipartReader>(boundary_);
    sink_ = std::make_unique<FormSink>(*this);
  }
  if (!form_bad_ && !form_->Feed(bytes, *sink_)) form_bad_ = true;
}

void Spool::Written(std::size_t n) {
  hub_->Used(*this, n);
  std::function<void()> resume;
  {
    std::lock_guard lock(mu_);
    waiting_ -= std::min(waiting_, n);
    active_ = std::chrono::steady_clock::now();
    if (caught_up_ && waiting_ <= hub_->options_.high_water / 2) resume = std::move(caught_up_);
  }
  if (resume) resume();
}

void Spool::Finish() {
  CloseFile();
  if (body_) {
    body_->multipart_ok = !boundary_.empty() && form_ && form_->Complete() && !form_bad_ && !(sink_ && sink_->bad());
  }
  ReturnReservation();
  std::function<void(std::shared_ptr<const SpooledBody>, std::string)> done;
  std::function<void()> unused;  // let go of after the lock, as in Drop
  std::shared_ptr<const SpooledBody> body;
  std::string error;
  std::unique_ptr<SpooledBody> dropped;
  {
    std::lock_guard lock(mu_);
    finished_ = true;
    error_ = write_error_.empty() && cut_short_ ? WriteFailure(ENOSPC) : write_error_;
    if (abandoned_) {
      dropped = std::move(body_);  // the drop that follows tells the request
    } else if (done_) {
      body = std::shared_ptr<SpooledBody>(body_.release());
      error = error_;
      place_held_ = false;
      done = std::move(done_);
      unused = std::move(gone_);
    } else {
      result_ = std::shared_ptr<SpooledBody>(body_.release());
    }
  }
  dropped.reset();
  if (done) {
    hub_->Forget(this);
    done(std::move(body), std::move(error));
  }
}

void Spool::Drop() {
  CloseFile();
  std::shared_ptr<SpooledBody> kept;
  std::function<void()> gone, resume;
  // The request's callback may hold the last reference to its connection,
  // whose end abandons this upload (and takes mu_): it goes after the lock.
  std::function<void(std::shared_ptr<const SpooledBody>, std::string)> done;
  bool give = false;
  {
    std::lock_guard lock(mu_);
    finished_ = true;
    kept = std::move(result_);
    gone = std::move(gone_);
    done = std::move(done_);
    if (place_held_) {
      place_held_ = false;
      give = true;
    }
    resume = std::move(caught_up_);
  }
  // The files written so far go now.
  body_.reset();
  kept.reset();
  ReturnReservation();
  if (give && hub_->options_.give_place) hub_->options_.give_place(account_, administrator_);
  hub_->Forget(this);
  if (gone) gone();
  if (resume) resume();
  done = nullptr;
}

// ---------------------------------------------------------------- SpoolHub

SpoolHub::SpoolHub(SpoolOptions options) : options_(std::move(options)) {}

SpoolHub::~SpoolHub() { Stop(); }

std::string SpoolHub::Start() {
  std::error_code ec;
  fs::create_directories(options_.dir, ec);
  if (ec) return "folder " + options_.dir.string() + " tidak dapat dibuat: " + ec.message();
  fs::permissions(options_.dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  // What an earlier run left behind (a crash, a power cut).
  for (fs::directory_iterator it(options_.dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("upload-", 0) == 0) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
  std::lock_guard lock(mu_);
  if (started_ || stopping_) return "";
  started_ = true;
  writer_ = std::thread([this] { Run(); });
  return "";
}

void SpoolHub::Stop() {
  std::deque<Item> left;
  std::vector<std::shared_ptr<Spool>> open;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  cv_.notify_all();
  if (writer_.joinable()) writer_.join();
  {
    std::lock_guard lock(mu_);
    left.swap(queue_);
    for (auto& [id, s] : spools_) open.push_back(s);
  }
  // Nothing more is written: every upload under way is dropped.
  for (auto& item : left) {
    if (item.kind == Spool::Work::kData) item.spool->Written(item.size);
  }
  left.clear();
  for (auto& s : open) {
    {
      std::lock_guard lock(s->mu_);
      s->abandoned_ = true;
      s->fd_ = -1;
    }
    s->Drop();
  }
}

void SpoolHub::Push(Item item) {
  {
    std::lock_guard lock(mu_);
    if (started_ && !stopping_) {
      queue_.push_back(std::move(item));
      cv_.notify_one();
      return;
    }
  }
  // No writer (the server stops): nothing is written any more.
  if (item.kind == Spool::Work::kData) {
    item.spool->Written(item.size);
  } else {
    {
      std::lock_guard lock(item.spool->mu_);
      item.spool->abandoned_ = true;
      item.spool->fd_ = -1;
    }
    item.spool->Drop();
  }
}

void SpoolHub::Run() {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    Spool& s = *item.spool;
    switch (item.kind) {
      case Spool::Work::kData: {
        bool dropped;
        {
          std::lock_guard lock(s.mu_);
          dropped = s.abandoned_;
        }
        if (!dropped && options_.before_write) options_.before_write();
        if (!dropped) s.Write(std::string_view(item.data.get(), item.size));
        item.data.reset();
        s.Written(item.size);
        break;
      }
      case Spool::Work::kEnd:
        s.Finish();
        break;
      case Spool::Work::kAbandon:
        s.Drop();
        break;
    }
  }
}

SpoolHub::Admission SpoolHub::Admit(std::string_view peer, int fd, std::uint64_t size, std::string_view content_type,
                                    const std::string& account, bool administrator) {
  Admission a;
  if (size > options_.max_bytes) {
    a.status = 413;
    a.message = "Ukuran data terlalu besar (maksimal " + SizeText(options_.max_bytes) + ")";
    return a;
  }
  static const std::string kBusy = "Server sedang menerima banyak data besar. Silakan coba lagi sebentar lagi.";
  if (options_.take_place && !options_.take_place(account, administrator)) {
    a.status = 503;
    a.message = kBusy;
    return a;
  }
  const std::uint64_t free = options_.free_bytes ? options_.free_bytes(options_.dir) : StatFree(options_.dir);
  std::lock_guard lock(mu_);
  const std::uint64_t room = Room(free);
  if (!started_ || stopping_) {  // no writer to take the body: busy, not short of disk
    if (options_.give_place) options_.give_place(account, administrator);
    a.status = 503;
    a.message = kBusy;
    return a;
  }
  if (size > room) {
    if (options_.give_place) options_.give_place(account, administrator);
    a.status = 507;
    a.message = "Ruang kosong di disk server tidak cukup untuk menerima berkas ini (ukuran " + SizeText(size) +
                ", ruang yang bisa dipakai " + SizeText(room) + "). Kosongkan ruang disk server lalu coba lagi.";
    return a;
  }
  std::string id = NewId();
  a.spool = std::make_shared<Spool>(shared_from_this(), id, std::string(peer), fd, size,
                                    MultipartBoundary(content_type).value_or(""), account, administrator);
  // The first step of the disk it will need; the others as its body arrives.
  const std::uint64_t first = std::min(size, std::max<std::uint64_t>(options_.reserve_step, 1));
  a.spool->granted_ = first;
  a.spool->covered_ = first;
  reserved_ += first;
  spools_.emplace(std::move(id), a.spool);
  return a;
}

std::uint64_t SpoolHub::Room(std::uint64_t free) const {
  const std::uint64_t room = free > options_.keep_free ? free - options_.keep_free : 0;
  return room > reserved_ ? room - reserved_ : 0;
}

bool SpoolHub::Extend(Spool& spool, std::uint64_t arrived) {
  const std::uint64_t free = options_.free_bytes ? options_.free_bytes(options_.dir) : StatFree(options_.dir);
  std::lock_guard lock(mu_);
  if (spool.released_) return false;
  if (arrived <= spool.granted_) {
    spool.covered_ = spool.granted_;
    return true;
  }
  // A whole step when there is room for it, else what arrived, if that fits.
  const std::uint64_t need = arrived - spool.granted_;
  const std::uint64_t room = Room(free);
  if (need > room) return false;
  const std::uint64_t left = spool.size_ > spool.granted_ ? spool.size_ - spool.granted_ : 0;
  const std::uint64_t step = std::max(need, std::min({std::max<std::uint64_t>(options_.reserve_step, 1), left, room}));
  spool.granted_ += step;
  reserved_ += step;
  spool.covered_ = spool.granted_;
  return true;
}

void SpoolHub::Used(Spool& spool, std::uint64_t bytes) {
  std::lock_guard lock(mu_);
  if (spool.released_) return;
  const std::uint64_t n = std::min(bytes, spool.granted_ - spool.used_);
  spool.used_ += n;
  reserved_ -= std::min(reserved_, n);
}

void SpoolHub::Release(Spool& spool) {
  std::lock_guard lock(mu_);
  if (spool.released_) return;
  spool.released_ = true;
  reserved_ -= std::min(reserved_, spool.granted_ - spool.used_);
}

std::uint64_t SpoolHub::Reserved() {
  std::lock_guard lock(mu_);
  return reserved_;
}

std::shared_ptr<Spool> SpoolHub::Claim(std::string_view id, std::string_view peer) {
  std::lock_guard lock(mu_);
  auto it = spools_.find(std::string(id));
  if (it == spools_.end()) return nullptr;
  std::shared_ptr<Spool> s = it->second;
  std::lock_guard spool_lock(s->mu_);
  if (s->peer_ != peer || s->claimed_ || s->abandoned_) return nullptr;
  s->claimed_ = true;
  return s;
}

void SpoolHub::Forget(const Spool* spool) {
  std::shared_ptr<Spool> gone;  // released after the lock
  std::lock_guard lock(mu_);
  auto it = spools_.find(spool->id_);
  if (it != spools_.end() && it->second.get() == spool) {
    gone = std::move(it->second);
    spools_.erase(it);
  }
}

int SpoolHub::NewFile(std::string* path, std::string* error) {
  std::string name = (options_.dir / "upload-XXXXXX").string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = WriteFailure(errno);
    return -1;
  }
  *path = std::move(name);
  return fd;
}

std::size_t SpoolHub::Sweep(std::chrono::steady_clock::time_point now) {
  std::vector<std::shared_ptr<Spool>> cut;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, s] : spools_) {
      std::lock_guard spool_lock(s->mu_);
      if (s->fd_ < 0 || s->abandoned_ || now - s->active_ < options_.stall) continue;
      // The socket stays open until the connection lets go of the upload, so
      // the descriptor cut here is still this connection's.
      if (options_.cut) options_.cut(s->fd_);
      s->fd_ = -1;
      s->abandoned_ = true;
      cut.push_back(s);
    }
  }
  // Dropped by the writer, after the pieces already queued (which it skips);
  // what the connection still reads into the upload goes nowhere.
  for (auto& s : cut) Push(Item{s, Spool::Work::kAbandon, nullptr, 0});
  return cut.size();
}

std::size_t SpoolHub::Active() {
  std::lock_guard lock(mu_);
  return spools_.size();
}

// ---------------------------------------------------------------- BodyBudget

BodyBudget::Hold::~Hold() {
  std::lock_guard lock(budget_->mu_);
  budget_->held_ -= std::min(budget_->held_, bytes_);
  if (without_login_) budget_->held_without_login_ -= std::min(budget_->held_without_login_, bytes_);
}

bool BodyBudget::Hold::Grow(std::uint64_t more) {
  BodyBudget& b = *budget_;
  std::lock_guard lock(b.mu_);
  if (!b.Reserve(more, without_login_)) return false;
  bytes_ += more;
  return true;
}

std::uint64_t BodyBudget::Hold::bytes() const {
  std::lock_guard lock(budget_->mu_);
  return bytes_;
}

bool BodyBudget::Reserve(std::uint64_t bytes, bool without_login) {
  if (bytes > capacity_ || held_ > capacity_ - bytes) return false;
  if (without_login) {
    if (bytes > without_login_capacity_ || held_without_login_ > without_login_capacity_ - bytes) return false;
    held_without_login_ += bytes;
  }
  held_ += bytes;
  return true;
}

std::shared_ptr<BodyBudget::Hold> BodyBudget::Take(std::uint64_t bytes, bool without_login) {
  {
    std::lock_guard lock(mu_);
    if (!Reserve(bytes, without_login)) return nullptr;
  }
  return std::make_shared<Hold>(shared_from_this(), bytes, without_login);
}

std::string BodyBudget::Park(std::shared_ptr<Hold> hold) {
  std::lock_guard lock(mu_);
  std::string id = std::to_string(++next_id_);
  parked_.emplace(id, std::move(hold));
  return id;
}

std::shared_ptr<BodyBudget::Hold> BodyBudget::Claim(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = parked_.find(std::string(id));
  if (it == parked_.end()) return nullptr;
  std::shared_ptr<Hold> hold = std::move(it->second);
  parked_.erase(it);
  return hold;
}

void BodyBudget::Drop(const std::string& id) {
  std::shared_ptr<Hold> gone;  // given back after the lock
  std::lock_guard lock(mu_);
  auto it = parked_.find(id);
  if (it == parked_.end()) return;
  gone = std::move(it->second);
  parked_.erase(it);
}

std::uint64_t BodyBudget::Held() const {
  std::lock_guard lock(mu_);
  return held_;
}

std::uint64_t BodyBudget::HeldWithoutLogin() const {
  std::lock_guard lock(mu_);
  return held_without_login_;
}

// ---------------------------------------------------------------- BodyDiverter

namespace {

// Framing with the spooling rules alone: no limit, no budget.
std::shared_ptr<const Framing> SpoolingOnly(std::shared_ptr<SpoolHub> hub) {
  auto f = std::make_shared<Framing>();
  f->spools = std::move(hub);
  f->max_body = std::numeric_limits<std::uint64_t>::max();
  f->plain_limit = std::numeric_limits<std::uint64_t>::max();
  f->counted_from = std::numeric_limits<std::uint64_t>::max();
  return f;
}

std::string ErrorJson(const std::string& message) {
  return nlohmann::ordered_json{{"status", "error"}, {"message", message}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Line by line, each with its line end.
template <class Fn>
void ForEachLine(std::string_view text, Fn&& fn) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t eol = text.find('\n', at);
    const std::size_t next = eol == std::string_view::npos ? text.size() : eol + 1;
    fn(text.substr(at, next - at));
    at = next;
  }
}

ConnectionGuard::Clock::time_point Now() { return ConnectionGuard::Clock::now(); }

// The pieces a body held in memory is kept in until its request goes on.
constexpr std::size_t kHeldPiece = 256 * 1024;

const char* const kBusyText = "Server sedang menerima banyak data besar. Silakan coba lagi sebentar lagi.";

// Whether a body is an upload: a form with files, or more than a plain body may be.
bool IsUpload(std::string_view content_type, std::uint64_t length, std::uint64_t plain_limit) {
  constexpr std::string_view kForm = "multipart/";
  if (length > plain_limit) return true;
  if (content_type.size() < kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(content_type[i])) != kForm[i]) return false;
  }
  return true;
}

}  // namespace

struct BodyDiverter::Out {
  char* buf;
  std::size_t at = 0;    // output placed in buf
  std::size_t read = 0;  // input taken so far: output in buf never passes it
  bool spill = false;    // output goes to pending from here on
};

BodyDiverter::BodyDiverter(std::shared_ptr<const Framing> framing, std::string peer, int fd,
                           std::shared_ptr<ConnectionGuard::Entry> entry)
    : framing_(std::move(framing)),
      hub_(framing_->spools.get()),
      peer_(std::move(peer)),
      fd_(fd),
      entry_(std::move(entry)) {}

BodyDiverter::BodyDiverter(std::shared_ptr<SpoolHub> hub, std::string peer, int fd)
    : BodyDiverter(SpoolingOnly(std::move(hub)), std::move(peer), fd) {}

BodyDiverter::~BodyDiverter() { Close(); }

void BodyDiverter::Close() {
  std::vector<std::shared_ptr<Spool>> recent;
  recent.swap(recent_);
  std::vector<std::string> parked;
  parked.swap(parked_);
  filling_.reset();
  hold_.reset();
  held_body_.clear();
  // Bytes that were read before the close and are handed in after it go nowhere.
  phase_ = Phase::kDropAll;
  left_ = 0;
  for (auto& s : recent) s->Abandon();
  if (framing_->budget) {
    for (const auto& id : parked) framing_->budget->Drop(id);
  }
}

void BodyDiverter::Emit(Out& out, const char* data, std::size_t n) {
  if (n == 0) return;
  if (!out.spill && out.at + n <= out.read) {
    std::memmove(out.buf + out.at, data, n);
    out.at += n;
    return;
  }
  out.spill = true;
  // Small output joins the last piece; a held body's pieces stay whole.
  if (pending_.empty() || pending_.back().size() >= kHeldPiece) pending_.emplace_back();
  pending_.back().append(data, n);
}

std::size_t BodyDiverter::TakePending(char* buf, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && !pending_.empty()) {
    const std::string& front = pending_.front();
    const std::size_t take = std::min(capacity - n, front.size() - pending_at_);
    std::memcpy(buf + n, front.data() + pending_at_, take);
    n += take;
    pending_at_ += take;
    if (pending_at_ == front.size()) {
      // Each piece goes as soon as the parser has it.
      pending_.pop_front();
      pending_at_ = 0;
    }
  }
  return n;
}

std::pair<char*, std::size_t> BodyDiverter::Room() {
  return filling_->Room(static_cast<std::size_t>(std::min<std::uint64_t>(left_, Spool::kPiece)));
}

void BodyDiverter::BodyRead(std::size_t n) {
  if (!filling_) return;
  filling_->Filled(n);
  BodyBytes(n);
  if (filling_->Short()) {
    SpoolShort();
    return;
  }
  left_ -= std::min<std::uint64_t>(left_, n);
  if (left_ == 0) EndBody();
}

void BodyDiverter::SpoolShort() {
  // Its request answers 507; what the client still sends is dropped, and
  // the connection ends after the answer.
  filling_.reset();
  if (timed_ && entry_) entry_->BodyDone();
  timed_ = false;
  left_ = 0;
  refused_ = true;
  phase_ = Phase::kDropAll;
}

void BodyDiverter::BodyBytes(std::size_t n) {
  if (timed_ && entry_) entry_->BodyBytes(n, Now());
}

void BodyDiverter::EndBody() {
  if (filling_) {
    filling_->End();
    filling_.reset();
  }
  if (timed_ && entry_) entry_->BodyDone();
  timed_ = false;
  // After a request that ends the connection nothing more is read.
  phase_ = closing_ ? Phase::kDropAll : Phase::kHead;
}

std::size_t BodyDiverter::Process(char* buf, std::size_t n) {
  Out out{buf};
  return Run(out, buf, n);
}

void BodyDiverter::WhenDecided(std::function<void()> fn) {
  {
    std::lock_guard lock(gate_mu_);
    if (!decided_) {
      waiter_ = std::move(fn);
      return;
    }
  }
  fn();
}

void BodyDiverter::Decide(GateVerdict verdict) {
  std::function<void()> waiter;
  {
    std::lock_guard lock(gate_mu_);
    verdict_ = std::move(verdict);
    decided_ = true;
    waiter.swap(waiter_);
  }
  if (waiter) waiter();
}

std::size_t BodyDiverter::Resume(char* buf, std::size_t capacity) {
  Out out{buf};
  if (phase_ != Phase::kGate) return 0;
  std::string held;
  held.swap(held_);
  // The answer goes first (to pending: nothing of the read is in buf yet),
  // then whatever came with the head.
  Admit(out);
  for (std::size_t at = 0; at < held.size() && capacity > 0;) {
    const std::size_t n = std::min(held.size() - at, capacity);
    std::memcpy(buf, held.data() + at, n);
    at += n;
    Run(out, buf, n);
  }
  return out.at;
}

std::size_t BodyDiverter::Run(Out& out, char* buf, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    switch (phase_) {
      case Phase::kHead: {
        if (head_.empty()) {
          // Line ends before a request line go on as they are.
          std::size_t j = i;
          while (j < n && (buf[j] == '\r' || buf[j] == '\n')) ++j;
          if (j > i) {
            out.read = j;
            Emit(out, buf + i, j - i);
            i = j;
            continue;
          }
          if (entry_) entry_->HeadBegun(Now());
        }
        // The empty line that ends the head (CRLF or bare LF line ends), looked
        // for across the part kept from earlier reads and the new bytes. Only
        // the head is ever copied: the bytes after it (a body, the next
        // request) stay in buf, so a connection keeps no copy of a body.
        const std::size_t before = head_.size();
        const std::size_t start = i;
        const std::size_t total = before + (n - i);
        const auto at = [&](std::size_t k) { return k < before ? head_[k] : buf[start + (k - before)]; };
        std::size_t end = std::string::npos;
        for (std::size_t k = before >= 2 ? before - 2 : 0; k + 1 < total; ++k) {
          if (at(k) != '\n') continue;
          if (at(k + 1) == '\n') {
            end = k + 2;
            break;
          }
          if (at(k + 1) == '\r' && k + 2 < total && at(k + 2) == '\n') {
            end = k + 3;
            break;
          }
        }
        if (end == std::string::npos) {
          i = n;
          out.read = n;
          if (total > kMaxHead) {
            // Nothing of it reaches the parser.
            std::string().swap(head_);
            HeadArriving(0);
            RefuseWith(out, 431, "Header permintaan terlalu besar (maksimal " + SizeText(kMaxHead) + ")");
            continue;
          }
          head_.append(buf + start, n - start);
          HeadArriving(head_weight_ + HeadWeight(std::string_view(buf + start, n - start)));
          continue;
        }
        HeadArriving(0);
        i += end - before;
        out.read = i;
        if (before == 0) {
          // The whole head came in this read: read where it lies.
          HeadEnded(out, std::string_view(buf + start, end));
        } else {
          head_.append(buf + start, end - before);
          HeadEnded(out, head_);
          // A long head's room is not kept for the rest of the connection.
          if (head_.capacity() > 4096) {
            std::string().swap(head_);
          } else {
            head_.clear();
          }
        }
        break;
      }
      case Phase::kPassBody: {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, n - i));
        out.read = i + take;
        Emit(out, buf + i, take);
        BodyBytes(take);
        i += take;
        left_ -= take;
        if (left_ == 0) EndBody();
        break;
      }
      case Phase::kHoldBody:
      case Phase::kDiscardBody: {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, n - i));
        i += take;
        out.read = i;
        HeldBytes(out, buf + i - take, take);
        break;
      }
      case Phase::kSpoolBody: {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, n - i));
        filling_->Append(buf + i, take);
        BodyBytes(take);
        i += take;
        out.read = i;
        if (filling_->Short()) {
          SpoolShort();
          break;
        }
        left_ -= take;
        if (left_ == 0) EndBody();
        break;
      }
      case Phase::kGate:
        // Nothing is read while the gate decides; what came with the head waits.
        held_.append(buf + i, n - i);
        i = n;
        out.read = n;
        break;
      case Phase::kDropAll:
        if (closing_ && !refused_) dropped_after_close_ = true;
        i = n;
        out.read = n;
        break;
    }
  }
  return out.at;
}

void BodyDiverter::HeadArriving(std::uint64_t weight) {
  if (weight == head_weight_) return;
  head_weight_ = weight;
  if (entry_) entry_->Partial(weight, weight > 0 ? head_.size() : 0);
}

void BodyDiverter::HeadEnded(Out& out, std::string_view head) {
  const Framing& f = *framing_;
  const HeadReading h = ReadHead(head, kSpoolHeader);
  if (h.refusal == 431) {
    RefuseWith(out, 431, "Header permintaan terlalu besar (maksimal " + SizeText(kMaxHead) + ")");
    return;
  }
  if (h.refusal != 0) {
    RefuseWith(out, 400, "Permintaan tidak valid: format header HTTP tidak dikenali");
    return;
  }
  if (h.upgrade) {
    // No route switches protocols; a parser told to would stop reading
    // requests on this connection, the body with them.
    RefuseWith(out, 501, "Server tidak mendukung peralihan protokol (Upgrade). Kirim permintaan HTTP biasa.");
    return;
  }
  if (entry_) entry_->SignedIn(LoginOf(h.authorization));
  closing_ = h.closes;
  if (h.transfer_encoding) {
    // A body whose size is not declared cannot be checked before it is read.
    RefuseWith(out, 411,
               "Permintaan harus menyebutkan ukuran datanya (Content-Length); pengiriman bertahap (chunked) tidak "
               "diterima.");
    return;
  }
  const std::uint64_t length = h.length;
  if (length == 0) {
    if (entry_) entry_->HeadDone(Now(), false);
    PassHead(out, head, "");
    phase_ = closing_ ? Phase::kDropAll : Phase::kHead;
    return;
  }
  const std::string_view raw_path = h.target.substr(0, h.target.find('?'));

  // Uploads written to disk: a login the server signed, a size within the
  // cap, and the route's own gate, before a byte of the body is read.
  if (hub_ && h.method == "POST" && !h.authorization.empty() && hub_->options().route) {
    const std::string path = UrlDecode(raw_path, false);
    if (hub_->options().route(h.method, path)) {
      const SpoolOptions& so = hub_->options();
      if (so.credentials && !so.credentials(std::string(h.authorization))) {
        Refuse(out, 401, R"({"status":"fail","message":"Invalid or expired token"})");
        return;
      }
      if (length > so.max_bytes) {
        RefuseWith(out, 413, "Ukuran data terlalu besar (maksimal " + SizeText(so.max_bytes) + ")");
        return;
      }
      gate_head_.assign(head);
      gate_spools_ = true;
      if (!so.gate) {
        Admit(out);
        return;
      }
      if (entry_) entry_->AwaitGate();
      phase_ = Phase::kGate;
      std::weak_ptr<BodyDiverter> self = weak_from_this();
      so.gate(h.method, path, std::string(h.authorization), [self](GateVerdict v) {
        if (auto me = self.lock()) me->Decide(std::move(v));
      });
      return;
    }
  }

  // Bodies held in memory: the route's limit (the plain one without a
  // login the server signed), and a share of the budget for large ones.
  const auto limit_for = [&](bool credentials) {
    std::uint64_t limit = f.max_body;
    if (f.body_limit) {
      const std::uint64_t l = f.body_limit(BodyHead{h.method, raw_path, h.content_type, credentials});
      if (l > 0) limit = std::min(limit, l);
    }
    return limit;
  };
  const bool credentials = !h.authorization.empty();
  std::uint64_t limit = limit_for(credentials);
  if (length <= limit && credentials && length > f.plain_limit && f.signed_in &&
      !f.signed_in(std::string(h.authorization))) {
    limit = limit_for(false);
  }
  if (length > limit) {
    RefuseWith(out, 413, "Ukuran data terlalu besar (maksimal " + SizeText(limit) + ")");
    return;
  }
  if (length >= f.counted_from && (f.budget || f.discard)) {
    const std::string path = UrlDecode(raw_path, false);
    const bool discard = f.discard && f.discard(h.method, path);
    if (!discard && !f.budget) {
      // No budget to take from: the body passes as it comes.
    } else if (!discard && credentials && f.gate && IsUpload(h.content_type, length, f.plain_limit)) {
      // An upload for a route: the route's own gate answers first, before a
      // byte of it is read.
      gate_head_.assign(head);
      gate_spools_ = false;
      if (entry_) entry_->AwaitGate();
      phase_ = Phase::kGate;
      std::weak_ptr<BodyDiverter> self = weak_from_this();
      f.gate(h.method, path, std::string(h.authorization), [self](GateVerdict v) {
        if (auto me = self.lock()) me->Decide(std::move(v));
      });
      return;
    } else {
      StartHeld(head, length, discard, !discard && credentials && SignedIn(h.authorization));
      return;
    }
  }
  // Every body is timed, whatever its size: one that does not come is cut
  // as a head that does not come is.
  timed_ = true;
  if (entry_) entry_->HeadDone(Now(), true);
  PassHead(out, head, "");
  left_ = length;
  phase_ = Phase::kPassBody;
}

bool BodyDiverter::SignedIn(std::string_view authorization) const {
  return !authorization.empty() && (!framing_->signed_in || framing_->signed_in(std::string(authorization)));
}

bool BodyDiverter::LoginOf(std::string_view authorization) {
  if (authorization.empty()) return false;
  // A kept-alive client sends the same login with each request: checked once.
  if (authorization != checked_authorization_) {
    checked_authorization_.assign(authorization);
    checked_login_ = SignedIn(authorization);
  }
  return checked_login_;
}

void BodyDiverter::StartHeld(std::string_view head, std::uint64_t length, bool discard, bool login) {
  const Framing& f = *framing_;
  discard_ = discard;
  held_size_ = 0;
  // Nothing of the budget before a byte of the body comes: the share grows
  // with what arrives (HeldBytes).
  if (!discard) hold_ = f.budget->Take(0, !login);
  held_head_.assign(head);
  timed_ = true;
  if (entry_) entry_->HeadDone(Now(), true);
  left_ = length;
  phase_ = discard ? Phase::kDiscardBody : Phase::kHoldBody;
}

void BodyDiverter::HeldBytes(Out& out, const char* data, std::size_t n) {
  const Framing& f = *framing_;
  if (!discard_) {
    if (!hold_->Grow(n)) {
      // Nothing of this request reached the parser: it is answered instead,
      // and what its client still sends is dropped.
      hold_.reset();
      held_body_.clear();
      std::string().swap(held_head_);
      RefuseWith(out, 503, kBusyText, "5");
      return;
    }
    while (n > 0) {
      if (held_body_.empty() || held_body_.back().size() == kHeldPiece) held_body_.emplace_back();
      // A piece grows with what came (at most twice that), never by what the
      // head declared.
      std::string& piece = held_body_.back();
      const std::size_t take = std::min(n, kHeldPiece - piece.size());
      if (piece.size() + take > piece.capacity())
        piece.reserve(std::min(kHeldPiece, std::max(piece.size() + take, 2 * piece.capacity())));
      piece.append(data, take);
      data += take;
      n -= take;
      held_size_ += take;
      left_ -= take;
      BodyBytes(take);
    }
  } else {
    held_size_ += n;
    left_ -= n;
    BodyBytes(n);
  }
  if (left_ > 0) return;
  // The body is over: the head goes on, then the body held for it, in order
  // behind whatever went before.
  out.spill = true;
  std::string hand_off;
  if (discard_) {
    hand_off = "discarded " + std::to_string(held_size_);
  } else {
    // Shares its request took long ago need no care; a connection has at
    // most two requests under way.
    if (parked_.size() >= 4) parked_.erase(parked_.begin());
    parked_.push_back(f.budget->Park(std::move(hold_)));
    hand_off = "memory " + parked_.back();
  }
  PassHead(out, held_head_, hand_off, /*without_body=*/discard_);
  for (auto& piece : held_body_) pending_.push_back(std::move(piece));
  held_body_.clear();
  hold_.reset();
  if (held_head_.capacity() > 4096) {
    std::string().swap(held_head_);
  } else {
    held_head_.clear();
  }
  EndBody();
}

void BodyDiverter::Admit(Out& out) {
  GateVerdict verdict;
  {
    std::lock_guard lock(gate_mu_);
    verdict = std::move(verdict_);
    verdict_ = GateVerdict{};
    decided_ = false;
  }
  const std::string head = std::move(gate_head_);
  gate_head_.clear();
  if (verdict.status != 0) {
    Refuse(out, verdict.status, verdict.body);
    return;
  }
  const HeadReading h = ReadHead(head, kSpoolHeader);
  if (!gate_spools_) {
    StartHeld(head, h.length, false, SignedIn(h.authorization));
    return;
  }
  // The uploads of this connection that are settled need no care any more.
  recent_.erase(
      std::remove_if(recent_.begin(), recent_.end(), [](const std::shared_ptr<Spool>& s) { return s->Settled(); }),
      recent_.end());
  SpoolHub::Admission a = hub_->Admit(peer_, fd_, h.length, h.content_type, verdict.account, verdict.administrator);
  if (!a.spool) {
    RefuseWith(out, a.status, a.message, a.status == 503 ? "5" : nullptr);
    return;
  }
  PassHead(out, head, a.spool->id(), /*without_body=*/true);
  filling_ = a.spool;
  recent_.push_back(std::move(a.spool));
  left_ = h.length;
  timed_ = true;
  if (entry_) entry_->HeadDone(Now(), true);
  phase_ = Phase::kSpoolBody;
}

void BodyDiverter::Refuse(Out& out, int status, const std::string& json, const char* retry_after) {
  std::string text = "POST / HTTP/1.1\r\nHost: zv\r\nContent-Type: application/json\r\n";
  text.append(kSpoolHeader);
  text.append(": refuse ");
  text.append(std::to_string(status));
  if (retry_after) {
    text.push_back(' ');
    text.append(retry_after);
  }
  text.append("\r\nContent-Length: ");
  text.append(std::to_string(json.size()));
  text.append("\r\n\r\n");
  text.append(json);
  Emit(out, text.data(), text.size());
  if (entry_) entry_->RequestPassed(HeadWeight(text));
  // Nothing after a refused head is read: its answer ends the connection.
  refused_ = true;
  if (entry_) entry_->HeadDone(Now(), false);
  timed_ = false;
  left_ = 0;
  phase_ = Phase::kDropAll;
}

void BodyDiverter::RefuseWith(Out& out, int status, const std::string& message, const char* retry_after) {
  Refuse(out, status, ErrorJson(message), retry_after);
}

void BodyDiverter::PassHead(Out& out, std::string_view head, const std::string& value, bool without_body) {
  if (entry_) entry_->RequestPassed(HeadWeight(head));
  if (value.empty() && !without_body) {
    // The head as it came, unless a client wrote the hand-off header.
    bool copies = false;
    ForEachLine(head, [&](std::string_view line) { copies = copies || HeaderNameIs(line, kSpoolHeader); });
    if (!copies) {
      Emit(out, head.data(), head.size());
      return;
    }
  }
  std::string text;
  text.reserve(head.size() + 64);
  bool first = true;
  ForEachLine(head, [&](std::string_view line) {
    if (first) {
      first = false;
      text.append(line);
      if (!value.empty()) {
        text.append(kSpoolHeader);
        text.append(": ");
        text.append(value);
        text.append("\r\n");
      }
      if (without_body) text.append("Content-Length: 0\r\n");
      return;
    }
    if (HeaderNameIs(line, kSpoolHeader)) return;
    if (without_body && HeaderNameIs(line, "content-length")) return;
    text.append(line);
  });
  Emit(out, text.data(), text.size());
}

}  // namespace httpx
