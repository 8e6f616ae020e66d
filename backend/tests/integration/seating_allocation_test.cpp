// Seat allocation runs, the reset and the print data through the running
// server: the documented examples as exact seat maps, the invariants of every
// strategy, refusals that leave nothing behind, and the printouts.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "tests/integration/seating_fixture.h"

namespace {

using seatingtest::json;
using Map = std::map<std::string, std::string>;

// Drives the room-allocation generate endpoint end to end through the running server. Events, time
// slots, rooms, levels, classes and students are seeded with the SeatingTest helpers, and seats
// are read back as "room|slot|seat" strings keyed by student name. Run checks the HTTP status of
// each generate call before returning its JSON. Refused runs compare Footprint before and after to
// show nothing was written, and ExpectSoundSeats checks the shared seat invariants after
// successful ones. Later tests cover the print endpoints, the reset, and how the planned room
// appears on the student dashboard, the printed card and the monitoring list.
class SeatingAllocationTest : public seatingtest::SeatingTest {
 protected:
  // Clear runs before every test, so seat maps and counts depend only on the rows that test
  // creates.
  void SetUp() override { Clear(); }

  // Posts the body through Generate and fails the test, printing request and response, when the
  // status is not the expected one (200 by default). The JSON is returned either way, so callers
  // can compare error bodies too.
  static json Run(const json& body, long status = 200) {
    auto res = Generate(body);
    EXPECT_EQ(res.status, status) << body.dump() << " -> " << res.body;
    return res.Json();
  }
  // Shape of a refused run's body from the allocation service: a single "error" key with the
  // message.
  static json Error(const std::string& text) { return json{{"error", text}}; }
  static std::string S(std::uint64_t v) { return std::to_string(v); }
  // Fetches one print endpoint such as cards, labels, attendance, report or layout with a raw
  // query string. The response must also carry cache-control: no-store; checking it here covers
  // every call site.
  static json Print(const std::string& kind, const std::string& query) {
    auto res = Admin().Get("/api/admin/master/room-allocation/print-" + kind + "?" + query);
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.headers["cache-control"], "no-store") << kind;
    return res.Json();
  }
  // Everything a failed run could have left.
  static std::string Footprint() {
    // Joins the allocation, room and session counts with the exam_number:seat_number pairs in
    // exam-number order. Any row added, removed or renumbered therefore changes the string.
    // coalesce makes an empty allocation table yield '' rather than NULL, which would null the
    // whole concatenation.
    return One(
        "SELECT (SELECT count(*) FROM exam_allocations) || '/' || (SELECT count(*) FROM rooms) || '/' || "
        "(SELECT count(*) FROM event_sessions) || '/' || coalesce((SELECT string_agg(exam_number || ':' || "
        "seat_number, ',' ORDER BY exam_number) FROM exam_allocations), '')");
  }
};

TEST_F(SeatingAllocationTest, SerialFillsTheFirstSlotRoomByRoom) {
  const auto event = Event("PAS", "PAS");
  // Sesi 2 is created before Sesi 1. Every seat landing in Sesi 1 shows that the slot is chosen by
  // start time, not by creation order.
  Slot(event, "Sesi 2", "10:00:00");
  Slot(event, "Sesi 1", "07:30:00");
  const auto r1 = Room(event, "R1", 30);
  Room(event, "R2", 30);
  const auto level = Level("X");
  Students(level, Group(level, "X-1"), "A", 40);

  auto body = Run({{"event_id", event}, {"strategy", "serial"}});
  EXPECT_EQ(body, (json{{"message", "Alokasi berhasil di-generate."}, {"count", 40}}));
  const Map seats = Seats(event);
  ASSERT_EQ(seats.size(), 40u);
  // 40 students and two rooms of 30: A 01 to A 30 take R1 seats 1 to 30, and A 31 to A 40 take R2
  // seats 1 to 10.
  for (int i = 1; i <= 40; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "A %02d", i);
    EXPECT_EQ(seats.at(name), (i <= 30 ? "R1|Sesi 1|" + S(i) : "R2|Sesi 1|" + S(i - 30))) << name;
  }
  // The exam number joins the event code and the student's code: PAS and A-07 give PAS-A-07.
  EXPECT_EQ(One("SELECT exam_number FROM exam_allocations a JOIN students s ON s.id = a.student_id WHERE s.name = "
                "'A 07'"),
            "PAS-A-07");
  // All rows written by one run share a single created_at value.
  EXPECT_EQ(Count("SELECT count(DISTINCT created_at) FROM exam_allocations"), 1);
  (void)r1;
}

