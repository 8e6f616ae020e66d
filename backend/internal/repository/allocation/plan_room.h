#pragma once
// Which room a student sits a schedule in, as every screen names it: the room
// the seat plan of the schedule's exam event gives him; only where no plan
// places him, the room of his own record (the workbook's placement). These
// are SQL fragments that the queries of the dashboard and the monitoring
// screens embed, so that one rule decides the room everywhere.

#include <string>

namespace repository::allocation {

// The seat plan's room name of the student for the schedule, NULL when the
// schedule has no event or its plan does not place him; schedule and
// student are SQL expressions (a column, a parameter).
inline std::string PlanRoomSQL(const std::string& schedule, const std::string& student) {
  return "(SELECT plan_r.name FROM schedules plan_s"
         " JOIN exam_allocations plan_a ON plan_a.event_id = plan_s.event_id"
         " JOIN rooms plan_r ON plan_r.id = plan_a.room_id"
         " WHERE plan_s.id = " +
         schedule + " AND plan_a.student_id = " + student + ")";
}

}  // namespace repository::allocation
