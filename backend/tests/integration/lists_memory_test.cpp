// The lists that grow with the data (a bank's questions and passages, a
// schedule's results) are answered in pieces: the answer is the whole list,
// in the order and shape of a short one, while the server's resident memory
// grows by a bounded amount however long the list, also while clients that
// read nothing hold their answers open.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <thread>

#include "internal/handler/common/list_stream.h"
#include "tests/integration/bank_fixture.h"

namespace {

using namespace banktest;
using namespace std::chrono_literals;

// What the server may grow by while it answers (the lists below are 100 MB
// and more of text; built whole, one answer grew by several times that).
constexpr long kBoundKiB = 48 * 1024;

class ListsMemoryTest : public BankTest {
 protected:
  static void SetUpTestSuite() { StartBankServer(); }
  static void TearDownTestSuite() { StopServer(); }

  static long StatusKiB(const char* key) {
    std::ifstream in("/proc/" + std::to_string(server_->pid()) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    }
    return 0;
  }
  // The growth of the server's peak resident memory while f runs, in KiB.
  static long PeakGrowthKiB(const std::function<void()>& f) {
    { std::ofstream("/proc/" + std::to_string(server_->pid()) + "/clear_refs") << "5"; }
    const long before = StatusKiB("VmRSS:");
    f();
    return StatusKiB("VmHWM:") - before;
  }
  // A GET from a client that reads nothing of the answer.
  static int StalledGet(const std::string& path, const std::string& token) {
    const int fd = testsupport::ConnectLoopback(server_->port());
    const std::string req =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    EXPECT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    return fd;
  }
  // A bank of 40 questions of 1.5 MB each (60 MB): every page holds one.
  static std::uint64_t ThickBank(const std::string& code) {
    const std::uint64_t bank = CreateBank(code);
    Query("INSERT INTO questions (bank_id, type, content, answer_key, difficulty_level) SELECT " + S(bank) +
          ", 'essay', '<p>' || i || repeat('x', 1500000) || '</p>', '[]', 'sedang' FROM generate_series(1, 40) i");
    return bank;
  }
  // Waits (up to `wait`) until the server's resident memory is at most
  // `limit` KiB; returns the last reading.
  static long ResidentWithin(long limit, std::chrono::seconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    long now = StatusKiB("VmRSS:");
    while (now > limit && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(200ms);
      now = StatusKiB("VmRSS:");
    }
    return now;
  }
};

// Reads a list answer without building it: the number of elements of "data",
// the keys of the first in order, and each element's `id` (or `session_id`).
struct ListSummary {
  std::string head;  // the text before the first element
  std::size_t count = 0;
  std::vector<std::string> first_keys;
  std::vector<std::uint64_t> ids;
  std::size_t nested = 0;  // objects inside the elements (options)
};

ListSummary Summarise(const std::string& body, const std::string& id_key) {
  ListSummary s;
  s.head = body.substr(0, body.find("[{") + 1);
  bool in_first = false, take_id = false;
  auto cb = [&](int depth, ojson::parse_event_t event, ojson& parsed) {
    using E = ojson::parse_event_t;
    if (event == E::object_start && depth == 2) in_first = s.count == 0;
    if (event == E::object_start && depth == 4) ++s.nested;
    if (event == E::key && depth == 3) {
      const std::string key = parsed.get<std::string>();
      if (in_first) s.first_keys.push_back(key);
      take_id = key == id_key;
    }
    if (event == E::value && depth == 3 && take_id) {
      s.ids.push_back(parsed.get<std::uint64_t>());
      take_id = false;
    }
    if (event == E::object_end && depth == 2) {
      ++s.count;
      in_first = false;
      return false;  // dropped: the summary holds no element
    }
    return true;
  };
  (void)ojson::parse(body, cb);
  return s;
}

TEST_F(ListsMemoryTest, ALargeBanksQuestionsAndPassagesAreReadWithBoundedGrowth) {
  const std::uint64_t bank = CreateBank("BESAR");
  // A short list answered whole, for the shape of an element.
  const std::uint64_t small = CreateBank("KECIL");
  CreateQuestion(small, {{"type", "pg"}, {"content", "Satu"}, {"options", {{{"text", "A"}}, {{"text", "B"}}}}});
  auto short_list = Admin().Get("/api/admin/banks/" + S(small) + "/questions");
  ASSERT_EQ(short_list.status, 200) << short_list.body;
  const ListSummary shape = Summarise(short_list.body, "id");

  // 25,000 questions of 4 KB with two options each, and 200 passages of
  // 500 KB: 100 MB of questions and 100 MB of passages.
  Query("INSERT INTO questions (bank_id, type, content, answer_key, difficulty_level) SELECT " + S(bank) +
        ", 'multiple_choice', '<p>' || i || repeat('x', 4000) || '</p>', '[]', 'sedang' "
        "FROM generate_series(1, 25000) i");
  Query(
      "INSERT INTO question_options (question_id, option_text, is_correct) SELECT q.id, o || q.id, o = 'A' "
      "FROM questions q, (VALUES ('A'), ('B')) v(o) WHERE q.bank_id = " +
      S(bank) + " ORDER BY q.id, o");
  Query("INSERT INTO question_passages (bank_id, title, content) SELECT " + S(bank) +
        ", 'Bacaan ' || i, repeat('y', 500000) FROM generate_series(1, 200) i");
  const std::vector<std::uint64_t> question_ids = [&] {
    std::vector<std::uint64_t> out;
    for (const auto& r : Query("SELECT id FROM questions WHERE bank_id = " + S(bank) + " ORDER BY id"))
      out.push_back(r[0].as<std::uint64_t>());
    return out;
  }();

  struct Case {
    const char* what;
    std::string path;
    std::size_t count;
    std::size_t min_bytes;
  };
  const std::vector<Case> cases = {
      {"questions", "/api/admin/banks/" + S(bank) + "/questions", 25000, 100'000'000},
      {"passages", "/api/admin/banks/" + S(bank) + "/passages", 200, 100'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::HttpResponse res;
    const long growth = PeakGrowthKiB([&] { res = Admin().Get(c.path); });
    ASSERT_EQ(res.status, 200);
    EXPECT_GE(res.body.size(), c.min_bytes);
    EXPECT_LE(growth, kBoundKiB) << growth / 1024 << " MiB";
    RecordProperty(std::string(c.what) + "_growth_kib", static_cast<int>(growth));
    EXPECT_EQ(res.headers["content-type"], "application/json; charset=utf-8");
    const ListSummary got = Summarise(res.body, "id");
    EXPECT_EQ(got.count, c.count);
    EXPECT_EQ(res.body.substr(res.body.size() - 2), "]}");
    if (std::string(c.what) == "questions") {
      EXPECT_EQ(got.head, shape.head);
      EXPECT_EQ(got.first_keys, shape.first_keys);
      EXPECT_EQ(got.ids, question_ids);
      EXPECT_EQ(got.nested, 2 * c.count);
    } else {
      EXPECT_EQ(got.head, R"({"status":"success","message":"Passages fetched","data":[)");
      EXPECT_EQ(got.first_keys,
                (std::vector<std::string>{"id", "bank_id", "title", "content", "created_at", "updated_at"}));
    }
  }

  // The bank's detail carries both lists, each question with its passage.
  Query("UPDATE questions SET passage_id = (SELECT min(id) FROM question_passages WHERE bank_id = " + S(bank) +
        ") WHERE bank_id = " + S(bank) + " AND id % 1000 = 0");
  const std::string embedded =
      One("SELECT count(*) FROM questions WHERE passage_id IS NOT NULL AND bank_id = " + S(bank));
  auto short_detail = Admin().Get("/api/admin/banks/" + S(small));
  ASSERT_EQ(short_detail.status, 200);
  testsupport::HttpResponse detail;
  const long detail_growth = PeakGrowthKiB([&] { detail = Admin().Get("/api/admin/banks/" + S(bank)); });
  ASSERT_EQ(detail.status, 200);
  EXPECT_LE(detail_growth, kBoundKiB) << detail_growth / 1024 << " MiB";
  {
    // The keys of data in order, and the elements of its two lists.
    std::vector<std::string> keys, short_keys;
    std::map<std::string, std::size_t> elements;
    std::size_t with_passage = 0;
    auto summarise = [&](const std::string& body, std::vector<std::string>& into) {
      std::string list;
      (void)ojson::parse(body, [&](int depth, ojson::parse_event_t event, ojson& parsed) {
        using E = ojson::parse_event_t;
        if (event == E::key && depth == 2) into.push_back(list = parsed.get<std::string>());
        if (event == E::key && depth == 4 && parsed.get<std::string>() == "passage") ++with_passage;
        if (event == E::object_end && depth == 3 && (list == "questions" || list == "question_passages")) {
          ++elements[list];
          return false;
        }
        return true;
      });
    };
    summarise(short_detail.body, short_keys);
    elements.clear();
    with_passage = 0;
    summarise(detail.body, keys);
    // The short bank has questions and no passages.
    short_keys.insert(std::find(short_keys.begin(), short_keys.end(), "questions") + 1, "question_passages");
    EXPECT_EQ(keys, short_keys);
    EXPECT_EQ(elements["questions"], 25000u);
    EXPECT_EQ(elements["question_passages"], 200u);
    EXPECT_EQ(std::to_string(with_passage), embedded);
  }

  // Four clients ask for the question list and read nothing: each answer
  // holds a page or two, not the list.
  const long growth = PeakGrowthKiB([&] {
    std::vector<int> stalled;
    for (int i = 0; i < 4; ++i) stalled.push_back(StalledGet(cases[0].path, admin_token_));
    // Time for the answers to fill what the sockets take and stop.
    std::this_thread::sleep_for(2s);
    for (int fd : stalled) ::close(fd);
  });
  EXPECT_LE(growth, kBoundKiB) << growth / 1024 << " MiB";
  // The server goes on answering.
  auto again = Admin().Get("/api/admin/banks/" + S(small) + "/questions");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, short_list.body);
}

TEST_F(ListsMemoryTest, ALargeScheduleHasItsResultsInRankOrderWithBoundedGrowth) {
  const std::uint64_t schedule = MakeSchedule();
  Query(
      "INSERT INTO students (student_id, name, password_hash, password_plain, room_name, session_name) "
      "SELECT 'R' || i, 'Siswa ' || i, '', 'pw', '', '' FROM generate_series(1, 50) i");
  // 150,000 sessions with many ties of score and finish time, a third
  // unfinished: the pages must join in exactly the rank order.
  Query("INSERT INTO exam_sessions (schedule_id, student_id, status, total_score, finished_at) SELECT " + S(schedule) +
        ", (SELECT id FROM students WHERE student_id = 'R' || (1 + i % 50)), 'finished', (i % 7) * 12.5, "
        "CASE WHEN i % 3 = 0 THEN NULL ELSE timestamptz '2026-01-05 08:00:00+07' + (i % 11) * interval '1.5 s' END "
        "FROM generate_series(1, 150000) i");
  std::vector<std::uint64_t> ranked;
  for (const auto& r : Query("SELECT id FROM exam_sessions WHERE schedule_id = " + S(schedule) +
                             " ORDER BY total_score DESC, finished_at ASC NULLS LAST, id"))
    ranked.push_back(r[0].as<std::uint64_t>());

  testsupport::HttpResponse res;
  const long growth = PeakGrowthKiB([&] { res = Admin().Get("/api/admin/analytics/results/" + S(schedule)); });
  ASSERT_EQ(res.status, 200);
  EXPECT_LE(growth, kBoundKiB) << growth / 1024 << " MiB";
  const ListSummary got = Summarise(res.body, "session_id");
  EXPECT_EQ(got.head, R"({"status":"success","message":"Results fetched","data":[)");
  EXPECT_EQ(got.first_keys, (std::vector<std::string>{"session_id", "student_name", "student_code", "group_name",
                                                      "room", "total_score", "status", "rank"}));
  EXPECT_EQ(got.count, ranked.size());
  EXPECT_EQ(got.ids, ranked);
}

// One account's streams that nobody reads: a few at once, each holding about
// a page; the next is refused before anything is read, the account's other
// requests and other accounts go on, and the memory comes back once the
// clients have gone.
TEST_F(ListsMemoryTest, UnreadStreamsOfOneAccountAreFewAndTheirMemoryComesBack) {
  const std::uint64_t bank = ThickBank("TEBAL");
  const std::string path = "/api/admin/banks/" + S(bank) + "/questions";
  const std::string teacher = Token(owner_, "guru");
  const long before = StatusKiB("VmRSS:");
  std::vector<int> held;
  std::map<int, int> statuses;
  testsupport::Answer refused;
  const long growth = PeakGrowthKiB([&] {
    for (int i = 0; i < 30; ++i) {
      const int fd = StalledGet(path, teacher);
      testsupport::Answer a = testsupport::ReadAnswer(fd);
      ++statuses[a.status];
      if (a.status == 200) {
        held.push_back(fd);
        continue;
      }
      refused = std::move(a);
      ::close(fd);
    }
    std::this_thread::sleep_for(1s);  // the held answers fill what the sockets take
  });
  EXPECT_EQ(statuses[200], static_cast<int>(handler::kStreamsPerAccount));
  EXPECT_EQ(statuses[429], 30 - static_cast<int>(handler::kStreamsPerAccount));
  // Told the time until a stream may have stalled long enough to give way.
  EXPECT_NE(refused.head.find("Retry-After: "), std::string::npos) << refused.head;
  EXPECT_EQ(json::parse(refused.body), (json{{"status", "fail"}, {"message", handler::kTooManyStreams}}));
  // Each held stream costs a few copies of a page (here one question of
  // 1.5 MB: the row, its JSON, the chunk waiting in the socket), not the
  // list: before, each grew the server by tens of megabytes.
  EXPECT_LE(growth, static_cast<long>(handler::kStreamsPerAccount) * 12 * 1024) << growth / 1024 << " MiB";
  RecordProperty("unread_streams_growth_kib", static_cast<int>(growth));
  // The account's short answers, and another account's long one, go on.
  EXPECT_EQ(Client(teacher).Get("/api/admin/banks/" + S(bank) + "/passages").status, 200);
  auto other = Admin().Get(path);
  ASSERT_EQ(other.status, 200);
  EXPECT_GT(other.body.size(), 60'000'000u);
  EXPECT_EQ(Summarise(other.body, "id").count, 40u);

  // The clients go: their places free at once, and the memory comes back.
  for (int fd : held) ::close(fd);
  bool reopened = false;
  for (int i = 0; i < 50 && !reopened; ++i) {
    const int fd = StalledGet(path, teacher);
    reopened = testsupport::ReadAnswer(fd).status == 200;
    ::close(fd);
    if (!reopened) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(reopened);
  const long after = ResidentWithin(before + 16 * 1024, 30s);
  EXPECT_LE(after, before + 16 * 1024) << (after - before) / 1024 << " MiB kept";
}

// An account whose long lists all wait on clients that take nothing (a tab
// on a dropped link): the next list is told the real wait, and after it the
// new list takes the place of a stalled one, whose answer is cut.
TEST_F(ListsMemoryTest, AStalledStreamGivesItsPlaceToTheAccountsNextList) {
  const std::uint64_t bank = ThickBank("MACET");
  const std::string path = "/api/admin/banks/" + S(bank) + "/questions";
  const std::string teacher = Token(owner_, "guru");
  std::vector<int> held;
  for (std::size_t i = 0; i < handler::kStreamsPerAccount; ++i) {
    held.push_back(StalledGet(path, teacher));
    ASSERT_EQ(testsupport::ReadAnswer(held.back()).status, 200);
  }
  std::this_thread::sleep_for(2s);  // the streams fill what the sockets take, then wait
  int fd = StalledGet(path, teacher);
  const testsupport::Answer refused = testsupport::ReadAnswer(fd);
  ::close(fd);
  ASSERT_EQ(refused.status, 429) << refused.head;
  const auto at = refused.head.find("Retry-After: ");
  ASSERT_NE(at, std::string::npos) << refused.head;
  const int wait = std::stoi(refused.head.substr(at + 13));
  EXPECT_GE(wait, 1);
  EXPECT_LE(wait, 4) << "the wait left, not a fixed five seconds";
  std::this_thread::sleep_for(std::chrono::seconds(wait) + 200ms);
  fd = StalledGet(path, teacher);
  const testsupport::Answer taken = testsupport::ReadAnswer(fd);
  EXPECT_EQ(taken.status, 200) << taken.head;
  ::close(fd);
  // One of the stalled answers was cut: its connection ends.
  int ended = 0;
  for (int h : held) {
    bool closed = false;
    testsupport::DrainUntilClosed(h, 3s, closed);
    ended += closed ? 1 : 0;
    ::close(h);
  }
  EXPECT_GE(ended, 1);
}

// A list whose reading fails after its stream opened: the connection is cut
// without the stream's last chunk, so no client takes the part for a whole
// (shorter) answer.
TEST_F(ListsMemoryTest, AFailureMidStreamCutsTheConnectionWithoutTheLastChunk) {
  const std::uint64_t bank = ThickBank("PUTUS");
  const int fd = StalledGet("/api/admin/banks/" + S(bank) + "/questions", admin_token_);
  const testsupport::Answer head = testsupport::ReadAnswer(fd);
  ASSERT_EQ(head.status, 200);
  EXPECT_NE(head.head.find("chunked"), std::string::npos) << head.head;
  // The next page's read fails: the options table is away meanwhile.
  Query("ALTER TABLE question_options RENAME TO question_options_away");
  std::string tail;
  bool closed = false;
  {
    std::vector<char> buf(1 << 16);
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) {
        closed = true;
        break;
      }
      tail.append(buf.data(), static_cast<std::size_t>(n));
      if (tail.size() > 64) tail.erase(0, tail.size() - 64);
    }
  }
  Query("ALTER TABLE question_options_away RENAME TO question_options");
  ::close(fd);
  EXPECT_TRUE(closed);
  ASSERT_GE(tail.size(), 7u);
  EXPECT_NE(tail.substr(tail.size() - 7), "\r\n0\r\n\r\n");
  // The server goes on answering the same list whole.
  auto again = Admin().Get("/api/admin/banks/" + S(bank) + "/questions");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(Summarise(again.body, "id").count, 40u);
}

}  // namespace