TEST_F(SeatingAllocationTest, SelectionAndRoomChoice) {
  const auto event = Event("PAS", "PAS");
  const auto elsewhere = Event("Lain", "L");
  Slot(event, "Sesi 1", "07:30:00");
  // Tutup is inactive as well, and every run here passes room_ids, so its 50 seats are never used.
  Room(event, "Tutup", 50, false);
  const auto foreign = Room(elsewhere, "Pinjam", 10);
  const auto inactive = Room(event, "Nonaktif", 10, false);
  const auto x = Level("X"), xi = Level("XI");
  const auto x1 = Group(x, "X-1"), xi1 = Group(xi, "XI-1");
  Students(x, x1, "A", 3);
  Students(xi, xi1, "B", 3);
  // C 01 belongs to X-1 but is created with "blocked" as the last argument. The second run's count
  // of 3 shows it is left out.
  Student("C-01", "C 01", x, x1, "", "Sesi 1", "blocked");

  // group_ids wins over level_ids; an inactive listed room is skipped, one of another event used.
  auto body = Run({{"event_id", event},
                   {"strategy", "serial"},
                   {"group_ids", {xi1}},
                   {"level_ids", {x}},
                   {"room_ids", {inactive, foreign}}});
  EXPECT_EQ(body["count"], 3);
  EXPECT_EQ(Seats(event), (Map{{"B 01", "Pinjam|Sesi 1|1"}, {"B 02", "Pinjam|Sesi 1|2"}, {"B 03", "Pinjam|Sesi 1|3"}}));

  // Levels select when no class is given; the blocked student is never seated.
  body = Run({{"event_id", event}, {"strategy", "serial"}, {"level_ids", {x}}, {"room_ids", {foreign}}});
  EXPECT_EQ(body["count"], 3);
  // The level run adds three rows to the three B seats already written: a run for other classes
  // keeps those seats.
  EXPECT_EQ(Count("SELECT count(*) FROM exam_allocations"), 6);
  ExpectSoundSeats(event);
}

TEST_F(SeatingAllocationTest, CrossGradeAlternatesClasses) {
  const auto event = Event("PAS", "PAS");
  Slot(event, "Sesi 1", "07:30:00");
  Room(event, "R1", 10);
  const auto level = Level("X");
  const auto ga = Group(level, "GA"), gb = Group(level, "GB"), gc = Group(level, "GC");
  // GC's students are inserted first, yet the expected order is GA, GB, GC. Following the order
  // the classes were created in, the passes take one student from each class in turn until each
  // class runs out.
  Students(level, gc, "C", 1);
  Students(level, ga, "A", 3);
  Students(level, gb, "B", 2);
  Run({{"event_id", event}, {"strategy", "cross_grade"}});
  // Classes by id (GA, GB, GC): passes of three, two and one student.
  EXPECT_EQ(Seats(event), (Map{{"A 01", "R1|Sesi 1|1"},
                               {"B 01", "R1|Sesi 1|2"},
                               {"C 01", "R1|Sesi 1|3"},
                               {"A 02", "R1|Sesi 1|4"},
                               {"B 02", "R1|Sesi 1|5"},
                               {"A 03", "R1|Sesi 1|6"}}));
}

TEST_F(SeatingAllocationTest, FixedStrategiesRefuseWithoutWritingAnything) {
  const auto event = Event("PAS", "PAS");
  const auto level = Level("X");
  const auto g1 = Group(level, "X-1");
  Students(level, g1, "A", 70);

  // The refusals are checked in order: unknown event, no slot, no active participants in the
  // chosen classes, no rooms. Each missing piece is added just after its refusal has been seen.
  EXPECT_EQ(Run({{"event_id", 999999}, {"strategy", "serial"}}, 500), Error("event not found: record not found"));
  EXPECT_EQ(Run({{"event_id", event}, {"strategy", "serial"}}, 500),
            Error("tidak ada sesi yang dikonfigurasi untuk event ini"));
  const auto slot = Slot(event, "Sesi 1", "07:30:00");
  EXPECT_EQ(Run({{"event_id", event}, {"strategy", "serial"}, {"group_ids", {987654}}}, 500),
            Error("tidak ada peserta aktif di tingkat / kelas yang dipilih"));
  EXPECT_EQ(Run({{"event_id", event}, {"strategy", "random_global"}}, 500),
            Error("ruangan ujian tidak tersedia atau tidak aktif"));
  Room(event, "R1", 30);
  Room(event, "R2", 30);

  // A first run for ten students, then 70 for 60 seats: the old seats stay.
  const auto other_group = Group(level, "X-2");
  Students(level, other_group, "Z", 10);
  // The ten Z students take ten of the 60 seats, leaving 50 for the 70 students of X-1.
  Run({{"event_id", event}, {"strategy", "serial"}, {"group_ids", {other_group}}});
  const std::string before = Footprint();
  // 70 needed against 50 free: the Z seats count as taken. The refused run must leave the
  // footprint exactly as it was.
  EXPECT_EQ(Run({{"event_id", event}, {"strategy", "serial"}, {"group_ids", {g1}}}, 500),
            Error("kapasitas tidak cukup! Butuh: 70 kursi, Tersedia: 50 kursi"));
  EXPECT_EQ(Footprint(), before);
  (void)slot;

  // Binding refusals answer with the envelope.
  auto res = Generate({{"strategy", "diagonal"}});
  // A missing event_id and an unknown strategy are both reported, comma-joined, in the
  // status/message envelope with 400, not in the error body used by the allocation service.
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Json(), (json{{"status", "fail"},
                              {"message", "Sesi Acara wajib diisi, Strategy tidak memenuhi syarat validasi (oneof)"}}));
}

