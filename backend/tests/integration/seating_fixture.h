/*
 * Gives the seating tests a fixture over a live server and its database. SeatingTest takes the
 * client and db_ from LiveServerTest and adds static helpers that insert rows with SQL built
 * through Q and return each new id through RETURNING. Parent rows must be made first, since Slot,
 * Room, Group and Student take the ids of events, levels and groups; Clear empties the tables with
 * referencing rows first so each test can start from nothing. Python runs a script in its own
 * temporary directory and returns the bytes it wrote, and Workbook uses it to build spreadsheet
 * files. Seats and ExpectSoundSeats read back what the allocation route wrote.
 */
#pragma once
// Shared pieces of the seating tests (events, time slots, rooms, allocation):
// one running server on a fresh database per suite, an administrator token,
// rows made with plain SQL, and workbooks made or read with Debian's python3
// and openpyxl.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/live_server.h"
#include "tests/support/sql.h"

namespace seatingtest {

using json = nlohmann::json;

// Doubles each single quote and wraps the result in single quotes, so O'Neil becomes 'O''Neil';
// every other character passes through unchanged.
inline std::string Q(const std::string& s) {  // a SQL text literal
  std::string out = "'";
  for (char ch : s) {
    if (ch == '\'') out += '\'';
    out += ch;
  }
  return out + "'";
}

// Runs a python3 script (openpyxl at hand) with the input bytes in
// sys.argv[2]; the script writes its result to sys.argv[1].
inline std::string Python(const std::string& script, const std::string& input = "") {
  namespace fs = std::filesystem;
  // The directory is named from the steady clock's tick count, so each call writes into a folder
  // of its own.
  const auto dir = fs::temp_directory_path() /
                   ("zv-seat-py-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  std::ofstream(dir / "run.py", std::ios::binary) << script;
  // The input file is written even when empty, so the script always receives both paths.
  std::ofstream(dir / "in.xlsx", std::ios::binary) << input;
  auto r = testsupport::RunProgram("/usr/bin/python3",
                                   {(dir / "run.py").string(), (dir / "out.bin").string(), (dir / "in.xlsx").string()},
                                   {{"PYTHONDONTWRITEBYTECODE", "1"}}, dir.string());
  // EXPECT rather than ASSERT: a failing script marks the test failed, but the function still
  // returns whatever output exists, an empty string if out.bin was never written.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::ifstream in(dir / "out.bin", std::ios::binary);
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The directory and all it holds are removed once the output has been read.
  fs::remove_all(dir);
  return out;
}

// A workbook whose first sheet holds the rows (null for an empty cell).
inline std::string Workbook(const json& rows) {
  // The rows are dumped to JSON and then dumped again as a JSON string, giving a quoted literal
  // the script hands to json.loads; each inner list becomes one appended row, and null becomes
  // None, an empty cell.
  return Python(
      "import sys, json, openpyxl\nwb = openpyxl.Workbook()\nws = wb.active\nws.title = 'Data'\n"
      "for r in json.loads(" +
      json(rows.dump()).dump() + "):\n    ws.append(r)\nwb.save(sys.argv[1])\n");
}

class SeatingTest : public testsupport::LiveServerTest {
 protected:
  // Admin and As differ only in the role the staff token is made for.
  static testsupport::HttpClient Admin() { return Client(testsupport::StaffToken("admin")); }
  static testsupport::HttpClient As(const std::string& role) { return Client(testsupport::StaffToken(role)); }

  static void Exec(const std::string& sql) { db_->Exec(sql); }
  static long long Count(const std::string& sql) { return testsupport::Count(*db_, sql); }
  static std::string One(const std::string& sql) { return testsupport::One(*db_, sql); }
  // Reads the first column of the first result row, so the statement must return at least one row
  // with the id as its first column.
  static std::uint64_t Id(const std::string& insert_returning_id) {
    return testsupport::Query(*db_, insert_returning_id)[0][0].as<std::uint64_t>();
  }

  // Every seating row and every person, so each test starts empty.
  static void Clear() {
    // Referencing rows go first: allocations, which point at students, rooms and slots; then
    // schedules, slots and rooms before events; then students before groups before levels.
    Exec(
        "DELETE FROM exam_allocations; DELETE FROM schedules; DELETE FROM event_sessions; DELETE FROM rooms; "
        "DELETE FROM exam_events; DELETE FROM students; DELETE FROM groups; DELETE FROM levels;");
  }

  // Every event made here is active and runs from 2026-06-01 to 2026-06-05.
  static std::uint64_t Event(const std::string& name, const std::string& code) {
    return Id("INSERT INTO exam_events (name, code, start_date, end_date, is_active, created_at, updated_at) VALUES (" +
              Q(name) + ", " + Q(code) + ", '2026-06-01', '2026-06-05', true, now(), now()) RETURNING id");
  }
  // The end time defaults to 23:00; times go in as raw text, so a test can store forms the API
  // itself would reformat.
  static std::uint64_t Slot(std::uint64_t event, const std::string& name, const std::string& start,
                            const std::string& end = "23:00") {
    return Id(
        "INSERT INTO event_sessions (event_id, name, start_time, end_time, is_active, created_at, updated_at) "
        "VALUES (" +
        std::to_string(event) + ", " + Q(name) + ", " + Q(start) + ", " + Q(end) +
        ", true, now(), now()) RETURNING id");
  }
  // An event id of 0 stores NULL, leaving the room attached to no event; the code defaults to an
  // empty string, not NULL.
  static std::uint64_t Room(std::uint64_t event, const std::string& name, int capacity, bool active = true,
                            const std::string& code = "", int columns = 5) {
    return Id(
        "INSERT INTO rooms (event_id, name, code, capacity, display_columns, is_active, created_at, updated_at) "
        "VALUES (" +
        (event ? std::to_string(event) : std::string("NULL")) + ", " + Q(name) + ", " + Q(code) + ", " +
        std::to_string(capacity) + ", " + std::to_string(columns) + ", " + (active ? "true" : "false") +
        ", now(), now()) RETURNING id");
  }
  // The name is built from the code, so code X gives "Tingkat X".
  static std::uint64_t Level(const std::string& code) {
    return Id("INSERT INTO levels (code, name, created_at) VALUES (" + Q(code) + ", " + Q("Tingkat " + code) +
              ", now()) RETURNING id");
  }
  // Code and name both take the given name.
  static std::uint64_t Group(std::uint64_t level, const std::string& name) {
    return Id("INSERT INTO groups (level_id, code, name, created_at) VALUES (" + std::to_string(level) + ", " +
              Q(name) + ", " + Q(name) + ", now()) RETURNING id");
  }
  // A level or group of 0 stores NULL; the plain password is "pw-" plus the code, and the room and
  // session names default to an empty room and "Sesi 1".
  static std::uint64_t Student(const std::string& code, const std::string& name, std::uint64_t level,
                               std::uint64_t group, const std::string& room_name = "",
                               const std::string& session_name = "Sesi 1", const std::string& status = "active") {
    return Id(
        "INSERT INTO students (student_id, name, password_hash, password_plain, level_id, group_id, status, "
        "room_name, session_name, created_at, updated_at) VALUES (" +
        Q(code) + ", " + Q(name) + ", 'x', " + Q("pw-" + code) + ", " + (level ? std::to_string(level) : "NULL") +
        ", " + (group ? std::to_string(group) : "NULL") + ", " + Q(status) + ", " + Q(room_name) + ", " +
        Q(session_name) + ", now(), now()) RETURNING id");
  }
  // n students of a class, named "<class> 01".. and coded "<class>-01"..
  static std::vector<std::uint64_t> Students(std::uint64_t level, std::uint64_t group, const std::string& cls, int n) {
    // Numbers are zero-padded to two digits, so cls "X-1" with i = 3 gives code "X-1-03" and name
    // "X-1 03"; from 100 on they have three digits.
    std::vector<std::uint64_t> ids;
    for (int i = 1; i <= n; ++i) {
      char num[16];
      std::snprintf(num, sizeof num, "%02d", i);
      ids.push_back(Student(cls + "-" + num, cls + " " + num, level, group));
    }
    return ids;
  }

  // POST /room-allocation/generate.
  static testsupport::HttpResponse Generate(const json& body) {
    // Always posts as the administrator.
    return Admin().Post("/api/admin/master/room-allocation/generate", body);
  }
  // student name -> "room name|slot name|seat", from the allocation rows.
  static std::map<std::string, std::string> Seats(std::uint64_t event) {
    // Keyed by student name, so two allocated students sharing a name leave one entry, the later
    // row overwriting the earlier.
    std::map<std::string, std::string> out;
    for (const auto& row :
         testsupport::Query(*db_,
                            "SELECT s.name, r.name, es.name, a.seat_number FROM exam_allocations a JOIN students s ON "
                            "s.id = a.student_id JOIN rooms r ON r.id = a.room_id JOIN event_sessions es ON es.id = "
                            "a.session_id WHERE a.event_id = " +
                                std::to_string(event))) {
      out[row[0].c_str()] = std::string(row[1].c_str()) + "|" + row[2].c_str() + "|" + row[3].c_str();
    }
    return out;
  }
  // No seat twice in the event, and (unless a room may be overfull) none past
  // its room's capacity.
  static void ExpectSoundSeats(std::uint64_t event, bool within_capacity = true) {
    // Counts the room, slot and seat triples that occur more than once in the event; any such
    // triple fails the check.
    EXPECT_EQ(Count("SELECT count(*) FROM (SELECT room_id, session_id, seat_number FROM exam_allocations WHERE "
                    "event_id = " +
                    std::to_string(event) + " GROUP BY 1, 2, 3 HAVING count(*) > 1) d"),
              0)
        << "a seat given twice";
    // Tests that allow overfull rooms stop after the duplicate check.
    if (!within_capacity) return;
    // A seat below 1 or above its room's capacity counts as out of range.
    EXPECT_EQ(Count("SELECT count(*) FROM exam_allocations a JOIN rooms r ON r.id = a.room_id WHERE a.event_id = " +
                    std::to_string(event) + " AND (a.seat_number < 1 OR a.seat_number > r.capacity)"),
              0)
        << "a seat past its room's capacity";
  }
};

}  // namespace seatingtest
