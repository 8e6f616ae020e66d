/*
 * Runs the rest of the chain while holding the exam write gate. pass keeps TryEnter's lock until
 * c.Next() returns; a busy gate gets 503 instead.
 */
#include "internal/middleware/write_gate.h"

#include "internal/service/exam/write_gate.h"
#include "internal/utils/response/response.h"

namespace middleware {

httpx::HandlerFunc WriteGateMiddleware(std::shared_ptr<exam::WriteGate> gate) {
  return [gate = std::move(gate)](httpx::Context& c) {
    auto pass = gate->TryEnter();
    if (!pass.owns_lock()) {
      response::Error(c, 503,
                      "Server sedang memulihkan atau mereset data. Jawaban Anda tetap tersimpan di perangkat ini; "
                      "coba lagi sebentar lagi.");
      // Retry-After counts seconds.
      c.res.headers.Set("Retry-After", "5");
      c.Abort();
      return;
    }
    c.Next();
  };
}

}  // namespace middleware
