#pragma once
// Fixtures of the AI tests: the fake language-model provider on loopback, the
// server pointed at it for all five providers, and the AI rows (models, keys,
// selections, policies) written straight into the test database. Builds on
// the analytics fixture for exam rows.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/service/ai/gateway_service.h"
#include "tests/integration/analytics_fixture.h"
#include "tests/support/fake_ai.h"
#include "tests/support/server.h"

namespace aitest {

using json = nlohmann::json;
using testsupport::FakeAiProvider;
using testsupport::FakeAiReply;
using testsupport::FakeAiRequest;

// One server-sent event of an answer body.
struct Event {
  std::string name;
  std::string data;
};

inline std::vector<Event> Events(const std::string& body) {
  std::vector<Event> out;
  Event cur;
  bool has = false;
  std::size_t pos = 0;
  while (pos < body.size()) {
    auto end = body.find('\n', pos);
    if (end == std::string::npos) end = body.size();
    const std::string line = body.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) {
      if (has) out.push_back(cur);
      cur = Event{};
      has = false;
    } else if (line.rfind("event:", 0) == 0) {
      cur.name = line.substr(6);
      has = true;
    } else if (line.rfind("data:", 0) == 0) {
      if (!cur.data.empty()) cur.data += "\n";
      cur.data += line.substr(5);
      has = true;
    }
  }
  if (has) out.push_back(cur);
  return out;
}

// The names of the events, in order ("message" events with their text).
inline std::vector<std::string> Trace(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.name == "message") {
      out.push_back("message " + json::parse(e.data).get<std::string>());
    } else {
      out.push_back(e.name);
    }
  }
  return out;
}

// A request whose answer is read only as far as the test wants, then dropped.
class RawRequest {
 public:
  RawRequest(int port, const std::string& path, const std::string& token, const std::string& body) {
    fd_ = testsupport::ConnectLoopback(port);
    const std::string req = "POST " + path + " HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token +
                            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body;
    ::send(fd_, req.data(), req.size(), MSG_NOSIGNAL);
  }
  ~RawRequest() { Close(); }
  // Reads until the text arrived; false when the time ran out or the answer ended.
  bool ReadUntil(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (received_.find(needle) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return received_.find(needle) != std::string::npos;
      received_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  const std::string& received() const { return received_; }

 private:
  int fd_ = -1;
  std::string received_;
};

class AiTest : public analyticstest::AnalyticsTest {
 protected:
  static void StartWith(std::map<std::string, std::string> extra = {}) {
    fake_ = new FakeAiProvider();
    db_ = new testsupport::TestDatabase();
    auto env = fake_->Env();
    for (auto& [k, v] : extra) env[k] = v;
    server_ = new testsupport::ServerProcess(examtest::ExamEnv(*db_, env));
    ASSERT_TRUE(server_->Start()) << server_->Stdout() << server_->Stderr();
    rows_ = new examtest::Rows(*db_, server_);
  }
  static void SetUpTestSuite() { StartWith(); }
  static void TearDownTestSuite() {
    AnalyticsTest::TearDownTestSuite();
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    db_->Exec(
        "DELETE FROM user_api_keys; DELETE FROM user_ai_settings; DELETE FROM ai_models; DELETE FROM app_settings "
        "WHERE key IN ('ai_share_to_teachers', 'ai_allow_teacher_custom_keys')");
    fake_->SetHandler(Answering("Jawaban model"));
    fake_->Reset();
  }

  // A handler answering every request with the text, in the given chunks when streamed.
  static FakeAiProvider::Handler Answering(std::string text, std::vector<std::string> chunks = {}) {
    return [text, chunks](const FakeAiRequest&) {
      FakeAiReply r;
      r.content = text;
      r.chunks = chunks;
      return r;
    };
  }

  static std::uint64_t Model(const std::string& provider, const std::string& code, bool active = true) {
    return examtest::Id(*db_, "INSERT INTO ai_models (provider, code, name, is_active) VALUES (" +
                                  examtest::Quote(provider) + ", " + examtest::Quote(code) + ", " +
                                  examtest::Quote("Model " + code) + ", " + (active ? "true" : "false") +
                                  ") RETURNING id");
  }
  // A stored key (in clear: a stored text that does not decrypt is used as it is).
  static void Key(std::uint64_t user, const std::string& provider, const std::string& key) {
    db_->Exec("INSERT INTO user_api_keys (user_id, provider, api_key) VALUES (" + std::to_string(user) + ", " +
              examtest::Quote(provider) + ", " + examtest::Quote(key) + ")");
  }
  static void Select(std::uint64_t user, const std::string& ids) {
    db_->Exec("INSERT INTO user_ai_settings (user_id, active_model_ids) VALUES (" + std::to_string(user) + ", " +
              examtest::Quote(ids) +
              ") ON CONFLICT (user_id) DO UPDATE SET active_model_ids = EXCLUDED.active_model_ids");
  }
  static void Policy(const std::string& key, const std::string& value) {
    db_->Exec("INSERT INTO app_settings (key, value, type, \"group\") VALUES (" + examtest::Quote(key) + ", " +
              examtest::Quote(value) + ", 'boolean', 'ai')");
  }
  // The models each logged request asked for, in order ("provider:model").
  static std::vector<std::string> Asked() {
    std::vector<std::string> out;
    for (const auto& r : fake_->Log()) out.push_back(r.provider + ":" + r.model);
    return out;
  }
  static std::string Token(const std::string& role, std::uint64_t id) { return testsupport::StaffToken(role, id); }

  static FakeAiProvider* fake_;
};

inline FakeAiProvider* AiTest::fake_ = nullptr;

}  // namespace aitest