TEST_F(SeatingAllocationTest, PartialRunsSkipSeatsOfTheEventsOtherStudents) {
  const auto event = Event("PAS", "PAS");
  Slot(event, "Sesi 1", "07:30:00");
  Room(event, "R1", 6);
  Room(event, "R2", 6);
  const auto level = Level("X");
  const auto g1 = Group(level, "X-1"), g2 = Group(level, "X-2");
  Students(level, g1, "A", 4);
  Students(level, g2, "B", 4);
  // Four A students take R1 seats 1 to 4. The B run then continues from R1 seat 5 instead of
  // renumbering.
  Run({{"event_id", event}, {"strategy", "serial"}, {"group_ids", {g1}}});
  Run({{"event_id", event}, {"strategy", "serial"}, {"group_ids", {g2}}});
  // The second class takes the free seats after the first; the first keeps its own.
  EXPECT_EQ(Seats(event), (Map{{"A 01", "R1|Sesi 1|1"},
                               {"A 02", "R1|Sesi 1|2"},
                               {"A 03", "R1|Sesi 1|3"},
                               {"A 04", "R1|Sesi 1|4"},
                               {"B 01", "R1|Sesi 1|5"},
                               {"B 02", "R1|Sesi 1|6"},
                               {"B 03", "R2|Sesi 1|1"},
                               {"B 04", "R2|Sesi 1|2"}}));
  // Run again for the first class only: its seats are given anew, around the second class.
  Run({{"event_id", event}, {"strategy", "cross_grade"}, {"group_ids", {g1}}});
  ExpectSoundSeats(event);
  // Eight rows after the rerun: the first class's old seats were replaced, not added to.
  EXPECT_EQ(Count("SELECT count(*) FROM exam_allocations"), 8);
  // Now the free seats are R1 1-4 and R2 3-6: eight students in eight seats would fit, nine would not.
  Student("A-05", "A 05", level, g1);
  Student("A-06", "A 06", level, g1);
  Student("A-07", "A 07", level, g1);
  Student("A-08", "A 08", level, g1);
  Student("A-09", "A 09", level, g1);
  // Nine A students now need seats. The four B seats stay excluded, and A's own current seats
  // count as free again, so 12 − 4 = 8 are available.
  EXPECT_EQ(Run({{"event_id", event}, {"strategy", "serial"}, {"group_ids", {g1}}}, 500),
            Error("kapasitas tidak cukup! Butuh: 9 kursi, Tersedia: 8 kursi"));
}

TEST_F(SeatingAllocationTest, AutoClassroomCreatesARoomPerClass) {
  const auto event = Event("PAS", "PAS");
  const auto level = Level("X");
  Students(level, Group(level, "X-1"), "X1", 25);
  Students(level, Group(level, "X-2"), "X2", 40);
  // No time slot: "Sesi 1" from 07:30 to 09:30 is made.
  auto body = Run({{"event_id", event}, {"strategy", "auto_classroom"}});
  // 25 + 40 = 65 students seated.
  EXPECT_EQ(body["count"], 65);
  EXPECT_EQ(One("SELECT name || ' ' || start_time || '-' || end_time FROM event_sessions"), "Sesi 1 07:30-09:30");
  // Each made room is named and coded after its class, shows five columns and is active. X-1 with
  // 25 students gets capacity 36, and X-2 with 40 gets 40.
  EXPECT_EQ(One("SELECT string_agg(name || '/' || code || '/' || capacity || '/' || display_columns || '/' || "
                "is_active, ',' ORDER BY name) FROM rooms"),
            "X-1/X-1/36/5/true,X-2/X-2/40/5/true");
  // Seat numbers run from 1 to the class size within each class's room.
  EXPECT_EQ(One("SELECT max(seat_number) FROM exam_allocations a JOIN rooms r ON r.id = a.room_id WHERE r.name = "
                "'X-1'"),
            "25");
  EXPECT_EQ(Seats(event).at("X2 40"), "X-2|Sesi 1|40");
  ExpectSoundSeats(event);

  // With the prefix: Lab X-1, coded LAB-X-1.
  const auto second = Event("PTS", "PTS");
  Run({{"event_id", second},
       {"strategy", "auto_classroom"},
       {"use_room_prefix", true},
       {"room_prefix", " Lab "},
       {"group_ids", {One("SELECT id FROM groups WHERE name = 'X-1'")}}},
      400);  // a text id is a binding error
  // Same request with a numeric id. The prefix " Lab " is trimmed for the name and upper-cased in
  // the code.
  Run({{"event_id", second},
       {"strategy", "auto_classroom"},
       {"use_room_prefix", true},
       {"room_prefix", " Lab "},
       {"group_ids", {std::stoull(One("SELECT id FROM groups WHERE name = 'X-1'"))}}});
  EXPECT_EQ(One("SELECT name || '/' || code FROM rooms WHERE event_id = " + S(second)), "Lab X-1/LAB-X-1");
}

