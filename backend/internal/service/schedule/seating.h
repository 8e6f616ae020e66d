#pragma once
// The six seat-allocation strategies as plain functions: students in, seats
// out. They know no database; the allocation service hands them the loaded
// students, rooms and time slots, and two callbacks that find or create a
// room or a time slot inside the run's transaction.
//
// Every order is fixed, so a run is a function of its inputs and one seed:
//   - seat list: time slots as given (by start_time as text), rooms as given
//     (by id), seats 1..capacity;
//   - serial: class id (no class = 0, first), then name bytewise, stable;
//   - random_global: Fisher-Yates over mt19937_64 (utils/random/shuffle.h)
//     from the run's seed;
//   - cross_grade: one bucket per class keeping the loaded order, buckets
//     visited by class id ascending;
//   - auto_classroom: groups by class id ascending;
//   - from_student_profile: buckets in byte order of their key;
//   - paired_cross: classes in first-seen order, levels interleaved.
//
// No seat is given twice: seats held by the event's other students (and seats
// given earlier in the same run) are skipped. The fixed seat lists stop at
// each room's capacity; the strategies that place students room by room seat
// everyone, numbering on past a room's capacity where the room is too small
// (RoomWarnings names such rooms), except the column lanes of paired_cross,
// which end at the capacity and leave the surplus without a seat.

#include <cstdint>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace schedule::seating {

// A student as the strategies see it.
struct Pupil {
  std::uint64_t id = 0;
  std::string name;
  std::string code;            // login code (students.student_id)
  std::uint64_t group_id = 0;  // 0: no class
  bool has_group = false;      // the class record was loaded
  std::string group_name;
  std::uint64_t group_level_id = 0;
  std::uint64_t level_id = 0;  // the student's own level, 0 when none
  std::string room_name;       // profile room (from_student_profile)
  std::string session_name;    // profile time slot (from_student_profile)
};

struct RoomRef {
  std::uint64_t id = 0;
  std::string name;
  std::string code;
  std::int64_t capacity = 0;
};

struct SlotRef {
  std::uint64_t id = 0;
  std::string name;
};

struct Seat {
  std::uint64_t room_id = 0;
  std::uint64_t session_id = 0;
  std::int64_t number = 0;
  bool operator==(const Seat&) const = default;
  bool operator<(const Seat& o) const {
    return std::tie(room_id, session_id, number) < std::tie(o.room_id, o.session_id, o.number);
  }
};

// One seated student: an index into the run's student list and the seat.
struct Placement {
  std::size_t pupil = 0;
  Seat seat;
};

// Seats already taken in the event: by students outside the run, then by the
// run itself as it seats.
class Occupancy {
 public:
  Occupancy() = default;
  explicit Occupancy(const std::vector<Seat>& taken) : taken_(taken.begin(), taken.end()) {}
  bool Taken(const Seat& s) const { return taken_.count(s) != 0; }
  void Take(const Seat& s) { taken_.insert(s); }

 private:
  std::set<Seat> taken_;
};

// Students of a room's column lanes that found no seat there.
struct Shortfall {
  std::uint64_t room_id = 0;
  std::size_t students = 0;
};

// ---- the strategies that fill a fixed seat list ----

// Students in order: class id, then name compared byte by byte (stable).
std::vector<Pupil> OrderSerial(const std::vector<Pupil>& pupils);
// A uniform permutation from the seed.
std::vector<Pupil> OrderRandomGlobal(const std::vector<Pupil>& pupils, std::uint64_t seed);
// Passes over the classes (class id ascending), one student of each per pass.
std::vector<Pupil> OrderCrossGrade(const std::vector<Pupil>& pupils);
// "cross_grade", "random_global", anything else serial.
std::vector<Pupil> ApplyStrategy(const std::vector<Pupil>& pupils, const std::string& strategy, std::uint64_t seed);

// For each time slot, for each room, seats 1..capacity that are not taken.
std::vector<Seat> LayoutSeats(const std::vector<SlotRef>& slots, const std::vector<RoomRef>& rooms,
                              const Occupancy& occupied);

// ---- the strategies that place students room by room ----

// The code of a created room: the name upper-cased, blanks as hyphens, cut to
// 20 bytes on a character boundary.
std::string RoomCode(const std::string& name);

// Start and end time of a time slot created from a profile name.
std::pair<std::string, std::string> SmartSessionTimes(const std::string& name);

// The trimmed prefix when it applies, else "".
std::string EffectivePrefix(const std::string& prefix, bool use_prefix);

// Finds the event's room with exactly this name (lowest id) or creates it
// with the capacity and columns given.
using FindOrCreateRoom =
    std::function<RoomRef(const std::string& name, std::int64_t capacity, std::int64_t display_columns)>;
using CreateRoom = std::function<RoomRef(const std::string& name, std::int64_t capacity, std::int64_t display_columns)>;
using CreateSlot = std::function<SlotRef(const std::string& name)>;

struct Options {
  std::string prefix;  // already trimmed, "" for none
  std::int64_t display_columns = 0;
  std::int64_t room_capacity = 0;
  std::string seating_pattern;
};

// Every class in a room of its own, all in the first time slot.
std::vector<Placement> AutoClassroom(const std::vector<Pupil>& pupils, const SlotRef& first_slot, const Options& opts,
                                     const FindOrCreateRoom& room, Occupancy& occupied);

// Students by the room and time slot of their profile. event_rooms and
// event_slots are the event's rooms and time slots in id order.
std::vector<Placement> FromStudentProfile(const std::vector<Pupil>& pupils, const SlotRef& first_slot,
                                          const std::vector<RoomRef>& event_rooms,
                                          const std::vector<SlotRef>& event_slots, const Options& opts,
                                          const CreateRoom& create_room, const CreateSlot& create_slot,
                                          Occupancy& occupied);

// Classes split into parts and mixed in shared rooms. rooms: the rooms to use
// first, in their order. With column lanes, the students a lane has no seat
// for are left out and counted in `unseated`.
std::vector<Placement> PairedCross(const std::vector<Pupil>& pupils, const SlotRef& first_slot,
                                   std::vector<RoomRef> rooms, const Options& opts, const FindOrCreateRoom& room,
                                   Occupancy& occupied, std::vector<Shortfall>* unseated = nullptr);

// What staff should know of a run, one sentence per room and time slot: a
// room whose seat numbers run past its capacity, and a room whose lanes left
// students without a seat. rooms and slots name the ids the placements use.
std::vector<std::string> RoomWarnings(const std::vector<Placement>& placed, const std::vector<RoomRef>& rooms,
                                      const std::vector<SlotRef>& slots, const std::vector<Shortfall>& unseated);

// ---- pieces of paired_cross, exposed for tests ----

struct ClassInfo {
  std::uint64_t group_id = 0;
  std::string group_name;
  std::uint64_t level_id = 0;
  std::vector<std::size_t> members;  // indexes into the student list, in name order
};

// The classes in their seating order and the chunk size.
std::pair<std::vector<ClassInfo>, std::size_t> PairedCrossClasses(const std::vector<Pupil>& pupils);

// Seat numbers of the lane o of c lanes in a grid of `columns` columns,
// column by column, up to the capacity.
std::vector<std::int64_t> LaneSeats(std::int64_t capacity, std::int64_t columns, std::size_t lanes, std::size_t lane);

}  // namespace schedule::seating
