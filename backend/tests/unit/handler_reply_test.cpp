// handler::Serve: each service failure answers with the route's status,
// envelope and prefix; anything else with the route's fallback.

#include <gtest/gtest.h>

#include <functional>
#include <pqxx/except>

#include "internal/handler/common/reply.h"
#include "internal/utils/response/response.h"

namespace {

using handler::Answers;
using handler::Envelope;

// The status together with the fields parsed out of the JSON body that Serve writes.
struct Got {
  int status;
  std::string envelope;
  std::string message;
  nlohmann::json data;
};

// Serve returns false here because fn always throws and a failure answer has been written; data
// becomes a null json when the body has no data field, so a test can check that it is absent.
Got Answer(const Answers& answers, const std::function<void()>& fn) {
  httpx::Context c;
  const bool finished = handler::Serve(c, answers, fn);
  EXPECT_FALSE(finished);
  auto body = nlohmann::json::parse(c.res.body);
  return Got{c.res.status, body.value("status", ""), body.value("message", ""),
             body.contains("data") ? body["data"] : nlohmann::json()};
}

// A thrower of exception type E with the given message, so each case can state the failure kind
// and its text in one expression.
template <class E>
std::function<void()> Throw(const std::string& message) {
  return [message] { throw E(message); };
}

// Each Answers value sets a status, prefix and envelope for each failure kind, and later calls
// override earlier ones: All(400).NotFound(404) answers NotFound with 404 and every other kind
// with 400. A setter covers only its own kind, so BadRequest(422) leaves Refused at its default
// 400. OtherText replaces the message only for exceptions that are not service kinds.
TEST(HandlerServe, EachKindAnswersAsTheRouteSays) {
  struct Case {
    const char* name;
    Answers answers;
    std::function<void()> fn;
    int status;
    const char* envelope;
    const char* message;
  };
  const std::vector<Case> cases = {
      // Defaults.
      {"not found", Answers(), Throw<service::NotFound>("Siswa tidak ditemukan"), 404, "error",
       "Siswa tidak ditemukan"},
      {"bad request", Answers(), Throw<service::BadRequest>("Kelas tidak valid"), 400, "error", "Kelas tidak valid"},
      {"refused", Answers(), Throw<service::Refused>("Tidak boleh"), 400, "error", "Tidak boleh"},
      {"forbidden", Answers(), Throw<service::Forbidden>("Access denied"), 403, "fail", "Access denied"},
      {"in use", Answers(), Throw<service::InUse>("Masih dipakai"), 400, "error", "Masih dipakai"},
      {"unprocessable", Answers(), Throw<service::Unprocessable>("Bobot tidak valid"), 422, "fail",
       "Bobot tidak valid"},
      {"other", Answers(), Throw<std::runtime_error>("disk full"), 500, "error", "disk full"},
      // A route's own choices.
      {"not found as 400 fail", Answers().NotFound(400, "", Envelope::Fail), Throw<service::NotFound>("ID salah"), 400,
       "fail", "ID salah"},
      {"other with prefix", Answers().Other(500, "Gagal menghapus siswa: "), Throw<std::runtime_error>("disk full"),
       500, "error", "Gagal menghapus siswa: disk full"},
      {"in use with prefix", Answers().InUse(409, "Gagal: ", Envelope::Fail), Throw<service::InUse>("dipakai"), 409,
       "fail", "Gagal: dipakai"},
      {"all alike covers service kinds", Answers().All(400), Throw<service::Forbidden>("Tidak"), 400, "error", "Tidak"},
      {"all alike covers the rest", Answers().All(400), Throw<std::logic_error>("x"), 400, "error", "x"},
      {"a later choice wins", Answers().All(400).NotFound(404), Throw<service::NotFound>("hilang"), 404, "error",
       "hilang"},
      {"bad request does not change refused", Answers().BadRequest(422), Throw<service::Refused>("r"), 400, "error",
       "r"},
      // Fixed sentences.
      {"other text", Answers().OtherText(500, "Gagal mengambil data siswa"), Throw<std::runtime_error>("timeout"), 500,
       "error", "Gagal mengambil data siswa"},
      {"other text leaves service kinds", Answers().OtherText(500, "Gagal"), Throw<service::NotFound>("hilang"), 404,
       "error", "hilang"},
      {"all text", Answers().AllText(404, "Siswa tidak ditemukan", Envelope::Fail), Throw<service::BadRequest>("x"),
       404, "fail", "Siswa tidak ditemukan"},
  };
  // Status, envelope and message are all checked for each case, so a kind that is answered with
  // the right code but the wrong envelope still fails.
  for (const auto& c : cases) {
    const Got got = Answer(c.answers, c.fn);
    EXPECT_EQ(got.status, c.status) << c.name;
    EXPECT_EQ(got.envelope, c.envelope) << c.name;
    EXPECT_EQ(got.message, c.message) << c.name;
  }
}

// Unprocessable carries data, which reaches the body only under the fail envelope; when the route
// asks for the error envelope, the data is dropped.
TEST(HandlerServe, DataTravelsWithAFailEnvelopeOnly) {
  auto fn = [] { throw service::Unprocessable("Soal tidak cukup", nlohmann::ordered_json{{"available", 3}}); };
  Got fail = Answer(Answers(), fn);
  EXPECT_EQ(fail.status, 422);
  EXPECT_EQ(fail.data, (nlohmann::json{{"available", 3}}));

  Got error = Answer(Answers().Unprocessable(422, "", Envelope::Error), fn);
  EXPECT_TRUE(error.data.is_null());
}

// The raw foreign key violation text is replaced by a readable sentence, and the route's "Gagal
// menghapus kelas: " prefix does not appear in the expected message.
TEST(HandlerServe, DatabaseTextsAreHumanised) {
  Got got = Answer(Answers().Other(500, "Gagal menghapus kelas: "), [] {
    throw std::runtime_error(
        "ERROR: update or delete on table \"levels\" violates foreign key constraint \"fk_levels_groups\" on table "
        "\"groups\" (SQLSTATE 23503)");
  });
  EXPECT_EQ(got.message, "Tingkat/Jenjang ini tidak dapat dihapus karena masih digunakan oleh Kelas/Rombel.");
}

// The database being away answers 503 with the one sentence whatever the
// route gives other failures (a login's 401 included).
TEST(HandlerServe, ADatabaseThatIsAwayIs503WhateverTheRoute) {
  // The three Answers values set a default, a 401 fail for every kind, and a fixed 404 text; a
  // broken connection gives the same 503 and sentence under each, so it comes before any of the
  // route's own choices.
  for (const Answers& answers :
       {Answers(), Answers().All(401, "", Envelope::Fail), Answers().AllText(404, "Hasil ujian tidak ditemukan")}) {
    Got got = Answer(answers, [] { throw pqxx::broken_connection("connection to server at \"db\", port 5432"); });
    EXPECT_EQ(got.status, 503);
    EXPECT_EQ(got.envelope, "error");
    EXPECT_EQ(got.message, response::kDatabaseUnavailable);
  }
}

// A normal run returns true and leaves the response unwritten, so the caller is left to write the
// success reply itself.
TEST(HandlerServe, NormalRunWritesNothingAndSaysSo) {
  httpx::Context c;
  EXPECT_TRUE(handler::Serve(c, Answers(), [] {}));
  EXPECT_FALSE(c.res.written);
}

}  // namespace
