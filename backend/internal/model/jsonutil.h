#pragma once
// JSON forms of values shared by the records and the services that write them.

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace model {

// A decimal in its shortest exact form: whole numbers without a fraction (75,
// not 75.0), others as the shortest text that reads back the same (1.5, 0.1).
inline nlohmann::ordered_json JsonNumber(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) {
    return static_cast<std::int64_t>(v);
  }
  return v;
}

}  // namespace model
