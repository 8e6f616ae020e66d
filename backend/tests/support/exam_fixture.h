#pragma once
// Rows of the exam area written straight into a test database: classes,
// students, subjects, banks (standard and mixed), passages, questions with
// options, schedules with their bank and class links, participants, exam
// sessions and settings. Ids come from the tables' sequences.
//
//   testsupport::ExamFixture fx(*db_);
//   auto cls = fx.Group("X-1");
//   auto st = fx.Student("S001", cls);
//   auto bank = fx.Bank(R"({"multiple_choice":{"count":2}})");
//   fx.Question(bank, "multiple_choice", "2+2?", {{"4", "", true}, {"5"}});
//   testsupport::ScheduleSpec spec;
//   spec.banks = {bank};
//   spec.groups = {cls};
//   auto sch = fx.Schedule(spec);

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/pg.h"
#include "tests/support/server.h"

// Options are written {"text"} or {"text", "pair", true}; the members left out
// keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace testsupport {

struct OptionSpec {
  std::string text;
  std::string pair_text;
  bool is_correct = false;
  double score = 0;
};

struct ScheduleSpec {
  std::string title = "Ujian";
  // SQL expressions of the window (relative to the database's clock).
  std::string start = "now() - interval '10 minutes'";
  std::string end = "now() + interval '2 hours'";
  int duration_minutes = 90;
  bool is_active = true;
  bool is_archived = false;
  bool random_questions = false;
  bool random_options = false;
  bool show_result = true;
  bool show_explanation = false;
  bool use_token = false;
  bool strict_end_time = false;
  bool require_logout_code = false;
  int max_attempts = 1;
  double passing_grade = 75;
  std::string type_order = "[]";
  std::string target_type = "group";
  std::string target_religion;
  std::optional<std::uint64_t> event_id;
  std::vector<std::uint64_t> banks;   // linked in this order
  std::vector<std::uint64_t> groups;  // class links
};

class ExamFixture {
 public:
  // server: the running server, told to read its settings again after
  // Setting() and Token().
  explicit ExamFixture(TestDatabase& db, ServerProcess* server = nullptr) : db_(db), server_(server) {}

  // Runs SQL and returns the first column of the first row as a number (0 without).
  std::uint64_t Id(const std::string& sql);
  void Exec(const std::string& sql);

  // A class on a level of its own.
  std::uint64_t Group(const std::string& name);
  // A student with login code `code` (password "rahasia"), in the class when given.
  std::uint64_t Student(const std::string& code, std::optional<std::uint64_t> group, const std::string& religion = "",
                        const std::string& name = "");
  std::uint64_t Subject(const std::string& code, const std::string& name);
  std::uint64_t Event(const std::string& name);
  // The staff user that owns the banks (the seeded administrator).
  std::uint64_t Owner();
  // A bank; `config` is its question_config JSON; bank_type "mix" for a mixed bank.
  std::uint64_t Bank(const std::string& config = "{}", const std::string& bank_type = "standard",
                     std::optional<std::uint64_t> subject = std::nullopt);
  std::uint64_t Passage(std::uint64_t bank, const std::string& title, const std::string& content);
  // A question with its options (in this order); keeps the bank's total_questions.
  std::uint64_t Question(std::uint64_t bank, const std::string& type, const std::string& content,
                         const std::vector<OptionSpec>& options = {}, std::uint64_t passage = 0,
                         const std::string& explanation = "", const std::string& answer_key = "[]");
  // n questions of one type, each with two options (the first correct).
  std::vector<std::uint64_t> Questions(std::uint64_t bank, const std::string& type, int n, std::uint64_t passage = 0);
  std::uint64_t Schedule(const ScheduleSpec& spec);
  void Participant(std::uint64_t schedule, std::uint64_t student);
  // An exam session; `columns` and `values` add further columns (SQL text).
  std::uint64_t Session(std::uint64_t schedule, std::uint64_t student, const std::string& status,
                        const std::string& columns = "", const std::string& values = "");
  // Writes (or creates) a settings row.
  void Setting(const std::string& key, const std::string& value);
  // The current exam token with an expiry `expires_in` from now (SQL interval).
  void Token(const std::string& token, const std::string& expires_in = "15 minutes");
  // Has the server read the settings again (after settings rows were changed
  // by hand); nothing without a server. Throws when it does not answer.
  void ReloadSettings();
  // The server to ask, after a test started a new one.
  void SetServer(ServerProcess* server) { server_ = server; }

  // A SQL text literal of any text.
  static std::string Quote(const std::string& text);

 private:
  TestDatabase& db_;
  ServerProcess* server_;
  int serial_ = 0;
};

}  // namespace testsupport
