#pragma once
// The ownership condition of results and analysis statements: the user (the
// parameter `p`, for example "$1") created the schedule `s` or owns or shares
// one of its banks.

#include <string>

namespace repository::analytics {

inline std::string ScheduleOwnership(const std::string& p) {
  return "(s.created_by_id = " + p +
         " OR EXISTS (SELECT 1 FROM schedule_banks sb JOIN question_banks b ON b.id = sb.bank_id "
         "WHERE sb.schedule_id = s.id AND (b.owner_id = " +
         p + " OR EXISTS (SELECT 1 FROM cbt_bank_accesses a WHERE a.bank_id = b.id AND a.user_id = " + p + "))))";
}

}  // namespace repository::analytics
