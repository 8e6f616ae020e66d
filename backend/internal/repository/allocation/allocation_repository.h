#pragma once
// SQL of seat allocations (exam_allocations) and of what a run reads: the
// students to seat and the seats other students already hold.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/write.h"

namespace pqxx {
class transaction_base;
}

namespace repository::allocation {

// Active students, each with its class record (group: id, name, level_id);
// only those of the classes when group_ids is not empty, else of the levels
// when level_ids is not empty; by name as the database orders text, then id.
std::vector<model::Student> LoadActiveStudents(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& group_ids,
                                               const std::vector<std::uint64_t>& level_ids);

struct HeldSeat {
  std::uint64_t room_id = 0;
  std::uint64_t session_id = 0;
  std::int64_t seat_number = 0;
};

// Seats of the event held by students outside student_ids (or by no student).
std::vector<HeldSeat> SeatsHeldByOthers(pqxx::transaction_base& tx, std::uint64_t event_id,
                                        const std::vector<std::uint64_t>& student_ids);

// The first of the exam numbers that an allocation outside this event's rows
// of these students already holds; nullopt when none is taken.
std::optional<std::string> FirstExamNumberTaken(pqxx::transaction_base& tx, std::uint64_t event_id,
                                                const std::vector<std::uint64_t>& student_ids,
                                                const std::vector<std::string>& exam_numbers);

// Deletes the allocations the students hold in the event (one statement).
void DeleteAllocationsOfStudents(pqxx::transaction_base& tx, std::uint64_t event_id,
                                 const std::vector<std::uint64_t>& student_ids);
// Deletes every allocation of the event (one statement).
void DeleteAllocationsOfEvent(pqxx::transaction_base& tx, std::uint64_t event_id);

// Rows per insert statement of InsertAllocations.
inline constexpr std::size_t kInsertBatch = 1000;
// Inserts the allocations, kInsertBatch rows per statement.
void InsertAllocations(pqxx::transaction_base& tx, const std::vector<model::ExamAllocation>& rows);

// The allocations of the event (filtered by room and time slot when not 0),
// each with its student (class, level and program loaded), room and time
// slot, by room id, time slot id and seat number; only students of the
// classes when the list is not empty. One statement.
std::vector<model::ExamAllocation> PrintData(pqxx::transaction_base& tx, std::uint64_t event_id, std::uint64_t room_id,
                                             std::uint64_t session_id, const std::vector<std::uint64_t>& classes);

}  // namespace repository::allocation
