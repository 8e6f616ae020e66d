/*
 * Builds the seat allocations of an exam event in one transaction. It locks the event and makes
 * sure at least one session exists. It then loads the chosen active students and the seats the
 * event's other students already hold. Next it seats the students, either through a strategy that
 * may create rooms and sessions, or by pairing a fixed strategy's student order with the seats of
 * existing rooms. Every exam number is checked before the students' earlier allocations are
 * deleted and the new ones inserted, so any thrown error rolls back the whole run. ResetEvent
 * clears an event, and GetPrintData reads allocations limited to the caller's assigned classes.
 */
#include "internal/service/schedule/allocation_service.h"

#include <algorithm>
#include <stdexcept>

#include "internal/database/database.h"
#include "internal/repository/allocation/allocation_repository.h"
#include "internal/repository/event/event_repository.h"
#include "internal/repository/room/room_repository.h"
#include "internal/service/schedule/seating.h"
#include "internal/utils/random/shuffle.h"
#include "internal/utils/response/response.h"
#include "internal/utils/scope/scope.h"

namespace schedule {

namespace {

namespace alloc_repo = repository::allocation;
namespace event_repo = repository::event;
namespace room_repo = repository::room;
using seating::Pupil;
using seating::RoomRef;
using seating::SlotRef;

// The longest exam number the column holds, in characters.
constexpr std::size_t kExamNumberChars = 50;

// The strategies that may create rooms; every other strategy needs active rooms that already
// exist.
bool CreatesRooms(const std::string& strategy) {
  return strategy == "auto_classroom" || strategy == "from_student_profile" || strategy == "paired_cross";
}

// Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx): "é" is two bytes
// but counts as 1.
std::size_t Utf8Length(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
  return n;
}

// A missing group or level id becomes 0. has_group and the group fields are set only when the
// student's group record was loaded.
Pupil ToPupil(const model::Student& s) {
  Pupil p;
  p.id = s.id;
  p.name = s.name;
  p.code = s.student_code;
  p.group_id = s.group_id.value_or(0);
  if (s.group) {
    p.has_group = true;
    p.group_name = s.group->name;
    p.group_level_id = s.group->level_id;
  }
  p.level_id = s.level_id.value_or(0);
  p.room_name = s.room_name;
  p.session_name = s.session_name;
  return p;
}

RoomRef ToRef(const model::Room& r) { return RoomRef{r.id, r.name, r.code, r.capacity}; }
SlotRef ToRef(const model::EventSession& s) { return SlotRef{s.id, s.name}; }

std::vector<RoomRef> ToRefs(const std::vector<model::Room>& rooms) {
  std::vector<RoomRef> out;
  for (const auto& r : rooms) out.push_back(ToRef(r));
  return out;
}

}  // namespace

// When no seed source is given, SecureSeed supplies the seeds.
AllocationService::AllocationService(std::shared_ptr<database::DB> db, SeedSource seeds, model::Clock clock)
    : db_(std::move(db)),
      seeds_(seeds ? std::move(seeds) : SeedSource(random_order::SecureSeed)),
      clock_(std::move(clock)) {}

AllocationResult AllocationService::Generate(const AllocationGenerateRequest& req) {
  return db_->Tx([&](pqxx::work& tx) -> AllocationResult {
    AllocationResult result;
    const auto event = event_repo::LockEvent(tx, req.event_id);
    // A missing event ends the run before anything is written.
    if (!event) throw std::runtime_error("event not found: record not found");

    auto sessions = event_repo::ListSessionsOfEvent(tx, req.event_id);
    const bool creates_rooms = CreatesRooms(req.strategy);
    // Only room-creating strategies add a default session "Sesi 1" (07:30–09:30); the fixed
    // strategies refuse an event that has no sessions.
    if (sessions.empty()) {
      if (!creates_rooms) throw std::runtime_error("tidak ada sesi yang dikonfigurasi untuk event ini");
      model::EventSession first;
      first.event_id = req.event_id;
      first.name = "Sesi 1";
      first.start_time = "07:30";
      first.end_time = "09:30";
      first.is_active = true;
      event_repo::InsertSession(tx, first, clock_);
      sessions.push_back(first);
    }

    const auto students = alloc_repo::LoadActiveStudents(tx, req.group_ids, req.level_ids);
    if (students.empty()) throw std::runtime_error("tidak ada peserta aktif di tingkat / kelas yang dipilih");
    std::vector<Pupil> pupils;
    std::vector<std::uint64_t> student_ids;
    pupils.reserve(students.size());
    for (const auto& s : students) {
      pupils.push_back(ToPupil(s));
      student_ids.push_back(s.id);
    }

    // Seats the event's other students keep are not given again.
    std::vector<seating::Seat> held;
    // Passed to every strategy as occupied, so seats held by students outside this run are not
    // handed out again.
    for (const auto& h : alloc_repo::SeatsHeldByOthers(tx, req.event_id, student_ids)) {
      held.push_back(seating::Seat{h.room_id, h.session_id, h.seat_number});
    }
    seating::Occupancy occupied(held);

    // (student, seat) in the order they were seated.
    std::vector<std::pair<const Pupil*, seating::Seat>> seated;
    // seated keeps pointers into ordered and pupils, so neither vector may grow or be reassigned
    // after seating.
    std::vector<Pupil> ordered;  // the fixed strategies' order; seated points into it
    const SlotRef first_slot = ToRef(sessions.front());
    if (creates_rooms) {
      seating::Options opts;
      opts.prefix = seating::EffectivePrefix(req.room_prefix, req.use_room_prefix);
      opts.display_columns = req.display_columns;
      opts.room_capacity = req.room_capacity;
      opts.seating_pattern = req.seating_pattern;
      // Every room the run may seat students in, for its warnings.
      std::vector<RoomRef> used_rooms;
      // Each room created is recorded in used_rooms, and the lambda returns a copy of that entry.
      auto create_room = [&](const std::string& name, std::int64_t capacity, std::int64_t columns) {
        model::Room room;
        room.event_id = req.event_id;
        room.name = name;
        room.code = seating::RoomCode(name);
        room.capacity = capacity;
        room.display_columns = columns;
        room.is_active = true;
        room_repo::InsertRoom(tx, room, clock_);
        used_rooms.push_back(ToRef(room));
        return used_rooms.back();
      };
      // A room of the event with the same name is reused instead of created.
      auto find_or_create = [&](const std::string& name, std::int64_t capacity, std::int64_t columns) {
        if (auto found = room_repo::FindRoomByName(tx, req.event_id, name)) {
          used_rooms.push_back(ToRef(*found));
          return used_rooms.back();
        }
        return create_room(name, capacity, columns);
      };
      std::vector<SlotRef> used_slots;
      for (const auto& s : sessions) used_slots.push_back(ToRef(s));
      std::vector<seating::Shortfall> unseated;
      std::vector<seating::Placement> placements;
      // auto_classroom seats everyone in the first session only.
      if (req.strategy == "auto_classroom") {
        placements = seating::AutoClassroom(pupils, first_slot, opts, find_or_create, occupied);
      } else if (req.strategy == "from_student_profile") {
        // Sessions are ordered by id. Sessions that make_slot creates take their times from
        // SmartSessionTimes and join used_slots for the warnings. Creation errors are rethrown
        // with the room or session name attached.
        std::vector<model::EventSession> by_id = sessions;
        std::sort(by_id.begin(), by_id.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        std::vector<SlotRef> slots;
        for (const auto& s : by_id) slots.push_back(ToRef(s));
        auto make_room = [&](const std::string& name, std::int64_t capacity, std::int64_t columns) {
          try {
            return create_room(name, capacity, columns);
          } catch (const std::exception& e) {
            throw std::runtime_error("gagal membuat ruang " + name + ": " + response::ErrorText(e));
          }
        };
        auto make_slot = [&](const std::string& name) {
          model::EventSession s;
          s.event_id = req.event_id;
          s.name = name;
          std::tie(s.start_time, s.end_time) = seating::SmartSessionTimes(name);
          s.is_active = true;
          try {
            event_repo::InsertSession(tx, s, clock_);
          } catch (const std::exception& e) {
            throw std::runtime_error("gagal membuat sesi " + name + ": " + response::ErrorText(e));
          }
          used_slots.push_back(ToRef(s));
          return used_slots.back();
        };
        // All of the event's rooms are offered to the strategy and counted in the warnings.
        const auto event_rooms = ToRefs(room_repo::RoomsOfEvent(tx, req.event_id));
        used_rooms.insert(used_rooms.end(), event_rooms.begin(), event_rooms.end());
        placements =
            seating::FromStudentProfile(pupils, first_slot, event_rooms, slots, opts, make_room, make_slot, occupied);
      } else {
        // paired_cross uses the requested rooms, or else the event's active rooms by name, and
        // collects the students it cannot seat as warnings instead of failing.
        const auto rooms = req.room_ids.empty() ? room_repo::ActiveRoomsOfEventByName(tx, req.event_id)
                                                : room_repo::ActiveRoomsByIDs(tx, req.room_ids);
        const auto listed = ToRefs(rooms);
        used_rooms.insert(used_rooms.end(), listed.begin(), listed.end());
        placements = seating::PairedCross(pupils, first_slot, listed, opts, find_or_create, occupied, &unseated);
      }
      // Each placement's pupil is an index into pupils.
      for (const auto& p : placements) seated.emplace_back(&pupils[p.pupil], p.seat);
      result.warnings = seating::RoomWarnings(placements, used_rooms, used_slots, unseated);
    } else {
      const auto rooms = req.room_ids.empty() ? room_repo::ActiveRoomsOfEvent(tx, req.event_id)
                                              : room_repo::ActiveRoomsByIDs(tx, req.room_ids);
      if (rooms.empty()) throw std::runtime_error("ruangan ujian tidak tersedia atau tidak aktif");
      std::vector<SlotRef> slots;
      for (const auto& s : sessions) slots.push_back(ToRef(s));
      // Only random_global draws a seed; the other strategies get 0.
      const std::uint64_t seed = req.strategy == "random_global" ? seeds_() : 0;
      ordered = seating::ApplyStrategy(pupils, req.strategy, seed);
      const std::vector<seating::Seat> seats = seating::LayoutSeats(slots, ToRefs(rooms), occupied);
      // Example: 40 students and 36 free seats throws "Butuh: 40 kursi, Tersedia: 36 kursi".
      if (seats.size() < ordered.size()) {
        throw std::runtime_error("kapasitas tidak cukup! Butuh: " + std::to_string(ordered.size()) +
                                 " kursi, Tersedia: " + std::to_string(seats.size()) + " kursi");
      }
      // The i-th student in strategy order takes the i-th seat in LayoutSeats order.
      for (std::size_t i = 0; i < ordered.size(); ++i) seated.emplace_back(&ordered[i], seats[i]);
    }

    std::vector<model::ExamAllocation> rows;
    // Every row shares one timestamp for created and updated.
    const model::Time now = clock_();
    rows.reserve(seated.size());
    for (const auto& [pupil, seat] : seated) {
      model::ExamAllocation a;
      a.event_id = req.event_id;
      a.student_id = pupil->id;
      a.room_id = seat.room_id;
      a.session_id = seat.session_id;
      a.seat_number = seat.number;
      // Event code "UTS" and student code "1001" give "UTS-1001".
      a.exam_number = event->code + "-" + pupil->code;
      a.created_at = now;
      a.updated_at = now;
      rows.push_back(std::move(a));
    }

    // Exam numbers are checked before anything is written.
    std::vector<std::string> numbers;
    numbers.reserve(rows.size());
    for (const auto& a : rows) {
      // The length is measured in characters through Utf8Length, not in bytes.
      if (Utf8Length(a.exam_number) > kExamNumberChars) {
        throw std::runtime_error("nomor ujian " + a.exam_number + " melebihi 50 karakter");
      }
      numbers.push_back(a.exam_number);
    }
    // A number already used outside these students' allocations of this event stops the run before
    // any delete.
    if (auto taken = alloc_repo::FirstExamNumberTaken(tx, req.event_id, student_ids, numbers)) {
      throw std::runtime_error("nomor ujian " + *taken +
                               " sudah digunakan pada event lain. Gunakan kode event yang unik");
    }

    // Only these students' earlier allocations of this event are replaced; other students keep
    // their seats.
    alloc_repo::DeleteAllocationsOfStudents(tx, req.event_id, student_ids);
    alloc_repo::InsertAllocations(tx, rows);
    result.count = rows.size();
    return result;
  });
}

void AllocationService::ResetEvent(std::uint64_t event_id) {
  db_->Tx([&](pqxx::work& tx) {
    // The event is locked before its allocations are removed, the same way Generate takes it
    // first.
    event_repo::LockEvent(tx, event_id);
    alloc_repo::DeleteAllocationsOfEvent(tx, event_id);
  });
}

std::vector<model::ExamAllocation> AllocationService::GetPrintData(std::uint64_t event_id, std::uint64_t room_id,
                                                                   std::uint64_t session_id, std::uint64_t caller_id,
                                                                   const std::string& role) {
  // Event id 0 returns an empty list without touching the database.
  if (event_id == 0) return {};
  return db_->Run([&](pqxx::nontransaction& n) {
    // The caller's assigned classes for the role restrict which allocation rows are printed.
    const auto classes = scope::GetAssignedGroupIDs(n, caller_id, role);
    return alloc_repo::PrintData(n, event_id, room_id, session_id, classes);
  });
}

}  // namespace schedule