TEST_F(SeatingAllocationTest, RoomByRoomStrategiesSeatEveryoneAndNameTheRoomsTooSmall) {
  // Each case builds its own event on an emptied database and states the expected count and the
  // exact warnings list in the success body.
  struct Case {
    const char* what;
    std::function<std::uint64_t()> event;  // makes the event, its rooms and students
    json request;
    int count;
    std::vector<std::string> warnings;
  };
  // One level X with classes A and B of per_class students each.
  const auto two_classes = [](int per_class) {
    const auto level = Level("X");
    Students(level, Group(level, "A"), "A", per_class);
    Students(level, Group(level, "B"), "B", per_class);
  };
  // Two rooms of four seats, eight in all, against 20 students.
  const auto small_rooms = [&](std::uint64_t event) {
    Slot(event, "Sesi 1", "07:30:00");
    Room(event, "R1", 4);
    Room(event, "R2", 4);
    two_classes(10);
    return event;
  };
  // Traces for the paired_cross cases. Without lanes, each room of four receives ten students
  // numbered 1 to 10, so each room gets one over-capacity warning. With column lanes and two
  // columns, only four of each room's ten find a seat, so six per room are left out and 8 are
  // seated.
  const std::vector<Case> cases = {
      {"auto_classroom: a room named like the class, too small, is used as it is",
       [] {
         const auto event = Event("PAS", "PAS");
         const auto level = Level("X");
         Students(level, Group(level, "X-1"), "X1", 3);
         Students(level, Group(level, "X-2"), "X2", 30);
         // A room already named after class X-2, with 20 seats, takes all 30 X-2 students instead
         // of a new room being made; seat numbers then reach 30.
         Room(event, "X-2", 20);
         return event;
       },
       {{"strategy", "auto_classroom"}},
       33,
       {"Ruang X-2 (Sesi 1): nomor kursi sampai 30, melebihi kapasitas 20 kursi."}},
      {"from_student_profile: the profile's room is not asked its capacity",
       [] {
         const auto event = Event("PAS", "PAS");
         Slot(event, "Sesi 1", "07:30:00");
         Room(event, "Kecil", 2);
         const auto level = Level("X");
         const auto g = Group(level, "X-1");
         // All three students name room Kecil and slot Sesi 1 in their profile.
         for (const char* code : {"P1", "P2", "P3"}) Student(code, code, level, g, "Kecil", "Sesi 1");
         return event;
       },
       {{"strategy", "from_student_profile"}},
       3,
       {"Ruang Kecil (Sesi 1): nomor kursi sampai 3, melebihi kapasitas 2 kursi."}},
      {"paired_cross: seats numbered on past the capacity",
       [&] { return small_rooms(Event("PAS", "PAS")); },
       {{"strategy", "paired_cross"}},
       20,
       {"Ruang R1 (Sesi 1): nomor kursi sampai 10, melebihi kapasitas 4 kursi.",
        "Ruang R2 (Sesi 1): nomor kursi sampai 10, melebihi kapasitas 4 kursi."}},
      {"paired_cross with column lanes: who finds no seat in the lane is not seated",
       [&] { return small_rooms(Event("PAS", "PAS")); },
       {{"strategy", "paired_cross"}, {"seating_pattern", "column_lane"}, {"display_columns", 2}},
       8,
       {"Ruang R1: 6 peserta tidak mendapat kursi karena lajur kolomnya penuh.",
        "Ruang R2: 6 peserta tidak mendapat kursi karena lajur kolomnya penuh."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clear between cases, because every case creates level X and its classes again.
    Clear();
    const auto event = c.event();
    json request = c.request;
    request["event_id"] = event;
    const json body = Run(request);
    EXPECT_EQ(body, (json{{"message", "Alokasi berhasil di-generate."}, {"count", c.count}, {"warnings", c.warnings}}));
    // Only seated students get rows, so the row count equals the reported count, including the
    // column-lane case where some are left out.
    EXPECT_EQ(Count("SELECT count(*) FROM exam_allocations"), c.count);
    // Rooms keep the capacity they had; two students never share a seat.
    EXPECT_EQ(Count("SELECT count(*) FROM rooms WHERE (name = 'X-2' AND capacity <> 20) OR (name IN ('R1', 'R2') AND "
                    "capacity <> 4) OR (name = 'Kecil' AND capacity <> 2)"),
              0);
    // The second argument is true only for the column-lane case, the one whose count is 8.
    ExpectSoundSeats(event, c.count == 8);
  }
}

TEST_F(SeatingAllocationTest, ProfileFollowsRoomAndSlotOfEachStudent) {
  const auto event = Event("PAS", "PAS");
  Slot(event, "Sesi 1", "07:30:00");
  Room(event, "Lab Komputer", 36, true, "LAB-01");
  const auto level = Level("X");
  const auto g = Group(level, "X-1");
  // " lab-01 " matches the room code LAB-01 after trimming and ignoring case. An empty slot name
  // ends up in Sesi 1.
  Student("P1", "Cici", level, g, " lab-01 ", "");
  // A room name and a slot name that differ only in case still match.
  Student("P2", "Ani", level, g, "LAB KOMPUTER", "sesi 1");
  // No room in the profile: the student goes to a made room Ruang 01 with the requested
  // room_capacity of 10.
  Student("P3", "Budi", level, g, "", "");
  // Neither Aula nor Sesi 3 exists. Each is created once and shared by Dodi and Eka despite their
  // different spelling.
  Student("P4", "Dodi", level, g, "Aula", "Sesi 3");
  Student("P5", "Eka", level, g, "aula", "SESI 3");
  Run({{"event_id", event}, {"strategy", "from_student_profile"}, {"room_capacity", 10}});
  // Ani gets seat 1 ahead of Cici, although Cici's code P1 comes first.
  EXPECT_EQ(Seats(event), (Map{{"Ani", "Lab Komputer|Sesi 1|1"},
                               {"Cici", "Lab Komputer|Sesi 1|2"},
                               {"Budi", "Ruang 01|Sesi 1|1"},
                               {"Dodi", "Aula|Sesi 3|1"},
                               {"Eka", "Aula|Sesi 3|2"}}));
  // The made Sesi 3 runs from 13:00 to 15:00.
  EXPECT_EQ(One("SELECT start_time || '-' || end_time FROM event_sessions WHERE name = 'Sesi 3'"), "13:00-15:00");
  EXPECT_EQ(One("SELECT capacity || '/' || code FROM rooms WHERE name = 'Ruang 01'"), "10/RUANG-01");
  // Three rooms in all: Lab Komputer, the made Ruang 01 and the made Aula.
  EXPECT_EQ(Count("SELECT count(*) FROM rooms"), 3);
}

TEST_F(SeatingAllocationTest, PairedCrossMixesClassesInSharedRooms) {
  const auto event = Event("PAS", "PAS");
  Slot(event, "Sesi 1", "07:30:00");
  const auto level = Level("X");
  for (const char* cls : {"A", "B", "C", "D"}) Students(level, Group(level, cls), cls, 20);
  // No rooms exist and no room_capacity is sent, so four rooms of 36 are created for 80 students.
  auto body = Run({{"event_id", event}, {"strategy", "paired_cross"}});
  EXPECT_EQ(body["count"], 80);
  EXPECT_EQ(One("SELECT string_agg(name || '/' || capacity, ',' ORDER BY name) FROM rooms"),
            "Ruang 01/36,Ruang 02/36,Ruang 03/36,Ruang 04/36");
  const Map seats = Seats(event);
  // A and B alternate in Ruang 01: A 01 gets seat 1, B 01 seat 2, and B 10 seat 20, so the room
  // holds the first ten of each. A 11 starts Ruang 02. C and D fill Ruang 03 and 04 the same way.
  EXPECT_EQ(seats.at("A 01"), "Ruang 01|Sesi 1|1");
  EXPECT_EQ(seats.at("B 01"), "Ruang 01|Sesi 1|2");
  EXPECT_EQ(seats.at("B 10"), "Ruang 01|Sesi 1|20");
  EXPECT_EQ(seats.at("A 11"), "Ruang 02|Sesi 1|1");
  EXPECT_EQ(seats.at("C 01"), "Ruang 03|Sesi 1|1");
  EXPECT_EQ(seats.at("D 20"), "Ruang 04|Sesi 1|20");
  ExpectSoundSeats(event);
}

TEST_F(SeatingAllocationTest, PairedCrossInterleavesTwoLevelsAndLanes) {
  const auto event = Event("PAS", "PAS");
  Slot(event, "Sesi 1", "07:30:00");
  const auto la = Level("A"), lb = Level("B");
  // Names put A1 first in the name-ordered list, then B1: levels A, B.
  Students(la, Group(la, "A1"), "A1", 4);
  Students(lb, Group(lb, "B1"), "B1", 4);
  Students(la, Group(la, "A2"), "A2", 4);
  Students(lb, Group(lb, "B2"), "B2", 4);
  // Five display columns and the prefix "Lab" give rooms Lab 01 to Lab 04, with lanes laid out
  // along the columns.
  Run({{"event_id", event},
       {"strategy", "paired_cross"},
       {"room_capacity", 36},
       {"seating_pattern", "column_lane"},
       {"display_columns", 5},
       {"use_room_prefix", true},
       {"room_prefix", "Lab"}});
  const Map seats = Seats(event);
  // Order A1, B1, A2, B2 in chunks of two: Lab 01 holds A1 and B1 halves, Lab 03 A2 and B2.
  EXPECT_EQ(seats.at("A1 01"), "Lab 01|Sesi 1|1");
  EXPECT_EQ(seats.at("A1 02"), "Lab 01|Sesi 1|6");
  EXPECT_EQ(seats.at("B1 01"), "Lab 01|Sesi 1|2");
  EXPECT_EQ(seats.at("B1 02"), "Lab 01|Sesi 1|7");
  EXPECT_EQ(seats.at("A1 03"), "Lab 02|Sesi 1|1");
  EXPECT_EQ(seats.at("A2 01"), "Lab 03|Sesi 1|1");
  EXPECT_EQ(seats.at("B2 04"), "Lab 04|Sesi 1|7");
  ExpectSoundSeats(event);
}

TEST_F(SeatingAllocationTest, EveryStrategySeatsEachStudentOnce) {
  const auto level = Level("X");
  const auto g1 = Group(level, "X-1"), g2 = Group(level, "X-2"), g3 = Group(level, "X-3");
  Students(level, g1, "A", 9);
  Students(level, g2, "B", 7);
  Students(level, g3, "C", 5);
  int n = 0;
  for (const char* strategy :
       {"serial", "random_global", "cross_grade", "auto_classroom", "from_student_profile", "paired_cross"}) {
    // Each event gets its own code, E1 to E6, so exam numbers never clash across events; a clash
    // is a refusal, as the exam-number test shows.
    const auto event = Event(strategy, std::string("E") + std::to_string(++n));
    Slot(event, "Sesi 1", "07:30:00");
    Slot(event, "Sesi 2", "10:00:00");
    Room(event, "Ruang 01", 30);
    Room(event, "X-1", 15);
    // Class X-3 sits first; the others then take the remaining seats.
    Run({{"event_id", event}, {"strategy", "serial"}, {"group_ids", {g3}}});
    auto body = Run({{"event_id", event}, {"strategy", strategy}, {"group_ids", {g1, g2}}, {"room_capacity", 40}});
    // 9 + 7 = 16 students of X-1 and X-2 in this run, and 21 distinct students in the event with
    // the five of X-3.
    EXPECT_EQ(body["count"], 16) << strategy;
    EXPECT_EQ(Count("SELECT count(DISTINCT student_id) FROM exam_allocations WHERE event_id = " + S(event)), 21)
        << strategy;
    ExpectSoundSeats(event);
  }
}

TEST_F(SeatingAllocationTest, ExamNumbersAreCheckedBeforeWriting) {
  const auto first = Event("PAS 1", "PAS");
  // Both events use the code PAS, so the second event's exam numbers would repeat the first's.
  const auto second = Event("PAS 2", "PAS");
  const auto level = Level("X");
  Students(level, Group(level, "X-1"), "A", 3);
  for (auto e : {first, second}) {
    Slot(e, "Sesi 1", "07:30:00");
    Room(e, "R1", 10);
  }
  Run({{"event_id", first}, {"strategy", "serial"}});
  const std::string before = Footprint();
  EXPECT_EQ(Run({{"event_id", second}, {"strategy", "serial"}}, 500),
            Error("nomor ujian PAS-A-01 sudah digunakan pada event lain. Gunakan kode event yang unik"));
  EXPECT_EQ(Footprint(), before);

  const std::string code(47, 'K');  // 47 + "-A-01": 52 characters
  Exec("UPDATE exam_events SET code = '" + code + "' WHERE id = " + S(second));
  EXPECT_EQ(Run({{"event_id", second}, {"strategy", "serial"}}, 500),
            Error("nomor ujian " + code + "-A-01 melebihi 50 karakter"));
  EXPECT_EQ(Footprint(), before);
  // Running the first event again replaces its own numbers without complaint.
  EXPECT_EQ(Run({{"event_id", first}, {"strategy", "cross_grade"}})["count"], 3);
}

TEST_F(SeatingAllocationTest, RunsOfOneEventTakeTurns) {
  const auto event = Event("PAS", "PAS");
  Slot(event, "Sesi 1", "07:30:00");
  Room(event, "R1", 200);
  const auto level = Level("X");
  Students(level, Group(level, "X-1"), "A", 120);
  std::vector<std::thread> threads;
  std::vector<long> statuses(6);
  // Six runs at once, alternating random_global and serial. All must return 200, and the end state
  // must hold exactly 120 sound seats, one per student.
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      statuses[i] = Generate({{"event_id", event}, {"strategy", i % 2 ? "serial" : "random_global"}}).status;
    });
  }
  for (auto& t : threads) t.join();
  for (long s : statuses) EXPECT_EQ(s, 200);
  EXPECT_EQ(Count("SELECT count(*) FROM exam_allocations"), 120);
  ExpectSoundSeats(event);
}

