#pragma once
// The device lock: a session answers only the device it is bound to (the
// start binds it, a proctor releases it). The start, the runner's load, the
// answer sync, the status check, the finish and violation reports all refuse
// another device with the same sentence, and nothing such a device sends is
// stored.
//
// The routes after the start name their device in the X-Device-Id header. A
// request that names none is another device, as at the start: leaving the
// header out must not be a way around the lock.

#include <nlohmann/json.hpp>
#include <string_view>

#include "internal/service/errors.h"

namespace exam {

inline constexpr const char* kLockedElsewhere =
    "Ujian terkunci pada perangkat lain. Silakan hubungi pengawas untuk reset perangkat.";

// The refusal (409): `device_locked` in its data tells the runner that this
// device is locked out, not that the session ended.
inline service::Error LockedElsewhere() {
  return service::Error(service::ErrorKind::InUse, kLockedElsewhere, nlohmann::ordered_json{{"device_locked", true}});
}

// Whether `device` (from the request; empty when it named none) may act on a
// session bound to `bound` (empty when not bound).
inline bool DeviceMayUse(std::string_view bound, std::string_view device) { return bound.empty() || bound == device; }

}  // namespace exam
