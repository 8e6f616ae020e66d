// The six seat-allocation strategies as pure functions: exact seat maps for
// the documented examples, a fixed shuffle seed, and the invariants every
// run keeps (each student once, no seat twice; within capacity where the
// strategy stops there), and the warnings of rooms seated past it.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "internal/service/schedule/seating.h"

namespace {

using namespace schedule::seating;

Pupil P(std::uint64_t id, std::string name, std::uint64_t group_id = 0, std::string group_name = "",
        std::uint64_t level_id = 0) {
  // The code is "S" plus the id. Group id 0 means no class (has_group is false), and the level
  // goes into both group_level_id and level_id.
  Pupil p;
  p.id = id;
  p.name = std::move(name);
  p.code = "S" + std::to_string(id);
  p.group_id = group_id;
  p.has_group = group_id != 0;
  p.group_name = std::move(group_name);
  p.group_level_id = level_id;
  p.level_id = level_id;
  return p;
}

// A class of n students named "<prefix> 01".."<prefix> nn", ids from first_id.
std::vector<Pupil> Class(std::uint64_t group_id, const std::string& name, std::size_t n, std::uint64_t first_id,
                         std::uint64_t level_id = 1) {
  std::vector<Pupil> out;
  for (std::size_t i = 0; i < n; ++i) {
    char buf[64];
    // Two-digit numbering keeps name order equal to id order for up to 99 students.
    std::snprintf(buf, sizeof buf, "%s %02zu", name.c_str(), i + 1);
    out.push_back(P(first_id + i, buf, group_id, name, level_id));
  }
  return out;
}

std::vector<Pupil> Join(std::initializer_list<std::vector<Pupil>> parts) {
  std::vector<Pupil> out;
  // Order is kept, and each pupil's index in the result is what Placement::pupil refers to.
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<std::string> Names(const std::vector<Pupil>& pupils) {
  std::vector<std::string> out;
  for (const auto& p : pupils) out.push_back(p.name);
  return out;
}

// Rooms and time slots of an event held in memory, as the service's callbacks
// keep them in the database.
struct World {
  // Rooms are stored in creation order; their ids come from next_id, so they rise.
  std::vector<RoomRef> rooms;  // by id
  std::vector<SlotRef> slots;
  // Only rooms made through the callbacks get an entry here.
  std::map<std::uint64_t, std::int64_t> columns;  // room id -> display_columns
  // Start and end times, worked out from the slot name when NewSlot makes the slot.
  std::map<std::uint64_t, std::pair<std::string, std::string>> slot_times;
  // One counter serves both rooms and slots and starts at 100, so no generated id equals another
  // or the small slot ids tests set by hand.
  std::uint64_t next_id = 100;

  RoomRef Add(const std::string& name, std::int64_t capacity, const std::string& code = "") {
    // An empty code means the code RoomCode derives from the name.
    RoomRef r{next_id++, name, code.empty() ? RoomCode(name) : code, capacity};
    rooms.push_back(r);
    return r;
  }
  FindOrCreateRoom FindOrCreate() {
    return [this](const std::string& name, std::int64_t capacity, std::int64_t cols) {
      // The name must match exactly, case included. An existing room is returned unchanged, so the
      // requested capacity and columns are ignored for it.
      for (const auto& r : rooms) {
        if (r.name == name) return r;
      }
      RoomRef r = Add(name, capacity);
      columns[r.id] = cols;
      return r;
    };
  }
  CreateRoom Create() {
    return [this](const std::string& name, std::int64_t capacity, std::int64_t cols) {
      // Always makes a new room, even when one of that name exists.
      RoomRef r = Add(name, capacity);
      columns[r.id] = cols;
      return r;
    };
  }
  CreateSlot NewSlot() {
    return [this](const std::string& name) {
      SlotRef s{next_id++, name};
      slots.push_back(s);
      slot_times[s.id] = SmartSessionTimes(name);
      return s;
    };
  }
  // The returned pointer points into rooms and stays valid only until rooms grows.
  const RoomRef* Named(const std::string& name) const {
    for (const auto& r : rooms) {
      if (r.name == name) return &r;
    }
    return nullptr;
  }
};

// student name -> "room id/slot id/seat"
std::map<std::string, std::string> SeatMap(const std::vector<Pupil>& pupils, const std::vector<Placement>& placed) {
  std::map<std::string, std::string> out;
  for (const auto& p : placed) {
    // p.pupil indexes pupils, so each entry is keyed by the placed student's name.
    out[pupils[p.pupil].name] =
        std::to_string(p.seat.room_id) + "/" + std::to_string(p.seat.session_id) + "/" + std::to_string(p.seat.number);
  }
  return out;
}

// The seat numbers a room got, in the order of the students placed there.
std::vector<std::int64_t> SeatsIn(const std::vector<Placement>& placed, std::uint64_t room_id) {
  std::vector<std::int64_t> out;
  for (const auto& p : placed) {
    if (p.seat.room_id == room_id) out.push_back(p.seat.number);
  }
  return out;
}

// Every student placed once, no seat twice (the ones taken before included),
// none past its room's capacity.
// Each student at most once (exactly once when all_seated), no seat twice,
// and, when within_capacity, none past its room's capacity.
void ExpectSound(const std::vector<Pupil>& pupils, const std::vector<Placement>& placed,
                 const std::vector<RoomRef>& rooms, const std::vector<Seat>& taken_before = {},
                 bool within_capacity = true, bool all_seated = true) {
  std::set<std::size_t> students;
  // Students are tracked by index and seats by value. Seeding the seat set with taken_before makes
  // reuse of an already held seat count as a double.
  std::set<Seat> seats(taken_before.begin(), taken_before.end());
  std::map<std::uint64_t, std::int64_t> capacity;
  for (const auto& r : rooms) capacity[r.id] = r.capacity;
  for (const auto& p : placed) {
    EXPECT_TRUE(students.insert(p.pupil).second) << "student placed twice: " << pupils[p.pupil].name;
    EXPECT_TRUE(seats.insert(p.seat).second)
        << "seat given twice: room " << p.seat.room_id << " seat " << p.seat.number;
    // Stops this helper before the capacity lookup below, which would otherwise add the unknown
    // room with 0 seats.
    ASSERT_TRUE(capacity.count(p.seat.room_id)) << "unknown room " << p.seat.room_id;
    // Seat numbers start at 1.
    EXPECT_GE(p.seat.number, 1);
    if (within_capacity) {
      EXPECT_LE(p.seat.number, capacity[p.seat.room_id]) << "past capacity in room " << p.seat.room_id;
    }
  }
  // Skipped when some students may rightly be left without a seat.
  if (all_seated) EXPECT_EQ(students.size(), pupils.size());
}

// The service's pairing of an ordered list with a seat list.
std::vector<Placement> Pair(const std::vector<Pupil>& pupils, const std::vector<Pupil>& ordered,
                            const std::vector<Seat>& seats) {
  std::map<std::uint64_t, std::size_t> index;
  // Maps ids to indices, so placements refer to positions in pupils.
  for (std::size_t i = 0; i < pupils.size(); ++i) index[pupils[i].id] = i;
  std::vector<Placement> out;
  // The i-th ordered student takes the i-th seat. When there are fewer seats than students, the
  // rest get none.
  for (std::size_t i = 0; i < ordered.size() && i < seats.size(); ++i) out.push_back({index[ordered[i].id], seats[i]});
  return out;
}

// ---- fixed seat lists ----

TEST(SeatingFixed, SerialFillsTheFirstRoomThenTheNextInTheFirstSlot) {
  // 40 students and two rooms of 30. Seats run room by room inside the first slot, so students 0
  // to 29 take R1 seats 1 to 30 and students 30 to 39 take R2 seats 1 to 10 (i = 30 gives seat 1).
  // This holds whether or not a second slot is laid out.
  const auto pupils = Class(1, "X-1", 40, 1);
  const std::vector<RoomRef> rooms = {{1, "R1", "", 30}, {2, "R2", "", 30}};
  for (const std::vector<SlotRef>& slots :
       {std::vector<SlotRef>{{7, "Sesi 1"}}, std::vector<SlotRef>{{7, "Sesi 1"}, {8, "Sesi 2"}}}) {
    const auto seats = LayoutSeats(slots, rooms, Occupancy());
    // Every seat of every room in every slot is listed, 60 per slot.
    EXPECT_EQ(seats.size(), 60 * slots.size());
    const auto placed = Pair(pupils, OrderSerial(pupils), seats);
    ASSERT_EQ(placed.size(), 40u);
    for (std::size_t i = 0; i < 40; ++i) {
      EXPECT_EQ(placed[i].seat.session_id, 7u);
      EXPECT_EQ(placed[i].seat.room_id, i < 30 ? 1u : 2u);
      EXPECT_EQ(placed[i].seat.number, static_cast<std::int64_t>(i < 30 ? i + 1 : i - 29));
    }
  }
}

TEST(SeatingFixed, LayoutSkipsSeatsOthersHoldAndRoomsWithoutSeats) {
  // The held seats in slot 9 (R1 seat 2, R3 seat 1) are skipped, the held seat in slot 10 plays no
  // part, and the 0-seat room adds nothing. That leaves R1 seats 1 and 3 and R3 seat 2.
  const std::vector<RoomRef> rooms = {{1, "R1", "", 3}, {2, "Empty", "", 0}, {3, "R3", "", 2}};
  const Occupancy held({Seat{1, 9, 2}, Seat{3, 9, 1}, Seat{3, 10, 1}});
  const auto seats = LayoutSeats({{9, "A"}}, rooms, held);
  EXPECT_EQ(seats, (std::vector<Seat>{{1, 9, 1}, {1, 9, 3}, {3, 9, 2}}));
}

TEST(SeatingFixed, SerialOrdersByClassThenNameBytewise) {
  // Students with no class come first, then class 2, then class 5. Names compare bytewise, so
  // upper case sorts first: Budi before budi, Agus before Zaki.
  const std::vector<Pupil> pupils = {P(1, "budi", 5),  P(2, "Andi", 5), P(3, "Zaki"),
                                     P(4, "Citra", 2), P(5, "Budi", 5), P(6, "Agus")};
  EXPECT_EQ(Names(OrderSerial(pupils)), (std::vector<std::string>{"Agus", "Zaki", "Citra", "Andi", "Budi", "budi"}));
}

TEST(SeatingFixed, CrossGradeTakesOneOfEachClassPerPassByClassId) {
  // Class ids 3 (B), 5 (C) and 7 (A) set the turn order. Pass one gives B 01, C 01, A 01; pass two
  // gives B 02, A 02, since C is used up; pass three gives A 03.
  const std::vector<Pupil> pupils = Join({Class(7, "A", 3, 1), Class(3, "B", 2, 10), Class(5, "C", 1, 20)});
  EXPECT_EQ(Names(OrderCrossGrade(pupils)), (std::vector<std::string>{"B 01", "C 01", "A 01", "B 02", "A 02", "A 03"}));
}

TEST(SeatingFixed, RandomGlobalIsFixedByItsSeed) {
  const auto pupils = Class(1, "K", 8, 1);
  // Fisher-Yates over mt19937_64 with our own bounded step: the same on every build.
  EXPECT_EQ(Names(OrderRandomGlobal(pupils, 42)),
            (std::vector<std::string>{"K 08", "K 01", "K 06", "K 02", "K 03", "K 05", "K 04", "K 07"}));
  // The strategy name random_global gives the same order for the same seed. Another seed gives
  // another order, and an unknown name falls back to serial order.
  EXPECT_EQ(Names(OrderRandomGlobal(pupils, 42)), Names(ApplyStrategy(pupils, "random_global", 42)));
  EXPECT_NE(Names(OrderRandomGlobal(pupils, 42)), Names(OrderRandomGlobal(pupils, 43)));
  EXPECT_EQ(Names(ApplyStrategy(pupils, "anything", 42)), Names(OrderSerial(pupils)));
}

// ---- room by room ----

TEST(SeatingRooms, AutoClassroomGivesEachClassARoomOfItsOwn) {
  World w;
  const SlotRef first{1, "Sesi 1"};
  // X-2 (id 12) comes first in the input, but X-1 (id 11) gets the first room.
  const auto pupils = Join({Class(12, "X-2", 40, 100), Class(11, "X-1", 25, 1)});
  Occupancy occ;
  const auto placed = AutoClassroom(pupils, first, Options{}, w.FindOrCreate(), occ);
  ASSERT_EQ(w.rooms.size(), 2u);
  // Classes by id: X-1 first.
  EXPECT_EQ(w.rooms[0].name, "X-1");
  EXPECT_EQ(w.rooms[0].code, "X-1");
  // With default options, X-1's 25 students get a new room of 36 seats and X-2's 40 get one of 40.
  // Both rooms are laid out in 5 columns.
  EXPECT_EQ(w.rooms[0].capacity, 36);
  EXPECT_EQ(w.rooms[1].name, "X-2");
  EXPECT_EQ(w.rooms[1].capacity, 40);
  EXPECT_EQ(w.columns[w.rooms[0].id], 5);
  std::vector<std::int64_t> one_to_25, one_to_40;
  for (int i = 1; i <= 25; ++i) one_to_25.push_back(i);
  for (int i = 1; i <= 40; ++i) one_to_40.push_back(i);
  // Each class fills its own room from seat 1, all in the given slot.
  EXPECT_EQ(SeatsIn(placed, w.rooms[0].id), one_to_25);
  EXPECT_EQ(SeatsIn(placed, w.rooms[1].id), one_to_40);
  for (const auto& p : placed) EXPECT_EQ(p.seat.session_id, 1u);
  ExpectSound(pupils, placed, w.rooms);
}

TEST(SeatingRooms, AutoClassroomPrefixNoClassAndExistingRooms) {
  World w;
  Options opts;
  // When the prefix is on, spaces at either end are trimmed. When it is off, the prefix is empty
  // whatever was given.
  opts.prefix = EffectivePrefix("  Lab ", true);
  EXPECT_EQ(EffectivePrefix("Lab", false), "");
  auto pupils = Class(11, "X-1", 3, 1);
  pupils.push_back(P(50, "Tanpa Kelas"));
  Occupancy occ;
  AutoClassroom(pupils, {1, "Sesi 1"}, opts, w.FindOrCreate(), occ);
  ASSERT_NE(w.Named("Lab X-1"), nullptr);
  // The room name is the prefix, a space, then the class name, and the code is RoomCode of that
  // name.
  EXPECT_EQ(w.Named("Lab X-1")->code, "LAB-X-1");
  // A student with no class goes to a room named after group id 0.
  ASSERT_NE(w.Named("Lab Group 0"), nullptr);

  // A room named like the class with 20 seats for 30 students: used as it
  // is, seats 21 to 30 past its capacity, and named in the warnings.
  World small;
  const RoomRef x1 = small.Add("X-1", 20);
  Occupancy none;
  const auto crowd = Class(11, "X-1", 30, 1);
  // FindOrCreate finds X-1 by name and returns it as it is, so the 30 students keep counting past
  // its 20 seats instead of getting a bigger room.
  const auto placed = AutoClassroom(crowd, {1, "Sesi 1"}, Options{}, small.FindOrCreate(), none);
  ASSERT_EQ(small.rooms.size(), 1u);
  EXPECT_EQ(small.rooms[0].capacity, 20);
  std::vector<std::int64_t> want(30);
  for (int i = 0; i < 30; ++i) want[static_cast<std::size_t>(i)] = i + 1;
  EXPECT_EQ(SeatsIn(placed, x1.id), want);
  ExpectSound(crowd, placed, small.rooms, {}, false);
  // One warning for that room and slot, naming the highest seat used and the capacity.
  EXPECT_EQ(RoomWarnings(placed, small.rooms, {{1, "Sesi 1"}}, {}),
            (std::vector<std::string>{"Ruang X-1 (Sesi 1): nomor kursi sampai 30, melebihi kapasitas 20 kursi."}));
}

TEST(SeatingRooms, AutoClassroomClassesOfOneNameShareTheRoomWithoutSharingSeats) {
  World w;
  // Group ids 1 and 2 differ, but both classes are named A, so they land in one room.
  const auto pupils = Join({Class(1, "A", 10, 1), Class(2, "A", 10, 100)});  // two levels, one class name
  // This held seat is in room 0, which no World room has, so numbering is not shifted and the 20
  // students end at seat 20.
  Occupancy occ({Seat{0, 1, 1}});
  const auto placed = AutoClassroom(pupils, {1, "Sesi 1"}, Options{}, w.FindOrCreate(), occ);
  ASSERT_EQ(w.rooms.size(), 1u);
  ExpectSound(pupils, placed, w.rooms);
  EXPECT_EQ(SeatsIn(placed, w.rooms[0].id).back(), 20);
}

TEST(SeatingRooms, ProfileBucketsUseRoomsByNameOrCodeAndCreateMissingSlots) {
  World w;
  w.slots = {{1, "Sesi 1"}, {2, "Sesi 2"}};
  const RoomRef lab = w.Add("Lab Komputer", 36, "LAB-01");
  std::vector<Pupil> pupils = {P(1, "Cici"), P(2, "Ani"), P(3, "Budi"), P(4, "Dodi"), P(5, "Eka")};
  pupils[0].room_name = " lab-01 ";  // the code, another case
  pupils[1].room_name = "LAB KOMPUTER";
  pupils[1].session_name = "sesi 1";
  pupils[2].room_name = "";  // no profile: Ruang 01, first slot
  pupils[2].session_name = "";
  pupils[3].room_name = "Aula";
  pupils[3].session_name = "Sesi 3";  // missing: created 13:00-15:00
  pupils[4].room_name = "aula";
  pupils[4].session_name = "SESI 3";
  Occupancy occ;
  Options opts;
  // FromStudentProfile gets the default slot, the listed rooms and slots, and callbacks that
  // create the rooms and slots the profiles name but the lists lack.
  const auto placed = FromStudentProfile(pupils, w.slots[0], w.rooms, w.slots, opts, w.Create(), w.NewSlot(), occ);

  // The student with a blank room name goes to a newly made Ruang 01 with 36 seats.
  const RoomRef* ruang01 = w.Named("Ruang 01");
  const RoomRef* aula = w.Named("Aula");
  ASSERT_NE(ruang01, nullptr);
  ASSERT_NE(aula, nullptr);
  EXPECT_EQ(w.Named("aula"), nullptr);  // buckets differing in case share one room
  // Sesi 3 and SESI 3 make one new slot, spelled as first seen.
  ASSERT_EQ(w.slots.size(), 3u);
  const SlotRef sesi3 = w.slots[2];
  EXPECT_EQ(sesi3.name, "Sesi 3");
  EXPECT_EQ(w.slot_times[sesi3.id], (std::pair<std::string, std::string>{"13:00", "15:00"}));
  EXPECT_EQ(ruang01->capacity, 36);

  const auto map = SeatMap(pupils, placed);
  const auto at = [](std::uint64_t room, std::uint64_t slot, int seat) {
    return std::to_string(room) + "/" + std::to_string(slot) + "/" + std::to_string(seat);
  };
  // The lab by its name, then by its code ("lab komputer" sorts before "lab-01"): Ani, then Cici.
  EXPECT_EQ(map.at("Ani"), at(lab.id, 1, 1));
  EXPECT_EQ(map.at("Cici"), at(lab.id, 1, 2));
  EXPECT_EQ(map.at("Budi"), at(ruang01->id, 1, 1));
  EXPECT_EQ(map.at("Dodi"), at(aula->id, sesi3.id, 1));
  EXPECT_EQ(map.at("Eka"), at(aula->id, sesi3.id, 2));
  ExpectSound(pupils, placed, w.rooms);
}

TEST(SeatingRooms, ProfileNamesCompareWithoutUnicodeCase) {
  World w;
  w.slots = {{1, "Sesi 1"}};
  std::vector<Pupil> pupils = {P(1, "A"), P(2, "B")};
  pupils[0].room_name = "RUANG \xC3\x89LITE";          // "RUANG ÉLITE"
  pupils[1].room_name = "\xC2\xA0ruang \xC3\xA9lite";  // no-break space, "ruang élite"
  Occupancy occ;
  const auto placed = FromStudentProfile(pupils, w.slots[0], w.rooms, w.slots, Options{}, w.Create(), w.NewSlot(), occ);
  ASSERT_EQ(w.rooms.size(), 1u);
  // The room keeps the first spelling; neither the no-break space nor the case of the accented
  // letter splits the bucket.
  EXPECT_EQ(w.rooms[0].name, "RUANG \xC3\x89LITE");
  EXPECT_EQ(SeatsIn(placed, w.rooms[0].id), (std::vector<std::int64_t>{1, 2}));
}

TEST(SeatingRooms, AProfileRoomIsNotAskedItsCapacityNorGivesASeatTwice) {
  World w;
  w.slots = {{1, "Sesi 1"}};
  const RoomRef small = w.Add("Kecil", 2);
  std::vector<Pupil> pupils = {P(1, "A"), P(2, "B"), P(3, "C"), P(4, "D")};
  for (auto& p : pupils) p.room_name = "Kecil";
  pupils[3].room_name = "KECIL";  // the same room in another case
  Occupancy occ({Seat{small.id, 1, 2}});
  const auto placed = FromStudentProfile(pupils, w.slots[0], w.rooms, w.slots, Options{}, w.Create(), w.NewSlot(), occ);
  // Held seat 2 is skipped and numbering runs past the two-seat capacity: 1, 3, 4, 5. KECIL joins
  // the same room.
  EXPECT_EQ(SeatsIn(placed, small.id), (std::vector<std::int64_t>{1, 3, 4, 5}));
  ExpectSound(pupils, placed, w.rooms, {Seat{small.id, 1, 2}}, false);
}

TEST(SeatingRooms, SmartSessionTimesTestDigitsInOrder) {
  EXPECT_EQ(SmartSessionTimes("Sesi 2"), (std::pair<std::string, std::string>{"10:00", "12:00"}));
  // Sesi 23 contains both 2 and 3 and gets the times for 2, so 2 is tested first. A name like Pagi
  // gets 07:30 to 09:30.
  EXPECT_EQ(SmartSessionTimes("Sesi 23"), (std::pair<std::string, std::string>{"10:00", "12:00"}));
  EXPECT_EQ(SmartSessionTimes("Sesi 3"), (std::pair<std::string, std::string>{"13:00", "15:00"}));
  EXPECT_EQ(SmartSessionTimes("Sesi 4"), (std::pair<std::string, std::string>{"15:30", "17:30"}));
  EXPECT_EQ(SmartSessionTimes("Pagi"), (std::pair<std::string, std::string>{"07:30", "09:30"}));
}

TEST(SeatingRooms, RoomCodeIsCutOnACharacterBoundary) {
  // Upper case, spaces turned into hyphens, at most 20 bytes: RUANG-UJIAN-BERSAMA- is cut right
  // after its third hyphen.
  EXPECT_EQ(RoomCode("Lab X-1"), "LAB-X-1");
  EXPECT_EQ(RoomCode("ruang ujian bersama lantai dua"), "RUANG-UJIAN-BERSAMA-");
  // "é" takes bytes 20 and 21: the cut keeps 19 bytes rather than half of it.
  EXPECT_EQ(RoomCode("ABCDEFGHIJKLMNOPQRS\xC3\xA9XYZ"), "ABCDEFGHIJKLMNOPQRS");
  // 18 ASCII bytes plus the two-byte letter make exactly 20 bytes, so the letter is kept.
  EXPECT_EQ(RoomCode("ABCDEFGHIJKLMNOPQR\xC3\xA9XYZ"), "ABCDEFGHIJKLMNOPQR\xC3\xA9");
}

TEST(SeatingPaired, FourClassesOfOneLevelShareRoomsInPairs) {
  World w;
  const auto pupils =
      Join({Class(1, "A", 20, 1), Class(2, "B", 20, 100), Class(3, "C", 20, 200), Class(4, "D", 20, 300)});
  Occupancy occ;
  // Four classes of one level form two pairs, and each pair is spread over two new rooms of 36
  // seats, Ruang 01 to Ruang 04.
  const auto placed = PairedCross(pupils, {1, "Sesi 1"}, {}, Options{}, w.FindOrCreate(), occ);
  ASSERT_EQ(w.rooms.size(), 4u);
  EXPECT_EQ(w.rooms[0].name, "Ruang 01");
  EXPECT_EQ(w.rooms[3].name, "Ruang 04");
  EXPECT_EQ(w.rooms[0].capacity, 36);
  const auto map = SeatMap(pupils, placed);
  const auto in = [&](const std::string& name) { return map.at(name).substr(0, map.at(name).find('/')); };
  const auto id = [&](int i) { return std::to_string(w.rooms[i].id); };
  // Room 01: A 01..10 and B 01..10, alternating seat by seat; room 02 the second halves.
  EXPECT_EQ(map.at("A 01"), id(0) + "/1/1");
  EXPECT_EQ(map.at("B 01"), id(0) + "/1/2");
  EXPECT_EQ(map.at("A 02"), id(0) + "/1/3");
  EXPECT_EQ(map.at("B 10"), id(0) + "/1/20");
  // The second half of A starts room 02, again from seat 1.
  EXPECT_EQ(map.at("A 11"), id(1) + "/1/1");
  EXPECT_EQ(map.at("B 20"), id(1) + "/1/20");
  EXPECT_EQ(in("C 01"), id(2));
  EXPECT_EQ(in("D 10"), id(2));
  EXPECT_EQ(in("C 11"), id(3));
  EXPECT_EQ(in("D 20"), id(3));
  ExpectSound(pupils, placed, w.rooms);
}

TEST(SeatingPaired, ClassOrderAndChunks) {
  // Two levels, A first seen: A1, B1, A2, B2 in chunks of 2.
  const auto two_levels =
      Join({Class(10, "A1", 2, 1, 1), Class(20, "B1", 2, 10, 2), Class(11, "A2", 2, 20, 1), Class(21, "B2", 2, 30, 2)});
  // Returns the class order and how many classes share each run of rooms.
  auto [order, chunk] = PairedCrossClasses(two_levels);
  std::vector<std::string> names;
  for (const auto& c : order) names.push_back(c.group_name);
  EXPECT_EQ(names, (std::vector<std::string>{"A1", "B1", "A2", "B2"}));
  EXPECT_EQ(chunk, 2u);

  struct Case {
    std::size_t classes, chunk;
  };
  // Each expected chunk is the smallest divisor above one of the class count: 4 and 6 give 2, 9
  // gives 3, and 1, 3, 5 and 7 give themselves.
  for (const Case& c : {Case{1, 1}, Case{3, 3}, Case{4, 2}, Case{5, 5}, Case{6, 2}, Case{7, 7}, Case{9, 3}}) {
    std::vector<Pupil> pupils;
    for (std::size_t i = 0; i < c.classes; ++i) {
      auto cls = Class(i + 1, "K" + std::to_string(i), 3, 100 * (i + 1), 1);
      pupils.insert(pupils.end(), cls.begin(), cls.end());
    }
    EXPECT_EQ(PairedCrossClasses(pupils).second, c.chunk) << c.classes << " classes";
  }

  // Five classes of one level: one chunk over five rooms, a fifth of each class per room.
  World w;
  std::vector<Pupil> five;
  for (std::uint64_t i = 0; i < 5; ++i) {
    auto cls = Class(i + 1, std::string(1, static_cast<char>('A' + i)), 10, 100 * (i + 1));
    five.insert(five.end(), cls.begin(), cls.end());
  }
  Occupancy occ;
  const auto placed = PairedCross(five, {1, "Sesi 1"}, {}, Options{}, w.FindOrCreate(), occ);
  ASSERT_EQ(w.rooms.size(), 5u);
  // With ten students per class over five rooms, each room gets two of each class, ten seats in
  // all.
  for (const auto& r : w.rooms) EXPECT_EQ(SeatsIn(placed, r.id).size(), 10u);
  ExpectSound(five, placed, w.rooms);
}

TEST(SeatingPaired, ColumnLaneSeatsEachClassInItsOwnColumns) {
  // Capacity 36 in 5 columns with 2 lanes. Lane 0 takes columns 0, 2 and 4 and lane 1 takes
  // columns 1 and 3, listed column by column. Column 0 runs 1, 6, ..., 36 (eight seats) and the
  // others have seven each, so lane 0 has 22 seats and lane 1 has 14.
  EXPECT_EQ(LaneSeats(36, 5, 2, 0), (std::vector<std::int64_t>{1,  6,  11, 16, 21, 26, 31, 36, 3,  8,  13,
                                                               18, 23, 28, 33, 5,  10, 15, 20, 25, 30, 35}));
  EXPECT_EQ(LaneSeats(36, 5, 2, 1), (std::vector<std::int64_t>{2, 7, 12, 17, 22, 27, 32, 4, 9, 14, 19, 24, 29, 34}));

  World w;
  const auto pupils = Join({Class(1, "A", 10, 1), Class(2, "B", 10, 100)});
  Options opts;
  opts.seating_pattern = "column_lane";
  Occupancy occ;
  const auto placed = PairedCross(pupils, {1, "Sesi 1"}, {}, opts, w.FindOrCreate(), occ);
  const auto map = SeatMap(pupils, placed);
  const std::string r1 = std::to_string(w.Named("Ruang 01")->id) + "/1/";
  // A follows lane 0 down column 0, reaching 21 at A 05, while B starts lane 1 at seat 2.
  EXPECT_EQ(map.at("A 01"), r1 + "1");
  EXPECT_EQ(map.at("A 02"), r1 + "6");
  EXPECT_EQ(map.at("A 05"), r1 + "21");
  EXPECT_EQ(map.at("B 01"), r1 + "2");
  EXPECT_EQ(map.at("B 02"), r1 + "7");
  ExpectSound(pupils, placed, w.rooms);
}

TEST(SeatingPaired, AColumnLaneTooShortLeavesTheSurplusWithoutASeat) {
  World w;
  const RoomRef narrow = w.Add("Sempit", 10);  // 5 columns, 2 rows: lane 0 has columns 0, 2, 4 = 6 seats
  Options opts;
  opts.seating_pattern = "column_lane";
  const auto pupils = Join({Class(1, "A", 14, 1), Class(2, "B", 2, 100)});
  Occupancy occ;
  std::vector<Shortfall> unseated;
  const auto placed = PairedCross(pupils, {1, "Sesi 1"}, {narrow}, opts, w.FindOrCreate(), occ, &unseated);
  // The first room takes half of A (7) in a lane of 6: the last of them is left out.
  EXPECT_EQ(placed.size(), pupils.size() - 1);
  ExpectSound(pupils, placed, w.rooms, {}, true, false);
  // The student left out is reported as a Shortfall for that room, and RoomWarnings turns it into
  // a warning of its own.
  ASSERT_EQ(unseated.size(), 1u);
  EXPECT_EQ(unseated[0].room_id, narrow.id);
  EXPECT_EQ(unseated[0].students, 1u);
  EXPECT_EQ(RoomWarnings(placed, w.rooms, {{1, "Sesi 1"}}, unseated),
            (std::vector<std::string>{"Ruang Sempit: 1 peserta tidak mendapat kursi karena lajur kolomnya penuh."}));
}

TEST(SeatingPaired, ARoomAlreadyListedIsNotTakenTwice) {
  World w;
  const RoomRef r2 = w.Add("Ruang 02", 36);
  const auto pupils = Join({Class(1, "A", 4, 1), Class(2, "B", 4, 100)});
  Occupancy occ;
  // One listed room, two classes: "Ruang 02" is found but already listed, so "Ruang 03" is made.
  const auto placed = PairedCross(pupils, {1, "Sesi 1"}, {r2}, Options{}, w.FindOrCreate(), occ);
  ASSERT_EQ(w.rooms.size(), 2u);
  EXPECT_EQ(w.rooms[1].name, "Ruang 03");
  // Two classes of four are split over two rooms, two of each class per room.
  EXPECT_EQ(SeatsIn(placed, r2.id).size(), 4u);
  EXPECT_EQ(SeatsIn(placed, w.rooms[1].id).size(), 4u);
  ExpectSound(pupils, placed, w.rooms);
}

// Random inputs, every strategy: nobody twice, no seat twice; the room-by-room
// strategies seat everyone (past a small room's capacity, which the warnings
// name), column lanes stay within it, the fixed lists refuse what does not fit.
TEST(SeatingInvariants, EveryStrategyKeepsSeatsUnique) {
  // A fixed seed makes every run draw the same 60 inputs: up to six classes of 1 to 15 students on
  // levels 1 to 3, profile names that are blank or repeat in another case, two rooms of 8 to 37
  // seats, and three held seats.
  std::mt19937_64 rng(7);
  for (int round = 0; round < 60; ++round) {
    const std::size_t classes = 1 + rng() % 6;
    std::vector<Pupil> pupils;
    for (std::size_t c = 0; c < classes; ++c) {
      auto cls = Class(c + 1, "K" + std::to_string(c), 1 + rng() % 15, 1000 * (c + 1), 1 + rng() % 3);
      for (auto& p : cls) {
        p.room_name = rng() % 2 ? "Ruang 0" + std::to_string(rng() % 3) : "";
        if (rng() % 3 == 0) p.room_name = "ruang 01";
        p.session_name = rng() % 2 ? "Sesi " + std::to_string(1 + rng() % 3) : "";
      }
      pupils.insert(pupils.end(), cls.begin(), cls.end());
    }
    World w;
    w.slots = {{1, "Sesi 1"}};
    w.Add("Ruang 01", 8 + static_cast<std::int64_t>(rng() % 30));
    w.Add("Ruang 02", 8 + static_cast<std::int64_t>(rng() % 30));
    const std::vector<Seat> held = {{w.rooms[0].id, 1, 1}, {w.rooms[0].id, 1, 3}, {w.rooms[1].id, 1, 2}};
    Options opts;
    // Odd rounds use column lanes, which matter only for paired_cross.
    opts.seating_pattern = round % 2 ? "column_lane" : "";
    opts.room_capacity = 20 + static_cast<std::int64_t>(rng() % 30);
    const std::string strategies[] = {"auto_classroom", "from_student_profile", "paired_cross"};
    for (const auto& s : strategies) {
      // Each strategy works on its own copy, and its callbacks capture that copy, so rooms one
      // strategy creates are not seen by the next.
      World world = w;
      Occupancy occ(held);
      std::vector<Placement> placed;
      std::vector<Shortfall> unseated;
      // Only paired_cross with lanes stays within capacity and may leave students out; the other
      // runs seat everyone, possibly past capacity.
      const bool lanes = s == "paired_cross" && opts.seating_pattern == "column_lane";
      if (s == "auto_classroom") {
        placed = AutoClassroom(pupils, world.slots[0], opts, world.FindOrCreate(), occ);
      } else if (s == "from_student_profile") {
        placed = FromStudentProfile(pupils, world.slots[0], world.rooms, world.slots, opts, world.Create(),
                                    world.NewSlot(), occ);
      } else {
        placed = PairedCross(pupils, world.slots[0], world.rooms, opts, world.FindOrCreate(), occ, &unseated);
      }
      ExpectSound(pupils, placed, world.rooms, held, lanes, !lanes);
      std::size_t left_out = 0;
      for (const auto& u : unseated) left_out += u.students;
      // No one is lost: seated students plus reported shortfalls equal all students.
      EXPECT_EQ(placed.size() + left_out, pupils.size()) << s;
      // A warning for each room and slot seated past its capacity, and each short lane.
      std::set<std::pair<std::uint64_t, std::uint64_t>> over;
      for (const auto& p : placed) {
        const auto room = std::find_if(world.rooms.begin(), world.rooms.end(),
                                       [&](const RoomRef& r) { return r.id == p.seat.room_id; });
        if (p.seat.number > room->capacity) over.insert({p.seat.room_id, p.seat.session_id});
      }
      EXPECT_EQ(RoomWarnings(placed, world.rooms, world.slots, unseated).size(), over.size() + unseated.size()) << s;
    }
    for (const std::string s : {"serial", "random_global", "cross_grade"}) {
      const Occupancy occ(held);
      // The fixed lists get every free seat in both slots.
      const auto seats = LayoutSeats({{1, "Sesi 1"}, {2, "Sesi 2"}}, w.rooms, occ);
      if (seats.size() < pupils.size()) continue;  // the run refuses
      // Each rng() call supplies a shuffle seed and also moves the stream on for later rounds.
      const auto placed = Pair(pupils, ApplyStrategy(pupils, s, rng()), seats);
      ExpectSound(pupils, placed, w.rooms, held);
    }
  }
}

}  // namespace