TEST_F(SeatingAllocationTest, PrintDataFiltersOrdersAndGuardsPasswords) {
  const auto event = Event("PAS", "PAS");
  const auto s1 = Slot(event, "Sesi 1", "07:30:00");
  const auto s2 = Slot(event, "Sesi 2", "10:00:00");
  // R2 is made before R1 and has capacity 2, code R-2 and six display columns. R1 has capacity 2
  // as well.
  const auto r2 = Room(event, "R2", 2, true, "R-2", 6);
  const auto r1 = Room(event, "R1", 2);
  (void)r1;
  const auto level = Level("X");
  const auto g = Group(level, "X-1");
  const auto program =
      Id("INSERT INTO programs (code, name, created_at) VALUES ('CETAK', 'Ilmu Alam', now()) "
         "ON CONFLICT (code) DO UPDATE SET name = EXCLUDED.name RETURNING id");
  Exec("UPDATE groups SET program_id = " + S(program) + " WHERE id = " + S(g));
  // Six students over two rooms of two seats and two slots, which offer eight seats in all.
  Students(level, g, "A", 6);
  Exec("UPDATE students SET program_id = " + S(program));
  Run({{"event_id", event}, {"strategy", "serial"}});

  json cards = Print("cards", "event_id=" + S(event) + "&session_id=" + S(s1));
  ASSERT_EQ(cards["data"].size(), 6u);  // session_id is not read by cards
  std::vector<std::string> order;
  for (const auto& a : cards["data"]) {
    order.push_back(a["room"]["name"].get<std::string>() + "/" + a["session"]["name"].get<std::string>() + "/" +
                    std::to_string(a["seat_number"].get<int>()));
  }
  // By room id (R2 was made first), then slot, then seat.
  EXPECT_EQ(order, (std::vector<std::string>{"R2/Sesi 1/1", "R2/Sesi 1/2", "R2/Sesi 2/1", "R2/Sesi 2/2", "R1/Sesi 1/1",
                                             "R1/Sesi 1/2"}));
  const json& first = cards["data"][0];
  EXPECT_EQ(first["exam_number"], "PAS-A-01");
  EXPECT_EQ(first["student"]["name"], "A 01");
  EXPECT_EQ(first["student"]["student_id"], "A-01");
  // Cards carry the plain password for printing, and the stored hash never appears.
  EXPECT_EQ(first["student"]["password_plain"], "pw-A-01");
  EXPECT_FALSE(first["student"].contains("password_hash"));
  EXPECT_EQ(first["student"]["group"]["name"], "X-1");
  EXPECT_EQ(first["student"]["level"]["code"], "X");
  EXPECT_EQ(first["student"]["program"]["name"], "Ilmu Alam");
  EXPECT_EQ(first["room"]["display_columns"], 6);
  EXPECT_EQ(first["room"]["capacity"], 2);
  // A card carries no nested event object.
  EXPECT_FALSE(first.contains("event"));
  // Labels carry the plain password as cards do.
  EXPECT_EQ(Print("labels", "event_id=" + S(event))["data"][0]["student"]["password_plain"], "pw-A-01");

  // Attendance, report and layout honour both room_id and session_id, and never include the plain
  // password.
  for (const char* kind : {"attendance", "report", "layout"}) {
    json list = Print(kind, "event_id=" + S(event) + "&room_id=" + S(r2) + "&session_id=" + S(s2));
    ASSERT_EQ(list["data"].size(), 2u) << kind;
    for (const auto& a : list["data"]) {
      EXPECT_EQ(a["session_id"], s2);
      EXPECT_FALSE(a["student"].contains("password_plain")) << kind;
      EXPECT_EQ(a["student"]["name"].get<std::string>().substr(0, 2), "A ");
    }
  }
  // Without an event_id, or with a non-numeric one, cards return an empty array rather than every
  // event's seats.
  EXPECT_EQ(Print("cards", "room_id=" + S(r2))["data"], json::array());
  EXPECT_EQ(Print("cards", "event_id=abc")["data"], json::array());
  // A non-numeric room_id is ignored, not treated as a match for nothing: all six seats of the
  // event come back.
  EXPECT_EQ(Print("layout", "event_id=" + S(event) + "&room_id=x")["data"].size(), 6u);

  // The reset clears the event; a reset of nothing still succeeds.
  auto res = Admin().Delete("/api/admin/master/room-allocation/event/" + S(event));
  EXPECT_EQ(res.Json(), (json{{"message", "Semua mapping pada event ini telah dihapus. Silakan generate ulang."}}));
  EXPECT_EQ(Count("SELECT count(*) FROM exam_allocations"), 0);
  // A non-numeric event id on reset still answers 200.
  EXPECT_EQ(Admin().Delete("/api/admin/master/room-allocation/event/abc").status, 200);
}

