#pragma once
// Remedial schedules: the schedules that can have one, and the generation of
// a remedial schedule in one transaction: a copy of the source's settings with
// new times, the same banks, the classes of the failing students and exactly
// those students enrolled.
//
// Decisions:
// - A start or end in neither accepted form ("2024-05-01T08:00" or
//   "2024-05-01 08:00" in the server's zone, or RFC 3339 with seconds and a
//   zone), or an end not after the start, is refused (service::BadRequest with
//   the reason) instead of storing year-1 times.
// - A student with several failing attempts is enrolled once.
// - The title "Remedial - <source title>" is cut to 255 characters.
//
// Reach (reach.h): a teacher lists and generates from the schedules he reaches
// only, and only when he may use every bank of the source (the bank access
// rule, as for creating a schedule); an operator limited to classes sees the
// counts of his classes' students and enrols only those.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"
#include "internal/service/analytics/reach.h"

namespace database {
class DB;
}
namespace pqxx {
class transaction_base;
}

namespace analytics {

struct GenerateRemedialRequest {
  std::uint64_t source_schedule_id = 0;
  std::string start_datetime;
  std::string end_datetime;
  std::optional<double> passing_grade;
};

class RemedialService {
 public:
  explicit RemedialService(std::shared_ptr<database::DB> db, model::Clock clock = model::SystemClock());

  // The list of RemedialEligibleSchedule records within the caller's reach.
  nlohmann::ordered_json GetEligibleSchedules(const Caller& caller);
  // Throws service::BadRequest for unreadable times, service::Forbidden for a
  // source or a bank outside the caller's reach, std::runtime_error with the
  // generation's sentence for anything else; nothing is written then. The
  // caller is the creator. Returns the new schedule's id.
  std::uint64_t GenerateRemedial(const GenerateRemedialRequest& req, const Caller& caller);

 private:
  std::shared_ptr<database::DB> db_;
  model::Clock clock_;
};

// The record of a remedial schedule drawn from source (the remedial
// generation and the AI remedial exam): the source's event, working times,
// flags and type order with the new times, one attempt, the given passing
// grade or else the source's, active, created by creator (none for 0), the
// title "<label> - <source title>" cut to 255 characters and label as the
// session name.
model::Schedule RemedialScheduleOf(const model::Schedule& source, const std::string& label, model::Time start,
                                   model::Time end, std::optional<double> passing_grade, std::uint64_t creator);

// Stores rec (its id and stored values read back) with its flags, passing
// grade and minimum duration as they are, false and 0 included. A failure
// throws std::runtime_error "gagal membuat jadwal remedial: <reason>".
void InsertRemedialSchedule(pqxx::transaction_base& tx, model::Schedule& rec, const model::Clock& clock);

// A time of the request: "YYYY-MM-DDTHH:MM" (or with a blank for the "T") in
// the local zone, else RFC 3339; nullopt when neither.
std::optional<model::Time> ParseRemedialTime(const std::string& text);

}  // namespace analytics
