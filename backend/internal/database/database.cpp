#include "internal/database/database.h"

#include <future>
#include <stdexcept>
#include <thread>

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

}  // namespace

DB::DB(PoolOptions opts) : opts_(std::move(opts)) {}

DB::~DB() { CloseAll(); }

DB::Conn::~Conn() {
  if (!db_ || !p_.conn) return;
  bool healthy = p_.conn->is_open();
  db_->Release(std::move(p_), healthy);
}

DB::Pooled DB::OpenOne() {
  Pooled p;
  p.conn = std::make_unique<pqxx::connection>(opts_.conninfo);
  p.created = std::chrono::steady_clock::now();
  return p;
}

DB::Conn DB::Acquire() {
  std::unique_lock lock(mu_);
  while (true) {
    if (closed_) throw std::runtime_error("sql: database is closed");
    while (!idle_.empty()) {
      Pooled p = std::move(idle_.front());
      idle_.pop_front();
      bool expired =
          opts_.max_lifetime.count() > 0 && std::chrono::steady_clock::now() - p.created >= opts_.max_lifetime;
      if (!expired && p.conn && p.conn->is_open()) return Conn(this, std::move(p));
      --open_;
      lock.unlock();
      p.conn.reset();  // closes outside the lock
      lock.lock();
    }
    if (opts_.max_open <= 0 || open_ < opts_.max_open) {
      ++open_;
      lock.unlock();
      try {
        return Conn(this, OpenOne());
      } catch (...) {
        lock.lock();
        --open_;
        cv_.notify_one();
        throw;
      }
    }
    cv_.wait(lock);
  }
}

void DB::Release(Pooled p, bool healthy) {
  std::unique_lock lock(mu_);
  bool expired = opts_.max_lifetime.count() > 0 && std::chrono::steady_clock::now() - p.created >= opts_.max_lifetime;
  int max_idle = opts_.max_idle;
  if (opts_.max_open > 0 && max_idle > opts_.max_open) max_idle = opts_.max_open;
  if (!closed_ && healthy && !expired && max_idle > 0 && static_cast<int>(idle_.size()) < max_idle) {
    idle_.push_back(std::move(p));
  } else {
    --open_;
    lock.unlock();
    p.conn.reset();
    lock.lock();
  }
  cv_.notify_one();
}

void DB::Ping() {
  auto c = Acquire();
  pqxx::nontransaction n(*c);
  n.exec("SELECT 1");
}

void DB::CloseAll() {
  std::deque<Pooled> drop;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    drop.swap(idle_);
    open_ -= static_cast<int>(drop.size());
  }
  cv_.notify_all();
  drop.clear();
}

int DB::OpenCount() const {
  std::lock_guard lock(mu_);
  return open_;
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
