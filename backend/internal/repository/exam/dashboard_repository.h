#pragma once
// SQL of the student dashboard: the schedules a student may see, his finished
// sessions, and the banks behind a schedule's card.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"

namespace pqxx {
class transaction_base;
}

namespace repository::exam {

enum class ScheduleList { kActive, kUpcoming, kHistory };

struct DashboardScheduleRow {
  model::Schedule schedule;
  std::string event_name;  // "" without an event
  std::string plan_room;   // the room the event's seat plan gives the student; "" when none
};

// The schedules of one list that admit the student: a schedule for chosen
// students when he has a participant row, a schedule for classes when it is
// linked to his class (group_id 0: none); with no religion filter or the
// student's religion (ignoring case). Active and upcoming lists ascend by
// start, history descends.
std::vector<DashboardScheduleRow> VisibleSchedules(pqxx::transaction_base& tx, ScheduleList list,
                                                   std::uint64_t student_id, std::uint64_t group_id,
                                                   const std::string& religion, model::Time now);

// The student's finished sessions, newest finish first (then highest id),
// then his running ones ("ongoing" or "blocked"), highest id first.
std::vector<model::ExamSession> SessionsOfStudent(pqxx::transaction_base& tx, std::uint64_t student_id);

// The room the seat plan of the student's next exam event gives him: of the
// events that place him and have not ended by now, the one that starts
// first (then the lowest id); nullopt when none does.
std::optional<std::string> CurrentPlanRoom(pqxx::transaction_base& tx, std::uint64_t student_id, model::Time now);

struct CardBankRow {
  std::uint64_t bank_id = 0;
  std::int64_t total_questions = 0;
  std::string question_config;  // JSON text
  std::optional<std::uint64_t> subject_id;
  std::string subject_name;
  std::string subject_code;
};

// The banks of a schedule in the order their links were stored.
std::vector<CardBankRow> ScheduleCardBanks(pqxx::transaction_base& tx, std::uint64_t schedule_id);

struct TypeCountRow {
  std::uint64_t bank_id = 0;
  std::string type;
  std::int64_t count = 0;
};

// The number of questions per bank and type.
std::vector<TypeCountRow> QuestionTypeCounts(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& bank_ids);

struct GradeRow {
  model::ExamSession session;
  model::Schedule schedule;
  std::string event_name;
};

// The student's finished sessions whose schedule exists, with the schedule
// and its event's name, newest finish first.
std::vector<GradeRow> GradeRows(pqxx::transaction_base& tx, std::uint64_t student_id);

}  // namespace repository::exam
