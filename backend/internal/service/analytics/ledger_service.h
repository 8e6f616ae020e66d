#pragma once
// The grade ledger: one row per student and one column per exam schedule,
// each cell the student's total score in that schedule, with the student's
// total, average and rank, and its printable workbook. Read-only; every read
// stands alone, so a ledger taken while sessions are scored may mix old and
// new totals.
//
// The results' reach applies (reach.h): a teacher's columns are the schedules
// he reaches, an operator limited to classes sees his classes' students only;
// a chosen schedule or class outside the reach is refused (service::Forbidden).
//
// Several attempts of one student at one schedule: the highest total of the
// finished ones counts, on the screen and in the workbook alike. A student
// whose attempt is under way has no score in that column yet (his stored
// total is not a score): the cell says he is taking the exam; one who never
// sat has none either. Neither counts as a remedial, and a student without
// any score has no rank (kLedgerRankRule).
//
// A student's overall status (LedgerStatusOf, on the screen and in the
// workbook alike): a score below a column's passing grade makes him remedial;
// otherwise an exam under way or never taken leaves him not done; only a
// passing score in every column is "Tuntas Semua".

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/database/database.h"
#include "internal/model/timeutil.h"
#include "internal/service/analytics/reach.h"

namespace analytics {

struct LedgerColumn {
  std::uint64_t schedule_id = 0;
  std::string title;
  double passing_grade = 0;
};

// How the ledger ranks, as the screen and the workbook say it.
inline constexpr const char* kLedgerRankRule =
    "Peringkat: total nilai tertinggi lebih dulu; total sama diurutkan menurut nama (abjad). Siswa tanpa nilai "
    "(belum ujian, tidak hadir, atau masih mengerjakan) tidak diberi peringkat.";

struct StudentScore {
  std::uint64_t id = 0;
  std::string name;
  std::string nis;                            // the login code, "-" when empty
  std::string group_name;                     // "-" without a class
  std::vector<std::optional<double>> scores;  // one per column, in column order; none without a finished attempt
  std::vector<bool> running;                  // one per column: an attempt under way and no score yet
  double total = 0;
  double average = 0;
  std::optional<std::int64_t> rank;  // none without any score
  bool Scored() const;               // some column has a score
};

struct LedgerMatrix {
  std::vector<LedgerColumn> columns;
  std::vector<StudentScore> students;  // by name, each with its rank
};

// A student's overall status over the ledger's columns.
enum class LedgerState {
  kRemedial,  // a score below its column's passing grade
  kRunning,   // none below, an exam under way
  kNotTaken,  // none below, none under way, an exam never taken
  kPassed,    // a passing score in every column
};
struct LedgerStatus {
  LedgerState state = LedgerState::kNotTaken;
  int count = 0;     // remedial: the scores below; running / not taken: those exams
  bool any = false;  // the student has some score
  // "⚠️ 2 Remedial", "Sedang Ujian", "Belum Ujian", "1 Belum Ujian" (some
  // scores, one exam not taken), "✅ Tuntas Semua".
  std::string Text() const;
  // "remedial", "running", "not_taken", "passed".
  const char* Key() const;
};
LedgerStatus LedgerStatusOf(const LedgerMatrix& m, const StudentScore& s);

// The JSON form: {"columns": [...], "students": [...], "rank_rule": "..."},
// scores keyed by the schedule id in decimal (null without a score), each
// student's `running` the schedule ids he is taking now, `rank` null without
// any score, `status` {"key", "text"} of LedgerStatusOf.
nlohmann::ordered_json LedgerMatrixJson(const LedgerMatrix& m);

// The filters of a ledger; 0 is "not chosen".
struct LedgerFilter {
  std::uint64_t event_id = 0;
  std::uint64_t subject_id = 0;
  std::uint64_t schedule_id = 0;
  std::uint64_t group_id = 0;
};

// The names the client shows for its choices, used in the workbook's title
// block and file name; the schedule's title is the server's own.
struct LedgerNames {
  std::string event;
  std::string subject;
  std::string group;
  std::string schedule;
};

// What a matrix is built from: the column schedules, the students in the
// order they were read (by name), and the kept score of each (student,
// schedule) pair.
struct LedgerInput {
  std::vector<LedgerColumn> columns;
  struct Student {
    std::uint64_t id = 0;
    std::string name, code, group_name;
  };
  std::vector<Student> students;
  struct Score {
    std::uint64_t student_id = 0, schedule_id = 0;
    std::optional<double> score;  // none without a finished attempt
    bool running = false;         // an attempt under way
  };
  std::vector<Score> scores;
};

// Rows, totals, averages and ranks from the read records.
LedgerMatrix BuildLedgerMatrix(const LedgerInput& in);

// The workbook "Leger Nilai" of a matrix; `now` is printed in the process's
// local zone. Throws xlsx::WriteError.
std::string WriteLedgerWorkbook(const LedgerMatrix& m, const LedgerNames& names, model::Time now);

// Named after what chose the columns (the subject before the schedule, the
// schedule before the event) and the class: "LEGER_MAPEL_<subject>_<class>.xlsx",
// "LEGER_JADWAL_<schedule>_<class>.xlsx" or "LEGER_<event>_<class>.xlsx". An
// empty name is left out with its underscore ("LEGER_JADWAL_<schedule>.xlsx"),
// "LEGER_NILAI.xlsx" when nothing is named; control characters become blanks.
std::string LedgerFileName(const LedgerFilter& f, const LedgerNames& names);

struct LedgerWorkbook {
  std::string bytes;
  std::string file_name;
};

class LedgerService {
 public:
  LedgerService(database::DBPtr db, model::Clock clock = model::SystemClock());

  // The filter choices: events, subjects, schedules with their links, classes
  // and the classes with exam sessions per schedule.
  nlohmann::ordered_json GetFilters(const Caller& caller);

  // Call with at least one of event, subject or schedule chosen.
  LedgerMatrix GenerateMatrix(const Caller& caller, const LedgerFilter& f);

  // The workbook of GenerateMatrix(caller, f) and its file name.
  LedgerWorkbook ExportExcel(const Caller& caller, const LedgerFilter& f, LedgerNames names);

 private:
  database::DBPtr db_;
  model::Clock clock_;
};

}  // namespace analytics
