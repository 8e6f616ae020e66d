#pragma once
// Lets a student's request through the exam write gate (service/exam/write_gate.h)
// for as long as it runs; while the gate is held it answers 503 with
// Retry-After, and the student's client tries again.

#include <memory>

#include "internal/httpx/http.h"

namespace exam {
class WriteGate;
}

namespace middleware {

httpx::HandlerFunc WriteGateMiddleware(std::shared_ptr<exam::WriteGate> gate);

}  // namespace middleware
