#pragma once
// Which room a student sits a schedule in, as every screen names it: the room
// the seat plan of the schedule's exam event gives him; only where no plan
// places him, another room (the student's own record, the workbook's
// placement; monitoring first looks at his participant row). These are SQL
// fragments that the queries of the dashboard and the monitoring screens
// embed, so that one rule finds the plan's room everywhere.

#include <string>

namespace repository::allocation {

// Joins from a schedules row (its alias) to the room the plan of its event
// gives the student (an SQL expression: a column, a parameter), named `room`;
// its columns are NULL when the schedule has no event or the plan does not
// place him. Both joins follow indexed columns (the plan's unique event and
// student, the room's key), so a query over a whole schedule reads the plan
// in one hash join instead of a look-up per row.
inline std::string PlanRoomJoins(const std::string& schedule_row, const std::string& student, const std::string& room) {
  const std::string seat = room + "_seat";
  return " LEFT JOIN exam_allocations " + seat + " ON " + seat + ".event_id = " + schedule_row + ".event_id AND " +
         seat + ".student_id = " + student + " LEFT JOIN rooms " + room + " ON " + room + ".id = " + seat + ".room_id";
}

// The plan's room name of the student for the schedule as one value, NULL
// when no plan places him; schedule and student are SQL expressions. For a
// query over a few schedules of one student (the dashboard).
inline std::string PlanRoomSQL(const std::string& schedule, const std::string& student) {
  return "(SELECT plan_r.name FROM schedules plan_s" + PlanRoomJoins("plan_s", student, "plan_r") +
         " WHERE plan_s.id = " + schedule + ")";
}

}  // namespace repository::allocation
