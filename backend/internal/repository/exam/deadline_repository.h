#pragma once
// SQL of the deadline sweep: the running sessions whose time is over.

#include <cstdint>
#include <vector>

#include "internal/model/timeutil.h"

namespace pqxx {
class transaction_base;
}

namespace repository::exam {

// Ids of the running sessions (ongoing or blocked, with a start) whose
// deadline lies before `before`, ascending. The deadline is the runner's:
// start + the schedule's duration, or the schedule's end when it is strict
// and earlier, plus the session's extra minutes. Reads only running rows
// (idx_sessions_running).
std::vector<std::uint64_t> SessionsPastDeadline(pqxx::transaction_base& tx, model::Time before);

}  // namespace repository::exam
