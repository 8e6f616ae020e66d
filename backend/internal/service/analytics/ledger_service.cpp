/*
 * Builds the score ledger: a matrix of students against schedule columns, with totals, averages,
 * ranks and a status, served as JSON or written as an xlsx workbook. LedgerService reads the
 * filters and the inputs inside one database run, narrowed to the caller's results reach. It hands
 * a LedgerInput to BuildLedgerMatrix, which reads nothing from the database. LedgerStatusOf
 * derives each row's status from the columns' passing grades and is shared by the JSON and the
 * workbook. ExportExcel runs GenerateMatrix, then WriteLedgerWorkbook and LedgerFileName, using
 * the names the caller sends for titles and the file name.
 */
#include "internal/service/analytics/ledger_service.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <pqxx/pqxx>
#include <unordered_map>

#include "internal/model/jsonutil.h"
#include "internal/model/models.h"
#include "internal/repository/analytics/ledger_repository.h"
#include "internal/service/errors.h"
#include "internal/utils/xlsx/workbook.h"

namespace analytics {

namespace repo = repository::analytics;
using ojson = nlohmann::ordered_json;

namespace {

// One student's attempts at one schedule; several score rows with the same pair merge into one
// cell.
struct PairKey {
  std::uint64_t student, schedule;
  bool operator==(const PairKey& o) const { return student == o.student && schedule == o.schedule; }
};
struct PairHash {
  std::size_t operator()(const PairKey& k) const {
    // Both ids are mixed into one hash. Equal pairs always hash alike, which is what the map's
    // lookups rely on.
    return std::hash<std::uint64_t>()(k.student * 1000003ULL ^ k.schedule);
  }
};

// An empty student code or group name is shown as a dash.
std::string OrDash(const std::string& s) { return s.empty() ? std::string("-") : s; }

// A cell whose student is taking that exam now.
constexpr const char* kTakingText = "Sedang ujian";

// Fixed-point text with the given number of decimals. For example, Fixed(72.456, 2) gives "72.46"
// and Fixed(75, 0) gives "75".
std::string Fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

// ---- the matrix ----

bool StudentScore::Scored() const {
  // A student counts as scored when at least one column holds a score; running attempts do not
  // count.
  return std::any_of(scores.begin(), scores.end(), [](const std::optional<double>& v) { return v.has_value(); });
}

LedgerMatrix BuildLedgerMatrix(const LedgerInput& in) {
  LedgerMatrix m;
  m.columns = in.columns;
  // Without columns the matrix has no students either, so no ranks are computed.
  if (m.columns.empty()) return m;

  struct Kept {
    std::optional<double> score;
    bool running = false;
  };
  std::unordered_map<PairKey, Kept, PairHash> kept;
  kept.reserve(in.scores.size());
  for (const auto& s : in.scores) {
    Kept& k = kept[PairKey{s.student_id, s.schedule_id}];
    // Several rows for one pair keep the highest score, and a row without a score never replaces
    // one. For example, rows of 60, no score and 75 keep 75.
    if (s.score && (!k.score || *s.score > *k.score)) k.score = s.score;
    // The pair is running if any of its rows is running.
    k.running = k.running || s.running;
  }

  m.students.reserve(in.students.size());
  for (const auto& st : in.students) {
    StudentScore row;
    row.id = st.id;
    row.name = st.name;
    row.nis = OrDash(st.code);
    row.group_name = OrDash(st.group_name);
    row.scores.reserve(m.columns.size());
    row.running.reserve(m.columns.size());
    int counted = 0;
    for (const auto& col : m.columns) {
      auto it = kept.find(PairKey{st.id, col.schedule_id});
      // A pair with no rows gives an empty cell that is not running.
      const Kept k = it == kept.end() ? Kept{} : it->second;
      row.scores.push_back(k.score);
      // A score stands; an attempt under way shows only where there is none.
      row.running.push_back(!k.score && k.running);
      if (!k.score) continue;
      row.total += *k.score;
      ++counted;
    }
    // The average is taken over scored columns only. For example, scores of 80 and 70 with one
    // empty column give a total of 150 and an average of 75, not 50.
    row.average = counted > 0 ? row.total / counted : 0;
    m.students.push_back(std::move(row));
  }

  // Ranks of the students with a score: total descending, then name in byte
  // order; never shared.
  std::vector<std::size_t> order;
  order.reserve(m.students.size());
  for (std::size_t i = 0; i < m.students.size(); ++i) {
    // Students without any score get no rank, and rank stays empty for them.
    if (m.students[i].Scored()) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto& x = m.students[a];
    const auto& y = m.students[b];
    // Totals are compared exactly. Equal totals fall back to the name, and equal names keep their
    // input order through stable_sort, so every ranked student gets a different rank. For example,
    // totals of 150, 180 and 150 for B, A and C rank A 1, B 2 and C 3.
    if (x.total != y.total) return x.total > y.total;
    return x.name < y.name;
  });
  // Ranks are 1-based positions in the sorted order. They are set before the rows are re-sorted by
  // name, so each rank stays with its student.
  for (std::size_t r = 0; r < order.size(); ++r) m.students[order[r]].rank = static_cast<std::int64_t>(r + 1);

