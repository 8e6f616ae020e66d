/*
 * Provides the answering helpers of the AI routes. Each takes the answer off the worker through a
 * deferred response. CallModel admits a slot, defers, and starts the provider call. Its completion
 * is posted back to a worker, where the route's reply writes the answer through AnswerWith.
 * RelayStream opens a 200 event stream instead, and SseRelay turns chunks, resets and the end into
 * SseEvent frames. In both paths a client that leaves cancels the provider operation.
 */
#include "internal/handler/admin/ai/ai_reply.h"

#include "internal/handler/common/reply.h"

namespace handler::ai_admin {

namespace {

// A client behind by more than this makes the producer wait (the memory an
// open stream may hold).
constexpr std::size_t kStreamBacklog = 16 * 1024;

void StreamHeaders(httpx::Headers& h) {
  h.Set("Content-Type", "text/event-stream");
  h.Set("Cache-Control", "no-cache");
  h.Set("Connection", "keep-alive");
  h.Set("X-Accel-Buffering", "no");
}

}  // namespace

std::string SseEvent(std::string_view name, std::string_view data) {
  std::string out;
  // The extra 24 bytes cover the fixed framing. For example, name "x" and data "a\nb" give
  // "event:x\ndata:a\ndata:b\n\n".
  out.reserve(name.size() + data.size() + 24);
  out += "event:";
  out += name;
  out += "\ndata:";
  for (char ch : data) {
    if (ch == '\n') {
      out += "\ndata:";
    } else if (ch == '\r') {
      // A carriage return is written as a backslash and "r", so the data never ends an SSE line
      // early.
      out += "\\r";
    } else {
      out.push_back(ch);
    }
  }
  out += "\n\n";
  return out;
}

::ai::GatewayService::Slot AdmitOrRefuse(httpx::Context& c, ::ai::GatewayService& gateway, std::size_t n) {
  auto slot = gateway.Admit(n);
  if (!slot) {
    // Retry-After is set before the 503 body is written, so it goes out with that answer.
    c.res.headers.Set("Retry-After", std::to_string(::ai::kBusyRetrySeconds));
    c.res.Json(503, httpx::ojson{{"status", "error"}, {"message", ::ai::kBusy}});
  }
  return slot;
}

void AnswerGone(const std::shared_ptr<httpx::Deferred>& later) {
  httpx::Response gone;
  // The 499 answer carries no body.
  gone.NoContent(499);
  later->Send(std::move(gone));
}

void CallModel(httpx::Context& c, ::ai::GatewayService& gateway, std::vector<::ai::FallbackConfig> chain,
               ::ai::Prompt prompt, std::function<void(httpx::Context&, const ::ai::Outcome&)> reply,
               std::string exhausted_error) {
  auto slot = AdmitOrRefuse(c, gateway);
  if (!slot) return;
  auto later = c.Defer();
  auto op = gateway.Generate(
      std::move(chain), std::move(prompt), std::move(slot),
      [later, reply = std::move(reply)](::ai::Outcome o) {
        // Back on a worker: the reply may read or write the database.
        later->Post(
            [later, reply, o = std::move(o)] { AnswerWith(later, [&](httpx::Context& ctx) { reply(ctx, o); }); });
      },
      std::move(exhausted_error));
  // The callback captures later and op by value, so both stay alive until the client leaves or the
  // call ends.
  later->OnGone([later, op] {
    op->Cancel();
    AnswerGone(later);
  });
}

EventStream::EventStream(std::shared_ptr<httpx::Deferred> later) : later_(std::move(later)) {}

void EventStream::Open() {
  httpx::Headers h;
  StreamHeaders(h);
  later_->Open(200, h);
}

bool EventStream::Send(std::string_view name, std::string_view data) { return later_->Write(SseEvent(name, data)); }

// Full means more than 16 KiB are still waiting to be sent to the client.
bool EventStream::Full() const { return later_->Pending() > kStreamBacklog; }

void SseRelay::Chunk(std::string text) {
  // Each chunk is sent as a JSON string. The replace handler writes invalid UTF-8 as a replacement
  // character rather than throwing.
  out_->Send("message", httpx::json(text).dump(-1, ' ', false, httpx::json::error_handler_t::replace));
}

void SseRelay::Discard() { out_->Send("reset", "{}"); }

void ModelFailure(httpx::Context& c, const ::ai::Outcome& o) {
  httpx::ojson body{{"status", "error"}, {"message", o.error}};
  if (!o.detail.empty()) body["detail"] = o.detail;
  c.res.Json(500, std::move(body));
}

void SendFailure(EventStream& out, const ::ai::CallFailure& f) {
  if (!f.detail.empty()) out.Send("error_detail", f.detail);
  out.Send("error", f.message);
}

void SseRelay::Finish(const ::ai::ModelInfo* model, const ::ai::CallFailure* failure) {
  if (failure) {
    // On failure no "info" or "done" is sent; the stream is ended either way.
    SendFailure(*out_, *failure);
  } else {
    if (model) out_->Send("info", model->ToJSON().dump(-1, ' ', false, httpx::json::error_handler_t::replace));
    out_->Send("done", "[DONE]");
  }
  out_->End();
}

void RelayStream(httpx::Context& c, ::ai::GatewayService& gateway, std::vector<::ai::FallbackConfig> chain,
                 ::ai::Prompt prompt, ::ai::GatewayService::Slot slot) {
  auto out = std::make_shared<EventStream>(c.Defer());
  // The 200 and the stream headers go out before the provider call starts, so later failures can
  // only arrive as events.
  out->Open();
  auto op = gateway.Stream(std::move(chain), std::move(prompt), std::move(slot), std::make_shared<SseRelay>(out));
  out->deferred()->OnGone([op, out] {
    op->Cancel();
    out->End();
  });
}

void StreamError(httpx::Context& c, const std::string& text) {
  StreamHeaders(c.res.headers);
  c.res.status = 200;
  c.res.body = SseEvent("error", text);
  // This is a plain, not deferred, answer: the whole stream is in the body and marked as written.
  c.res.written = true;
}

}  // namespace handler::ai_admin
