#include "internal/database/database.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "internal/logger/console.h"

namespace database {

namespace {

// Quotes a libpq keyword value so spaces, quotes and backslashes in it are
// taken literally.
std::string Quote(const std::string& v) {
  std::string out = "'";
  for (char ch : v) {
    if (ch == '\'' || ch == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  out.push_back('\'');
  return out;
}

std::mutex g_handle_mu;
DBPtr g_handle;

// SQLSTATEs of a server that is going away or not there yet: the connection
// exception class, a shutdown by an administrator or a crash, a server still
// starting, too many connections.
bool IsUnavailableState(const std::string& state) {
  return state.rfind("08", 0) == 0 || state == "57P01" || state == "57P02" || state == "57P03" || state == "53300";
}

std::string FirstLine(std::string text) {
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

bool IsUnavailable(const std::exception& e) {
  if (dynamic_cast<const pqxx::broken_connection*>(&e) != nullptr) return true;
  if (dynamic_cast<const pqxx::in_doubt_error*>(&e) != nullptr) return true;
  if (const auto* sql = dynamic_cast<const pqxx::sql_error*>(&e)) return IsUnavailableState(sql->sqlstate());
  return false;
}

DB::DB(PoolOptions opts) : opts_(std::move(opts)) {
  if (opts_.trim_interval.count() > 0) trimmer_ = std::thread([this] { TrimLoop(); });
}

DB::~DB() {
  {
    std::lock_guard lock(trim_mu_);
    trim_stop_ = true;
  }
  trim_cv_.notify_all();
  if (trimmer_.joinable()) trimmer_.join();
  CloseAll();
}

namespace {
// The connection a Hold keeps for this thread, and its pool.
thread_local const void* t_held_db = nullptr;
thread_local pqxx::connection* t_held_conn = nullptr;
}  // namespace

DB::Conn::~Conn() {
  if (!db_ || !p_.conn) return;
  bool healthy = !broken_ && p_.conn->is_open();
  db_->Release(std::move(p_), healthy);
}

DB::Hold::Hold(DB& db) : conn_(db.Acquire()), previous_db_(t_held_db), previous_conn_(t_held_conn) {
  t_held_db = &db;
  t_held_conn = &*conn_;
}

DB::Hold::~Hold() {
  t_held_db = previous_db_;
  t_held_conn = previous_conn_;
}

std::chrono::steady_clock::time_point DB::Now() const {
  return opts_.clock ? opts_.clock() : std::chrono::steady_clock::now();
}

bool DB::Expired(const Pooled& p, std::chrono::steady_clock::time_point now) const {
  return opts_.max_lifetime.count() > 0 && now - p.created >= opts_.max_lifetime;
}

DB::Pooled DB::OpenOne() {
  Pooled p;
  p.conn = std::make_unique<pqxx::connection>(opts_.conninfo);
  p.created = p.last_used = Now();
  return p;
}

bool DB::LooksClosed(pqxx::connection& conn) {
  // An idle connection has nothing to read: anything there (the server's
  // "terminating connection" notice, the end of the stream) means the server
  // is done with it.
  const int fd = conn.sock();
  if (fd < 0) return true;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;
}

void DB::NoteRetry() {
  std::lock_guard lock(mu_);
  ++retried_;
}

void DB::NoteOpened(std::chrono::steady_clock::time_point now) {
  if (!down_) return;
  down_ = false;
  const auto away = std::chrono::duration_cast<std::chrono::milliseconds>(now - down_since_);
  if (opts_.on_availability) opts_.on_availability(true, std::to_string(away.count() / 1000) + " s");
}

void DB::NoteRefused(const std::exception& e, std::chrono::steady_clock::time_point now) {
  if (!IsUnavailable(e)) return;
  next_try_ = now + opts_.retry_interval;
  if (down_) return;
  down_ = true;
  down_since_ = now;
  down_reason_ = FirstLine(e.what());
  if (opts_.on_availability) opts_.on_availability(false, down_reason_);
}

DB::Conn DB::Checkout(bool fresh) {
  if (t_held_db == this) return Conn(t_held_conn);
  std::unique_lock lock(mu_);
  bool counted_wait = false;
  while (true) {
    if (closed_) throw Unavailable("sql: database is closed");
    if (fresh && !idle_.empty() && opts_.max_open > 0 && open_ >= opts_.max_open) {
      // Room for the new one: the idle connection unused the longest goes.
      Pooled p = std::move(idle_.front());
      idle_.pop_front();
      --open_;
      ++closed_count_;
      lock.unlock();
      p.conn.reset();
      lock.lock();
    }
    while (!fresh && !idle_.empty()) {
      Pooled p = std::move(idle_.back());
      idle_.pop_back();
      const bool aged = Expired(p, Now());
      if (!aged && p.conn && p.conn->is_open()) {
        lock.unlock();
        if (!LooksClosed(*p.conn)) {
          lock.lock();
          ++checkouts_;
          return Conn(this, std::move(p));
        }
        lock.lock();
        ++found_dead_;
      }
      --open_;
      ++closed_count_;
      lock.unlock();
      p.conn.reset();  // closes outside the lock
      lock.lock();
    }
    if (opts_.max_open <= 0 || open_ < opts_.max_open) {
      // While the database is away one caller at a time tries again, at most
      // every retry_interval; the others are told at once.
      if (down_ && (trying_ || Now() < next_try_)) throw Unavailable(down_reason_);
      const bool probe = down_;
      if (probe) trying_ = true;
      ++open_;
      ++opened_;
      ++checkouts_;
      lock.unlock();
      try {
        Pooled p = OpenOne();
        lock.lock();
        if (probe) trying_ = false;
        NoteOpened(Now());
        lock.unlock();
        return Conn(this, std::move(p));
      } catch (const std::exception& e) {
        lock.lock();
        if (probe) trying_ = false;
        --open_;
        NoteRefused(e, Now());
        cv_.notify_one();
        throw;
      }
    }
    if (!counted_wait) {
      ++waited_;
      counted_wait = true;
    }
    cv_.wait(lock);
  }
}

void DB::Release(Pooled p, bool healthy) {
  std::unique_lock lock(mu_);
  const auto now = Now();
  if (!closed_ && healthy && !Expired(p, now)) {
    // Kept even beyond max_idle: a busy server needs it again at once; the
    // trimmer closes the surplus once it stays unused.
    p.last_used = now;
    idle_.push_back(std::move(p));
  } else {
    --open_;
    ++closed_count_;
    lock.unlock();
    p.conn.reset();
    lock.lock();
  }
  cv_.notify_one();
}

int DB::TrimIdle() {
  std::deque<Pooled> drop;
  {
    std::lock_guard lock(mu_);
    const auto now = Now();
    const std::size_t keep = static_cast<std::size_t>(std::max(0, opts_.max_idle));
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (Expired(*it, now)) {
        drop.push_back(std::move(*it));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
    // The front holds the connections unused the longest.
    while (idle_.size() > keep && now - idle_.front().last_used >= opts_.idle_timeout) {
      drop.push_back(std::move(idle_.front()));
      idle_.pop_front();
    }
    open_ -= static_cast<int>(drop.size());
    closed_count_ += drop.size();
  }
  const int n = static_cast<int>(drop.size());
  drop.clear();  // closes outside the lock
  if (n > 0) cv_.notify_all();
  return n;
}

void DB::TrimLoop() {
  std::unique_lock lock(trim_mu_);
  while (!trim_stop_) {
    trim_cv_.wait_for(lock, opts_.trim_interval, [this] { return trim_stop_; });
    if (trim_stop_) break;
    lock.unlock();
    TrimIdle();
    lock.lock();
  }
}

void DB::Ping() {
  auto c = Acquire();
  pqxx::nontransaction n(*c);
  n.exec("SELECT 1");
}

void DB::Warm() {
  std::vector<Conn> opened;
  std::mutex mu;
  std::vector<std::thread> threads;
  const int want = opts_.max_idle - OpenCount();
  for (int i = 0; i < want; ++i) {
    threads.emplace_back([&] {
      try {
        auto c = Acquire();
        std::lock_guard g(mu);
        opened.push_back(std::move(c));
      } catch (const std::exception&) {
      }
    });
  }
  for (auto& t : threads) t.join();
}  // every connection goes back to the idle list here

void DB::CloseAll() {
  std::deque<Pooled> drop;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    drop.swap(idle_);
    open_ -= static_cast<int>(drop.size());
    closed_count_ += drop.size();
  }
  cv_.notify_all();
  drop.clear();
}

int DB::OpenCount() const {
  std::lock_guard lock(mu_);
  return open_;
}

PoolStats DB::Stats() const {
  std::lock_guard lock(mu_);
  PoolStats s;
  s.open = open_;
  s.idle = static_cast<int>(idle_.size());
  s.opened = opened_;
  s.closed = closed_count_;
  s.waited = waited_;
  s.checkouts = checkouts_;
  s.found_dead = found_dead_;
  s.retried = retried_;
  s.available = !down_;
  return s;
}

std::string StatementName(std::string_view sql) {
  // FNV-1a over the text; the length is part of the name as well.
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char ch : sql) {
    h ^= ch;
    h *= 1099511628211ULL;
  }
  char buf[48];
  std::snprintf(buf, sizeof(buf), "zv_%016llx_%zu", static_cast<unsigned long long>(h), sql.size());
  return buf;
}

std::string ConnInfo(const config::DBConfig& cfg) {
  std::string info = "host=" + Quote(cfg.Host) + " port=" + Quote(cfg.Port) + " user=" + Quote(cfg.User) +
                     " dbname=" + Quote(cfg.Name) + " sslmode=" + Quote(cfg.SSLMode.empty() ? "disable" : cfg.SSLMode);
  if (!cfg.Pass.empty()) info += " password=" + Quote(cfg.Pass);
  // libpq does not take TimeZone= in the connection text; pass it as a session option.
  std::string zone = config::EffectiveTimezone(cfg.Timezone);
  if (!zone.empty()) info += " options=" + Quote("-c TimeZone=" + zone);
  info += " connect_timeout=" + Quote("10");
  return info;
}

DBPtr Connect(const config::DBConfig& cfg) {
  PoolOptions opts;
  opts.conninfo = ConnInfo(cfg);
  opts.max_open = cfg.MaxOpenConns;
  opts.max_idle = cfg.MaxIdleConns;
  opts.max_lifetime = cfg.ConnMaxLifetime;
  // The operator's console hears of an outage once, with its reason, and once
  // of its end; the requests in between answer a sentence and log nothing. A
  // database missing at start-up is reported by the start-up itself.
  auto serving = std::make_shared<std::atomic<bool>>(false);
  opts.on_availability = [serving](bool available, const std::string& detail) {
    if (!serving->load()) return;
    if (available) {
      logger::PrintInfo("Database terhubung kembali (tidak tersedia selama " + detail + ")");
    } else {
      logger::PrintWarning("Database tidak dapat dihubungi: " + detail +
                           ". Ujian tetap berjalan; jawaban siswa disimpan ke database setelah terhubung kembali.");
    }
  };
  auto db = std::make_shared<DB>(opts);
  try {
    auto c = db->Acquire();
    try {
      pqxx::nontransaction n(*c);
      n.exec("SELECT 1");
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("failed to ping database: ") + e.what());
    }
  } catch (const pqxx::broken_connection& e) {
    std::string why = e.what();
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    throw std::runtime_error("failed to connect to database: " + why);
  }
  serving->store(true);
  std::lock_guard lock(g_handle_mu);
  g_handle = db;
  return db;
}

std::string Close() {
  DBPtr db;
  {
    std::lock_guard lock(g_handle_mu);
    db = g_handle;
    g_handle.reset();
  }
  if (!db) return "";
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  std::thread([db, done] {
    db->CloseAll();
    done->set_value();
  }).detach();
  if (fut.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) return "database close timed out";
  return "";
}

}  // namespace database