  // Shown by name in byte order.
  std::stable_sort(m.students.begin(), m.students.end(),
                   [](const StudentScore& a, const StudentScore& b) { return a.name < b.name; });
  return m;
}

std::string LedgerStatus::Text() const {
  switch (state) {
    case LedgerState::kRemedial:
      // count is the number of columns whose score is below the passing grade.
      return "\xE2\x9A\xA0\xEF\xB8\x8F " + std::to_string(count) + " Remedial";
    case LedgerState::kRunning:
      return "Sedang Ujian";
    case LedgerState::kNotTaken:
      // With no score at all, only the label shows; otherwise it is preceded by the number of
      // columns not taken.
      return any ? std::to_string(count) + " Belum Ujian" : "Belum Ujian";
    case LedgerState::kPassed:
      return "\xE2\x9C\x85 Tuntas Semua";
  }
  return "";
}

// The key is sent next to Text in the JSON status object.
const char* LedgerStatus::Key() const {
  switch (state) {
    case LedgerState::kRemedial:
      return "remedial";
    case LedgerState::kRunning:
      return "running";
    case LedgerState::kNotTaken:
      return "not_taken";
    case LedgerState::kPassed:
      return "passed";
  }
  return "";
}

LedgerStatus LedgerStatusOf(const LedgerMatrix& m, const StudentScore& s) {
  int below = 0, running = 0, missing = 0;
  bool any = false;
  for (std::size_t i = 0; i < m.columns.size(); ++i) {
    // Columns beyond the row's vectors count as empty.
    const auto& score = i < s.scores.size() ? s.scores[i] : std::nullopt;
    if (score) {
      any = true;
      // A score equal to the passing grade passes; only a strictly lower score counts as below.
      if (*score < m.columns[i].passing_grade) ++below;
    } else if (i < s.running.size() && s.running[i]) {
      ++running;
    } else {
      ++missing;
    }
  }
  LedgerStatus out;
  out.any = any;
  // Precedence is: any failed column makes the row remedial, then any running attempt, then any
  // missing column, else passed. For example, scores of 80 and 60 against a passing grade of 70,
  // plus one running column, give remedial with count 1.
  if (below > 0) {
    out.state = LedgerState::kRemedial, out.count = below;
  } else if (running > 0) {
    out.state = LedgerState::kRunning, out.count = running;
  } else if (missing > 0 || !any) {
    out.state = LedgerState::kNotTaken, out.count = missing;
  } else {
    out.state = LedgerState::kPassed;
  }
  return out;
}

ojson LedgerMatrixJson(const LedgerMatrix& m) {
  ojson columns = ojson::array();
  for (const auto& c : m.columns) {
    columns.push_back(ojson{
        {"schedule_id", c.schedule_id}, {"title", c.title}, {"passing_grade", model::JsonNumber(c.passing_grade)}});
  }
  ojson students = ojson::array();
  for (const auto& s : m.students) {
    const LedgerStatus status = LedgerStatusOf(m, s);
    ojson scores = ojson::object();
    ojson running = ojson::array();
    for (std::size_t i = 0; i < m.columns.size() && i < s.scores.size(); ++i) {
      const std::string key = std::to_string(m.columns[i].schedule_id);
      // Scores are keyed by the schedule id as a string, with null for an empty cell. running
      // lists the schedule ids with an attempt under way.
      scores[key] = s.scores[i] ? model::JsonNumber(*s.scores[i]) : ojson(nullptr);
      if (i < s.running.size() && s.running[i]) running.push_back(m.columns[i].schedule_id);
    }
    students.push_back(ojson{{"id", s.id},
                             {"name", s.name},
                             {"nis", s.nis},
                             {"group_name", s.group_name},
                             {"scores", std::move(scores)},
                             {"total", model::JsonNumber(s.total)},
                             {"average", model::JsonNumber(s.average)},
                             {"rank", s.rank ? ojson(*s.rank) : ojson(nullptr)},
                             {"running", std::move(running)},
                             {"status", ojson{{"key", status.Key()}, {"text", status.Text()}}}});
  }
  return ojson{{"columns", std::move(columns)}, {"students", std::move(students)}, {"rank_rule", kLedgerRankRule}};
}

// ---- the service ----

LedgerService::LedgerService(database::DBPtr db, model::Clock clock) : db_(std::move(db)), clock_(std::move(clock)) {}

ojson LedgerService::GetFilters(const Caller& caller) {
  return db_->Run([&](pqxx::transaction_base& tx) {
    // The reach is read once and narrows the schedules, groups and active groups below.
    const Reach reach = ResultsReach(tx, caller);
    ojson out;
    ojson events = ojson::array();
    for (const auto& e : repo::LedgerEvents(tx)) events.push_back(e);
    out["events"] = std::move(events);

    // The subjects of scheduled banks, else every subject; a failed read
    // leaves the list empty.
    std::vector<model::Subject> subjects;
    try {
      subjects = repo::SubjectsOfScheduledBanks(tx);
      // If no scheduled bank yields a subject, every subject is listed instead.
      if (subjects.empty()) subjects = repo::AllSubjects(tx);
    } catch (const std::exception&) {
      subjects.clear();
    }
    ojson subject_list = ojson::array();
    for (const auto& s : subjects) subject_list.push_back(s);
    out["subjects"] = std::move(subject_list);

    auto schedules = repo::AllSchedulesNewestFirst(tx);
    std::vector<std::uint64_t> ids;
    ids.reserve(schedules.size());
    for (const auto& s : schedules) ids.push_back(s.id);
    // Only a reach with visible_to narrows the list. ids becomes the reached subset and schedules
    // are filtered to match, so the link queries cover visible schedules only.
    if (reach.visible_to) {
      ids = ReachedSchedules(tx, reach, ids);
      std::erase_if(schedules,
                    [&](const model::Schedule& s) { return std::find(ids.begin(), ids.end(), s.id) == ids.end(); });
    }
    const auto bank_links = repo::BankLinksOf(tx, ids);
    const auto group_links = repo::GroupLinksOf(tx, ids);
    std::vector<std::uint64_t> bank_ids;
    for (const auto& l : bank_links) bank_ids.push_back(l.bank_id);
    std::map<std::uint64_t, std::shared_ptr<model::QuestionBank>> banks;
    std::vector<std::uint64_t> subject_ids;
    // Banks are held by shared pointer, so every link to the same bank points at one object, and
    // the subject attached below reaches them all.
    for (auto& b : repo::BanksByID(tx, bank_ids)) {
      if (b.subject_id) subject_ids.push_back(*b.subject_id);
      banks[b.id] = std::make_shared<model::QuestionBank>(std::move(b));
    }
    std::map<std::uint64_t, std::shared_ptr<model::Subject>> subject_by_id;
    for (auto& s : repo::SubjectsByID(tx, subject_ids)) {
      subject_by_id[s.id] = std::make_shared<model::Subject>(std::move(s));
    }
    for (auto& [id, bank] : banks) {
      if (bank->subject_id) {
        auto it = subject_by_id.find(*bank->subject_id);
        if (it != subject_by_id.end()) bank->subject = it->second;
      }
    }
    std::map<std::uint64_t, model::Schedule*> by_id;
    // The pointers into schedules stay valid because the vector is not resized after this point.
    for (auto& s : schedules) by_id[s.id] = &s;
    // Each link is copied so its bank pointer can be set before it is moved into its schedule.
    for (auto l : bank_links) {
      auto it = banks.find(l.bank_id);
      if (it != banks.end()) l.bank = it->second;
      by_id[l.schedule_id]->schedule_banks.push_back(std::move(l));
    }
    for (auto l : group_links) by_id[l.schedule_id]->schedule_groups.push_back(std::move(l));
    ojson schedule_list = ojson::array();
    for (const auto& s : schedules) schedule_list.push_back(s);
    out["schedules"] = std::move(schedule_list);

    ojson groups = ojson::array();
    for (const auto& g : repo::AllGroupsByName(tx)) {
      if (reach.InClasses(g.id)) groups.push_back(g);
    }
    out["groups"] = std::move(groups);

    // A failed read gives an empty object.
    ojson active = ojson::object();
    try {
      for (const auto& r : repo::ActiveGroupRows(tx)) {
        // Active groups are keyed by the schedule id as a string, and kept only for listed
        // schedules and groups in reach.
        if (by_id.count(r.schedule_id) && reach.InClasses(r.group_id))
          active[std::to_string(r.schedule_id)].push_back(r.group_id);
      }
    } catch (const std::exception&) {
      active = ojson::object();
    }
    out["active_groups"] = std::move(active);
    return out;
  });
}

LedgerMatrix LedgerService::GenerateMatrix(const Caller& caller, const LedgerFilter& f) {
  return db_->Run([&](pqxx::transaction_base& tx) {
    const Reach reach = ResultsReach(tx, caller);
    // An explicit schedule or group outside the reach is refused before anything else is read.
    if (f.schedule_id != 0) RequireSchedule(tx, reach, f.schedule_id);
    if (f.group_id != 0 && !reach.InClasses(f.group_id)) throw service::Forbidden();
    LedgerInput in;
    std::vector<repo::LedgerColumnRow> cols;
    // Column source precedence is a schedule, else an event, else a subject, else every schedule;
    // only the first nonzero filter is used.
    if (f.schedule_id != 0) {
      cols = repo::ScheduleColumnByID(tx, f.schedule_id);
    } else if (f.event_id != 0) {
      cols = repo::ScheduleColumnsOfEvent(tx, f.event_id);
    } else if (f.subject_id != 0) {
      cols = repo::ScheduleColumnsOfSubject(tx, f.subject_id);
    } else {
      cols = repo::AllScheduleColumns(tx);
    }
    std::vector<std::uint64_t> schedule_ids;
    for (const auto& c : cols) schedule_ids.push_back(c.schedule_id);
    // Columns are narrowed to the reached schedules and keep the repository's order.
    schedule_ids = ReachedSchedules(tx, reach, schedule_ids);
    for (auto& c : cols) {
      if (std::find(schedule_ids.begin(), schedule_ids.end(), c.schedule_id) == schedule_ids.end()) continue;
      in.columns.push_back({c.schedule_id, std::move(c.title), c.passing_grade});
    }
    // With no columns, an empty matrix returns without reading students or scores.
    if (in.columns.empty()) return LedgerMatrix{};

    // An operator limited to classes keeps his classes' students only.
    const auto in_reach = [&](std::vector<repo::LedgerStudentRow> rows) {
      std::erase_if(rows, [&](const repo::LedgerStudentRow& s) { return !reach.InClasses(s.group_id); });
      return rows;
    };
    auto students =
        in_reach(f.group_id != 0 ? repo::StudentsOfGroup(tx, f.group_id) : repo::StudentsOfSchedules(tx, schedule_ids));
    // Fall-backs: whoever sat one of the schedules, else every student; a
    // failed read here leaves no students.
    try {
      if (students.empty()) students = in_reach(repo::StudentsWithSessions(tx, schedule_ids));
      if (students.empty()) students = in_reach(repo::AllStudents(tx));
    } catch (const std::exception&) {
      students.clear();
    }
    std::vector<std::uint64_t> student_ids;
    student_ids.reserve(students.size());
    // Names are moved into the input, while the ids are kept apart for the score query.
    for (auto& s : students) {
      student_ids.push_back(s.id);
      in.students.push_back({s.id, std::move(s.name), std::move(s.code), std::move(s.group_name)});
    }

    // A failed read of the scores gives no scores.
    try {
      for (const auto& r : repo::LedgerScores(tx, schedule_ids, student_ids)) {
        in.scores.push_back({r.student_id, r.schedule_id, r.score, r.running});
      }
    } catch (const std::exception&) {
      in.scores.clear();
    }
    return BuildLedgerMatrix(in);
  });
}

LedgerWorkbook LedgerService::ExportExcel(const Caller& caller, const LedgerFilter& f, LedgerNames names) {
  const LedgerMatrix m = GenerateMatrix(caller, f);
  for (const auto& c : m.columns) {
    // When a column's schedule id equals the filter's, its title replaces the sent schedule name
    // for the title block and the file name.
    if (c.schedule_id == f.schedule_id) names.schedule = c.title;
  }
  // clock_ gives the download time printed in the title block.
  return LedgerWorkbook{WriteLedgerWorkbook(m, names, clock_()), LedgerFileName(f, names)};
}

// ---- the workbook ----

namespace {

// Per-column tallies for the summary rows, filled while the student rows are written.
struct ColStat {
  std::vector<double> scores;
  int pass_count = 0;
  int fail_count = 0;
  double total_sum = 0;
};

struct LedgerStyles {
  xlsx::StyleId title, note, header, kkm, body_left, body_center, body_bold, below, excellent, passed, remedial,
      sum_label, sum_value;
};

// Fills a style spec; wrap is off unless asked for, and only the header style asks for it.
xlsx::StyleSpec Spec(bool bold, double size, std::uint32_t color, std::optional<std::uint32_t> fill,
                     std::optional<xlsx::Align> align, bool vcenter, std::optional<std::uint32_t> border,
                     bool wrap = false) {
  xlsx::StyleSpec s;
  s.bold = bold;
  s.size = size;
  s.color = color;
  s.fill = fill;
  s.align = align;
  s.vcenter = vcenter;
  s.border = border;
  s.wrap = wrap;
  return s;
}

LedgerStyles AddLedgerStyles(xlsx::Builder& b) {
  using xlsx::Align;
  constexpr std::uint32_t kHead = 0xCBD5E1, kBody = 0xE2E8F0;
  LedgerStyles s{};
  s.title = b.AddStyle(Spec(true, 14, 0x0F172A, std::nullopt, std::nullopt, false, std::nullopt));
  s.note = b.AddStyle(Spec(false, 10, 0x475569, std::nullopt, std::nullopt, false, std::nullopt));
  s.header = b.AddStyle(Spec(true, 10, 0xFFFFFF, 0x1E293B, Align::kCenter, true, kHead, true));
  s.kkm = b.AddStyle(Spec(true, 9, 0x0F766E, 0xCCFBF1, Align::kCenter, true, kHead));
  s.body_left = b.AddStyle(Spec(false, 10, 0x1E293B, std::nullopt, Align::kLeft, true, kBody));
  s.body_center = b.AddStyle(Spec(false, 10, 0x1E293B, std::nullopt, Align::kCenter, true, kBody));
  s.body_bold = b.AddStyle(Spec(true, 10, 0x0F172A, std::nullopt, Align::kCenter, true, kBody));
  s.below = b.AddStyle(Spec(true, 10, 0xB91C1C, 0xFEE2E2, Align::kCenter, true, kBody));
  s.excellent = b.AddStyle(Spec(true, 10, 0x15803D, 0xDCFCE7, Align::kCenter, true, kBody));
  s.passed = b.AddStyle(Spec(true, 9, 0x15803D, 0xF0FDF4, Align::kCenter, true, 0xBBF7D0));
  s.remedial = b.AddStyle(Spec(true, 9, 0xB45309, 0xFFFBEB, Align::kCenter, true, 0xFDE68A));
  s.sum_label = b.AddStyle(Spec(true, 9, 0x1E293B, 0xF1F5F9, Align::kRight, true, kHead));
  s.sum_value = b.AddStyle(Spec(true, 9, 0x0F766E, 0xF8FAFC, Align::kCenter, true, kHead));
  return s;
}

// Formats local time as day/month/year hour:minute; tm_mon counts from 0 and tm_year from 1900,
// hence the offsets.
std::string DownloadTime(model::Time now) {
  const std::tm tm = model::LocalTm(now);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d WIB", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min);
  return buf;
}

// Line breaks and other control characters of a sent name become blanks.
std::string Blanked(const std::string& s) {
  std::string out = s;
  for (char& ch : out) {
    const auto b = static_cast<unsigned char>(ch);
    // Bytes below 0x20 and the byte 0x7F become spaces. The bytes of multi-byte UTF-8 are 0x80 or
    // higher, so they stay.
    if (b < 0x20 || b == 0x7F) ch = ' ';
  }
  return out;
}

}  // namespace

std::string WriteLedgerWorkbook(const LedgerMatrix& m, const LedgerNames& names, model::Time now) {
  const int n_cols = static_cast<int>(m.columns.size());
  // Four fixed columns, one column per schedule and four closing columns must fit on the sheet.
  // For example, 10 schedules need 18 columns.
  if (4 + n_cols + 4 > xlsx::kMaxColumns) {
    throw xlsx::WriteError("terlalu banyak jadwal untuk satu lembar kerja");
  }
  xlsx::Builder b(xlsx::Kind::kFree, "Leger Nilai");
  const LedgerStyles st = AddLedgerStyles(b);

  // Title block.
  b.WriteText(0, 0, "LEGER NILAI HASIL ASESMEN & EVALUASI BELAJAR", st.title);
  // The info line starts with the group, or the all-groups label when none is named; event and
  // subject are added only when named.
  std::string info = names.group.empty() ? std::string("Semua Rombel / Kelas") : "Kelas / Rombel: " + names.group;
  if (!names.event.empty()) info += " | Acara Ujian: " + names.event;
  if (!names.subject.empty()) info += " | Mata Pelajaran: " + names.subject;
  b.WriteText(1, 0, info, st.note);
  b.WriteText(2, 0,
              "Total Peserta: " + std::to_string(m.students.size()) +
                  " Siswa | Total Jadwal/Mapel: " + std::to_string(n_cols) + " | Tanggal Unduh: " + DownloadTime(now),
              st.note);
  b.WriteText(3, 0, kLedgerRankRule, st.note);

  // Two-row header.
  const char* const fixed[] = {"NO", "NIS / NISN", "NAMA PESERTA DIDIK", "KELAS / ROMBEL"};
  const double fixed_widths[] = {6, 16, 35, 18};
  for (int c = 0; c < 4; ++c) {
    // Each fixed header cell is merged over both header rows.
    b.MergeText(4, c, 5, c, fixed[c], st.header);
    b.SetColumnWidth(c, fixed_widths[c]);
  }
  for (int i = 0; i < n_cols; ++i) {
    const auto& col = m.columns[i];
    b.WriteText(4, 4 + i, col.title, st.header);
    // A passing grade of 0 shows as a dash; any other is shown rounded to a whole number.
    b.WriteText(5, 4 + i, col.passing_grade == 0 ? std::string("KKM: -") : "KKM: " + Fixed(col.passing_grade, 0),
                st.kkm);
    b.SetColumnWidth(4 + i, 18);
  }
  // The closing columns follow the schedule columns. For example, with 3 schedules, the total is
  // in column 7 and the status in column 10.
  const int c_total = 4 + n_cols, c_avg = c_total + 1, c_rank = c_total + 2, c_status = c_total + 3;
  const char* const closing[] = {"TOTAL NILAI", "RATA-RATA", "PERINGKAT", "STATUS KELAS"};
  const double closing_widths[] = {15, 15, 13, 22};
  for (int k = 0; k < 4; ++k) {
    b.MergeText(4, c_total + k, 5, c_total + k, closing[k], st.header);
    b.SetColumnWidth(c_total + k, closing_widths[k]);
  }
  b.SetRowHeight(4, 24);
  b.SetRowHeight(5, 20);

  // Student rows.
  std::vector<ColStat> stats(n_cols);
  // Student rows start at row 6, after four title rows and two header rows.
  int row = 6;
  for (std::size_t r = 0; r < m.students.size(); ++r, ++row) {
    const auto& s = m.students[r];
    b.WriteNumber(row, 0, static_cast<double>(r + 1), st.body_center);
    b.WriteText(row, 1, s.nis, st.body_center);
    // The leading spaces indent the name inside its cell.
    b.WriteText(row, 2, "  " + s.name, st.body_left);
    b.WriteText(row, 3, s.group_name, st.body_center);
    int scored = 0;
    for (int i = 0; i < n_cols; ++i) {
      const auto& score = i < static_cast<int>(s.scores.size()) ? s.scores[i] : std::nullopt;
      if (!score) {
        // An empty cell shows kTakingText when an attempt is running, else a dash; it is not
        // counted in the column's tallies.
        const bool taking = i < static_cast<int>(s.running.size()) && s.running[i];
        b.WriteText(row, 4 + i, taking ? kTakingText : "-", st.body_center);
        continue;
      }
      ++scored;
      const double v = *score;
      auto& stat = stats[i];
      stat.scores.push_back(v);
      stat.total_sum += v;
      xlsx::StyleId style;
      // The style depends on the score. For example, with a passing grade of 75, a score of 74 is
      // marked below, 92 is excellent and 80 is bold. A score of 90 or more is excellent only if
      // it also passes.
      if (v < m.columns[i].passing_grade) {
        style = st.below;
        ++stat.fail_count;
      } else {
        ++stat.pass_count;
        style = v >= 90 ? st.excellent : st.body_bold;
      }
      b.WriteText(row, 4 + i, Fixed(v, 2), style);
    }
    // Without any score: no total, no average, no rank.
    b.WriteText(row, c_total, scored ? Fixed(s.total, 2) : "-", scored ? st.body_bold : st.body_center);
    // scored counts this row's scores, so a row with none shows dashes rather than its zero total
    // and average.
    b.WriteText(row, c_avg, scored ? Fixed(s.average, 2) : "-", scored ? st.body_bold : st.body_center);
    if (s.rank) {
      b.WriteNumber(row, c_rank, static_cast<double>(*s.rank), st.body_center);
    } else {
      b.WriteText(row, c_rank, "-", st.body_center);
    }
    const LedgerStatus status = LedgerStatusOf(m, s);
    // Only remedial and passed rows get their own style; running and not-taken rows use the plain
    // centered style.
    const xlsx::StyleId status_style = status.state == LedgerState::kRemedial ? st.remedial
                                       : status.state == LedgerState::kPassed ? st.passed
                                                                              : st.body_center;
    b.WriteText(row, c_status, status.Text(), status_style);
    b.SetRowHeight(row, 22);
  }

  // Summary rows.
  if (!m.students.empty()) {
    const char* const labels[] = {"Nilai Tertinggi (Maksimum)",    "Nilai Terendah (Minimum)",
                                  "Rata-rata Rombel (Mean)",       "Jumlah Siswa Tuntas (\xE2\x89\xA5 KKM)",
                                  "Jumlah Siswa Remedial (< KKM)", "Persentase Ketuntasan (%)"};
    // There is one summary row per label, and k picks which statistic each schedule column shows.
    for (int k = 0; k < 6; ++k, ++row) {
      b.MergeText(row, 0, row, 3, labels[k], st.sum_label);
      for (int i = 0; i < n_cols; ++i) {
        const auto& stat = stats[i];
        const bool any = !stat.scores.empty();
        std::string v = "-";
        switch (k) {
          case 0:
            if (any) v = Fixed(*std::max_element(stat.scores.begin(), stat.scores.end()), 2);
            break;
          case 1:
            if (any) v = Fixed(*std::min_element(stat.scores.begin(), stat.scores.end()), 2);
            break;
          case 2:
            // The mean is taken over the students with a score in that column only.
            if (any) v = Fixed(stat.total_sum / static_cast<double>(stat.scores.size()), 2);
            break;
          case 3:
            v = std::to_string(stat.pass_count) + " Siswa";
            break;
          case 4:
            v = std::to_string(stat.fail_count) + " Siswa";
            break;
          case 5:
            if (any) {
              // pass_count plus fail_count equals the number of scores, which any makes nonzero.
              // For example, 3 passed out of 4 gives 75.0%.
              v = Fixed(static_cast<double>(stat.pass_count) * 100.0 / (stat.pass_count + stat.fail_count), 1) + "%";
            }
            break;
        }
        b.WriteText(row, 4 + i, v, st.sum_value);
      }
      // The total, average, rank and status columns get dashes in the summary rows.
      for (int c = c_total; c <= c_status; ++c) b.WriteText(row, c, "-", st.sum_value);
      b.SetRowHeight(row, 22);
    }
  }
  return b.Finish();
}

std::string LedgerFileName(const LedgerFilter& f, const LedgerNames& names) {
  std::vector<std::string> parts = {"LEGER"};
  if (f.subject_id != 0) {
    // The name part's precedence is subject, then schedule, then event; this differs from the
    // column-source order in GenerateMatrix.
    parts.insert(parts.end(), {"MAPEL", names.subject});
  } else if (f.schedule_id != 0) {
    parts.insert(parts.end(), {"JADWAL", names.schedule});
  } else {
    parts.push_back(names.event);
  }
  parts.push_back(names.group);
  std::string out;
  for (const auto& p : parts) {
    // Empty parts are skipped. For example, a subject filter with subject "Math" and group "X1"
    // gives LEGER_MAPEL_Math_X1.xlsx.
    if (p.empty()) continue;
    out += (out.empty() ? "" : "_") + Blanked(p);
  }
  // When every name is empty and only LEGER remains, the name becomes LEGER_NILAI.
  if (out == "LEGER") out = "LEGER_NILAI";
  return out + ".xlsx";
}

}  // namespace analytics
