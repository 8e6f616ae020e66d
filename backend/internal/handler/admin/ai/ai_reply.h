#pragma once
// How the AI routes answer without holding a worker while a model thinks.
//
// A route reads what it needs (the caller's chain, the records of the
// prompt) on its worker, then hands the call to the provider loop and
// returns; the answer is written when the model is done:
//
//   auto chain = gateway.UserChain(user);            // on the worker
//   handler::ai_admin::CallModel(c, gateway, chain, prompt,
//       [](httpx::Context& later, const ::ai::Outcome& o) {  // on a worker, later
//         if (!o.ok) return ModelFailure(later, o);
//         response::Success(later, "Explanation generated", o.text);
//       });
//
// Past the bound of AI requests in flight the route answers 503 with
// Retry-After at once. A client that leaves cancels the model's request.
//
// A model that gave no answer is reported the same way on every route: the
// one sentence for the user as the message, and the provider's own words
// (keys removed) apart, as `detail` in a JSON answer or as an "error_detail"
// event just before the stream's "error" event.
//
// Streams (server-sent events) are written through EventStream: each event
// is "event:<name>\ndata:<line>\n...\n\n" with no blank after the colons, a
// line feed in the data starting a new "data:" line and a carriage return
// written as the two characters \ and r.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/handler/common/reply.h"
#include "internal/httpx/http.h"
#include "internal/service/ai/gateway_service.h"

namespace handler::ai_admin {

// One server-sent event as it goes on the wire.
std::string SseEvent(std::string_view name, std::string_view data);

// A place among the AI requests in flight, or the 503 answer (Retry-After)
// written and nullptr.
::ai::GatewayService::Slot AdmitOrRefuse(httpx::Context& c, ::ai::GatewayService& gateway, std::size_t n = 1);

// Runs fn on a fresh context and sends what it wrote as the deferred answer.
using handler::AnswerWith;

// Ends a deferred answer whose client left (logged as 499).
void AnswerGone(const std::shared_ptr<httpx::Deferred>& later);

// A whole model call answered later: reply runs on a worker with the outcome.
// Writes the 503 itself when the bound is reached.
void CallModel(httpx::Context& c, ::ai::GatewayService& gateway, std::vector<::ai::FallbackConfig> chain,
               ::ai::Prompt prompt, std::function<void(httpx::Context& later, const ::ai::Outcome& outcome)> reply,
               std::string exhausted_error = "");

// A model call's failure as a JSON answer: 500, status "error", the sentence
// as message and, when a provider refused, its words as `detail`.
void ModelFailure(httpx::Context& c, const ::ai::Outcome& outcome);

// The event stream of a deferred answer, with the headers of a stream.
class EventStream {
 public:
  explicit EventStream(std::shared_ptr<httpx::Deferred> later);
  void Open();
  // False once the client is gone.
  bool Send(std::string_view name, std::string_view data);
  void End() { later_->End(); }
  // Whether the client is behind (the producer waits for OnRoom).
  bool Full() const;
  void OnRoom(std::function<void()> fn) { later_->OnDrained(std::move(fn)); }
  const std::shared_ptr<httpx::Deferred>& deferred() const { return later_; }

 private:
  std::shared_ptr<httpx::Deferred> later_;
};

// A stream's failure: "error_detail" with the provider's words (when any),
// then "error" with the sentence.
void SendFailure(EventStream& out, const ::ai::CallFailure& failure);

// A generated answer relayed as it comes: "message" events holding each
// chunk as a JSON string, "reset" when a failed attempt's chunks are void,
// then "info" (the answering model) and "done", or the failure (SendFailure).
class SseRelay : public ::ai::StreamSink {
 public:
  explicit SseRelay(std::shared_ptr<EventStream> out) : out_(std::move(out)) {}
  void Chunk(std::string text) override;
  void Discard() override;
  void Finish(const ::ai::ModelInfo* model, const ::ai::CallFailure* failure) override;
  bool Full() override { return out_->Full(); }
  void OnRoom(std::function<void()> resume) override { out_->OnRoom(std::move(resume)); }

 private:
  std::shared_ptr<EventStream> out_;
};

// Starts a streamed call relayed to the client as SseRelay does; the caller
// has admitted the slot and built the chain.
void RelayStream(httpx::Context& c, ::ai::GatewayService& gateway, std::vector<::ai::FallbackConfig> chain,
                 ::ai::Prompt prompt, ::ai::GatewayService::Slot slot);

// Writes a stream that holds the one event `error` with the text, and ends it.
void StreamError(httpx::Context& c, const std::string& text);

}  // namespace handler::ai_admin