// What the printouts are drawn from (the print data and the school profile)
// names the school's own logo, or none: never the application's own.
TEST_F(SeatingAllocationTest, PrintoutsCarryTheSchoolsLogoOrNone) {
  const auto event = Event("PAT", "PAT");
  Slot(event, "Sesi 1", "07:30:00");
  Room(event, "Lab 1", 10);
  const auto level = Level("XI");
  Students(level, Group(level, "XI-1"), "L", 3);
  Run({{"event_id", event}, {"strategy", "serial"}});
  // Blanks both logo paths and the header, so no school logo is set when printing starts.
  Exec("UPDATE institutions SET logo_path = '', left_logo_path = '', header = '{}'");

  auto profile = [] {
    auto res = Admin().Get("/api/admin/master/institution");
    EXPECT_EQ(res.status, 200) << res.body;
    return res.Json()["data"];
  };
  auto branding = [] { return Client("").Get("/api/public/branding").Json()["data"]; };
  // Without a school logo.
  for (const char* kind : {"cards", "attendance", "report"}) {
    const json data = Print(kind, "event_id=" + S(event));
    EXPECT_EQ(data["data"].size(), 3u) << kind;
    // Neither a key nor a value containing "logo" may appear anywhere in the print data.
    EXPECT_EQ(data.dump().find("logo"), std::string::npos) << kind;
  }
  EXPECT_EQ(profile()["logo_path"], "");
  EXPECT_EQ(profile()["left_logo_path"], "");
  EXPECT_EQ(branding()["school_logo_url"], "");

  // With one: the stored picture, served as it was sent.
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png.resize(96, 'p');
  auto saved =
      Admin().PutMultipart("/api/admin/master/institution",
                           {{"name", "SMA Negeri 9"}, {"header", "{}"}, {"logo", png, "logo.png", "image/png"}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  const std::string logo = profile()["logo_path"];
  // The file is stored under /uploads/images/institutions/ with a logo_ prefix, not under the name
  // it was sent with. It is served back byte for byte.
  EXPECT_EQ(logo.rfind("/uploads/images/institutions/logo_", 0), 0u) << logo;
  EXPECT_NE(logo, "/logo.png");
  auto served = Client("").Get(logo);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, png);
  EXPECT_EQ(branding()["school_logo_url"], logo);
  // With a logo set, the report still returns all three rows.
  EXPECT_EQ(Print("report", "event_id=" + S(event))["data"].size(), 3u);
}

// Once a seat plan places a student, every screen names its room for the
// schedules of its event: the dashboard's card and profile, the printed card
// and the monitoring list with its room filter. The workbook's room stays
// where no plan places him.
TEST_F(SeatingAllocationTest, ThePlansRoomIsNamedOnEveryScreen) {
  const auto event = Event("PAS", "PAS");
  // The end date is moved 30 days ahead, keeping the event open around the schedule made below,
  // which runs from an hour ago to an hour from now.
  Exec("UPDATE exam_events SET end_date = now() + interval '30 days' WHERE id = " + S(event));
  const auto level = Level("X");
  const auto x1 = Group(level, "X-1"), x2 = Group(level, "X-2");
  // The fifth argument is the student's room from the workbook: Ani R01, Budi R02, Cici R01.
  const auto a = Student("A-1", "Ani", level, x1, "R01");
  const auto b = Student("B-1", "Budi", level, x1, "R02");
  const auto c = Student("C-1", "Cici", level, x2, "R01");  // no plan places her
  // Only X-1 is planned, so auto_classroom puts Ani and Budi in a room named X-1.
  Run({{"event_id", event}, {"strategy", "auto_classroom"}, {"group_ids", {x1}}});
  ASSERT_EQ(Seats(event).at("Ani"), "X-1|Sesi 1|1");

  const auto sch =
      Id("INSERT INTO schedules (event_id, title, start_datetime, end_datetime, duration_minutes, is_active) VALUES (" +
         S(event) + ", 'Matematika', now() - interval '1 hour', now() + interval '1 hour', 60, true) RETURNING id");
  Exec("INSERT INTO schedule_groups (schedule_id, group_id) VALUES (" + S(sch) + ", " + S(x1) + "), (" + S(sch) + ", " +
       S(x2) + ")");
  for (auto st : {a, b, c})
    Exec("INSERT INTO exam_participants (schedule_id, student_id, status) VALUES (" + S(sch) + ", " + S(st) +
         ", 'not_started')");

  // The student's dashboard: the card and the profile.
  auto dashboard = [](std::uint64_t st, const std::string& path) {
    auto res = Client(testsupport::StudentToken(st)).Get("/api/student/dashboard" + path);
    EXPECT_EQ(res.status, 200) << res.body;
    return res.Json()["data"];
  };
  // Ani and Budi see the plan's room X-1 on both the schedule card and the profile. Cici, whom no
  // plan places, sees her workbook room R01.
  for (const auto& [st, room] :
       std::vector<std::pair<std::uint64_t, std::string>>{{a, "X-1"}, {b, "X-1"}, {c, "R01"}}) {
    const json cards = dashboard(st, "/schedules?type=active");
    ASSERT_EQ(cards.size(), 1u) << st;
    EXPECT_EQ(cards[0]["room"], room) << st;
    EXPECT_EQ(dashboard(st, "/profile")["room"], room) << st;
  }
  // The printed card.
  const json cards = Print("cards", "event_id=" + S(event))["data"];
  // Only the two planned students get printed cards.
  ASSERT_EQ(cards.size(), 2u);
  for (const auto& card : cards) EXPECT_EQ(card["room"]["name"], "X-1");

  // The monitoring list: the room column, the filter's choices and the filter.
  auto participants = [&](const std::string& query) {
    auto res = Admin().Get("/api/admin/monitoring/participants/" + S(sch) + query);
    EXPECT_EQ(res.status, 200) << res.body;
    return res.Json()["data"];
  };
  const json all = participants("");
  std::map<std::string, std::string> rooms;
  for (const auto& row : all["data"]) rooms[row["name"]] = row["room_name"];
  EXPECT_EQ(rooms, (std::map<std::string, std::string>{{"Ani", "X-1"}, {"Budi", "X-1"}, {"Cici", "R01"}}));
  // The filter's choices are the distinct room names, sorted, mixing planned and workbook rooms.
  EXPECT_EQ(all["rooms"], json::array({"R01", "X-1"}));
  // The shared list and a name search (read by the database) filter alike.
  for (const std::string search : {"", "&search=i"}) {
    EXPECT_EQ(participants("?room=X-1" + search)["meta"]["total"], 2) << search;
    const json r01 = participants("?room=R01" + search);
    ASSERT_EQ(r01["meta"]["total"], 1) << search;
    EXPECT_EQ(r01["data"][0]["name"], "Cici");
    EXPECT_EQ(participants("?room=R02" + search)["meta"]["total"], 0) << search;
  }

  // Without a plan, every screen falls back to the workbook's room.
  ASSERT_EQ(Admin().Delete("/api/admin/master/room-allocation/event/" + S(event)).status, 200);
  EXPECT_EQ(dashboard(b, "/schedules?type=active")[0]["room"], "R02");
  EXPECT_EQ(dashboard(b, "/profile")["room"], "R02");
  EXPECT_EQ(participants("?room=R02&search=Budi")["meta"]["total"], 1);
}

}  // namespace
