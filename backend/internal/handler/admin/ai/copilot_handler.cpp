/*
 * Serves the assistant's chat turn as a server-sent event stream, and reads or clears the caller's
 * stored conversation. StreamChat checks identity, reads the message and page context, records the
 * user message, builds the system prompt, resolves the caller's provider chain and takes a gateway
 * slot before it opens the stream. A ChatRelay then receives the model's chunks: it forwards each
 * one and collects up to 64 KiB of the answer under a mutex. Once the answer is complete, a worker
 * may run the answer's action block, and the answer is stored once before `done` ends the stream.
 * If the client leaves, the call is cancelled and the partial answer is kept.
 */
#include "internal/handler/admin/ai/copilot_handler.h"

#include <mutex>

#include "internal/handler/admin/ai/ai_reply.h"
#include "internal/middleware/identity.h"
#include "internal/service/ai/copilot_action_service.h"
#include "internal/service/ai/copilot_service.h"
#include "internal/service/ai/copilot_text.h"
#include "internal/service/ai/gateway_service.h"
#include "internal/utils/response/response.h"
#include "internal/utils/text/text.h"

namespace handler::ai_admin {

namespace {

using ojson = nlohmann::ordered_json;

// The answer text kept for the history and the action block.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

// Used for refusals written before any stream is opened, so they are ordinary JSON answers.
void Plain(httpx::Context& c, int code, const char* status, const std::string& message) {
  c.res.Json(code, ojson{{"status", status}, {"message", message}});
}

// Drops spaces, newlines, carriage returns and tabs so that two texts compare equal regardless of
// layout; for example `{ "a": 1 }` becomes `{"a":1}`.
std::string WithoutBlanks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s)
    if (ch != ' ' && ch != '\n' && ch != '\r' && ch != '\t') out.push_back(ch);
  return out;
}

// One chat turn's relay: chunks to the client as they come, then (on a
// worker) the action of the answer, its result, the stored answer and `done`.
class ChatRelay : public ::ai::StreamSink, public std::enable_shared_from_this<ChatRelay> {
 public:
  // `system` is kept only so the answer's action block can be checked against the prompt the model
  // saw.
  ChatRelay(std::shared_ptr<EventStream> out, std::shared_ptr<::ai::CopilotService> chat,
            std::shared_ptr<::ai::CopilotActionService> actions, ::analytics::Caller caller, std::string system)
      : out_(std::move(out)),
        chat_(std::move(chat)),
        actions_(std::move(actions)),
        caller_(std::move(caller)),
        system_(std::move(system)) {}

  // A chunk is added to the stored answer only while the total stays within kMaxAnswerBytes, but
  // it is always sent to the client. With 65,530 bytes held, a 10-byte chunk is dropped from the
  // store and a later 6-byte chunk still fits, reaching exactly 65,536.
  void Chunk(std::string text) override {
    {
      std::lock_guard lock(mu_);
      if (answer_.size() + text.size() <= kMaxAnswerBytes) answer_ += text;
    }
    out_->Send("message", EventJSON(ojson(text)));
  }

  // The collected answer starts over, and the "reset" event tells the client to drop the text it
  // has shown so far.
  void Discard() override {
    {
      std::lock_guard lock(mu_);
      answer_.clear();
    }
    out_->Send("reset", "{}");
  }

  // On failure the error goes out, whatever arrived is stored without a result, and the stream
  // ends at once. On success the model info is sent and the rest runs on a worker.
  void Finish(const ::ai::ModelInfo* model, const ::ai::CallFailure* failure) override {
    if (failure) {
      SendFailure(*out_, *failure);
      Store(std::nullopt);
      out_->End();
      return;
    }
    if (model) out_->Send("info", EventJSON(model->ToJSON()));
    // The shared pointer held by the posted task keeps the relay alive until Complete runs. This
    // needs the relay to be owned by a shared_ptr, as StreamChat creates it with make_shared.
    auto self = shared_from_this();
    out_->deferred()->Post([self] { self->Complete(); });
  }

  // Backpressure is passed straight to the event stream: the gateway asks whether the stream is
  // full and registers its resume callback there.
  bool Full() override { return out_->Full(); }
  void OnRoom(std::function<void()> resume) override { out_->OnRoom(std::move(resume)); }

  // The client left: what arrived so far is kept.
  void Gone() { Store(std::nullopt); }

 private:
  // On a worker, once the whole answer is in.
  void Complete() {
    // The answer is copied under the lock so that extracting and running the action happens
    // without holding mu_.
    std::string answer;
    {
      std::lock_guard lock(mu_);
      answer = answer_;
    }
    std::optional<ojson> result;
    // An action runs only when a payload can be extracted, an action service was given (it may be
    // null), and the first action block is not found in the prompt.
    if (auto payload = ::ai::ExtractActionPayload(answer); payload && actions_ && FromModel(answer)) {
      try {
        // The action runs with the caller's own id and role.
        result = actions_->Execute(caller_, *payload).ToJSON();
      } catch (const std::exception&) {
        // An unknown action or an empty payload: no result is sent.
      }
    }
    if (result) out_->Send("action_result", EventJSON(*result));
    // Store is called even without a result, so the answer text is recorded. If Gone already
    // stored it, this call does nothing.
    Store(result);
    out_->Send("done", "[DONE]");
    out_->End();
  }

  // Whether the answer's first block is the model's own: not copied from the
  // data of its prompt (page data, articles, names).
  bool FromModel(const std::string& answer) const {
    // Only the first block is checked.
    auto blocks = ::ai::ActionBlockObjects(answer);
    if (blocks.empty()) return false;
    const std::string object = WithoutBlanks(blocks.front());
    // A blank-insensitive search of the prompt. If the prompt contains `{"action":"x"}` and the
    // answer's block is `{ "action": "x" }`, both strip to the same text, so the block counts as
    // copied and is not run.
    return WithoutBlanks(system_).find(object) == std::string::npos;
  }

  // stored_ is set under the lock, so whichever of the failure path, Complete or Gone comes first
  // records the turn, and the others return. An empty answer with no result records nothing.
  void Store(std::optional<ojson> result) {
    std::string answer;
    {
      std::lock_guard lock(mu_);
      if (stored_) return;
      stored_ = true;
      answer = answer_;
    }
    if (answer.empty() && !result) return;
    chat_->RecordAnswer(caller_.id, answer, std::move(result));
  }

  std::shared_ptr<EventStream> out_;
  std::shared_ptr<::ai::CopilotService> chat_;
  std::shared_ptr<::ai::CopilotActionService> actions_;
  ::analytics::Caller caller_;
  std::string system_;
  // Guards answer_ and stored_, which the chunk callbacks, Complete and Gone touch from different
  // paths.
  std::mutex mu_;
  std::string answer_;
  bool stored_ = false;
};

}  // namespace

std::string EventJSON(const ojson& j) {
  const std::string raw = j.dump(-1, ' ', false, ojson::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size() + 16);
  for (char ch : raw) {
    switch (ch) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out.push_back(ch);
    }
  }
  return out;
}

CopilotHandler::CopilotHandler(std::shared_ptr<::ai::CopilotService> chat,
                               std::shared_ptr<::ai::GatewayService> gateway,
                               std::shared_ptr<::ai::CopilotActionService> actions)
    : chat_(std::move(chat)), gateway_(std::move(gateway)), actions_(std::move(actions)) {}

// The order of steps matters: the identity and body checks answer with plain JSON, chain failures
// go through StreamError, and the event stream is opened only after a gateway slot has been
// admitted.
void CopilotHandler::StreamChat(httpx::Context& c) {
  const std::uint64_t user = middleware::getAuthUserID(c);
  const std::string role = middleware::getAuthRole(c);
  // Both a user id and a role are needed, since the role is passed on to the prompt and to any
  // action.
  if (user == 0 || role.empty()) return Plain(c, 401, "error", "Unauthorized");
  auto body = c.BodyJSON();
  auto text_of = [&](const char* key) -> std::string {
    // A missing or non-object body yields an empty message, which is answered with 400 below.
    if (!body || !body->is_object()) return "";
    auto it = body->find(key);
    return it != body->end() && it->is_string() ? it->get<std::string>() : "";
  };
  const std::string message = text_of("message");
  // A whitespace-only message is rejected. The size limit is measured in bytes on the untrimmed
  // text.
  if (text::Trim(message).empty()) return Plain(c, 400, "error", ::ai::kEmptyMessage);
  if (message.size() > ::ai::kMaxMessageBytes) return Plain(c, 400, "error", ::ai::kMessageTooLong);
  ::ai::CopilotContext ctx;
  bool clear = false;
  // Dereferencing body here is safe: a non-empty message means text_of found an object body.
  if (auto it = body->find("context"); it != body->end() && it->is_object()) {
    auto field = [&](const char* key) {
      auto f = it->find(key);
      return f != it->end() && f->is_string() ? f->get<std::string>() : std::string();
    };
    // Missing or non-string context fields become empty strings.
    ctx = {field("route_name"), field("path"), field("page_title"), field("entity_id"), field("extra_info")};
  }
  // Only a real boolean clears the history; any other value leaves `clear` false.
  if (auto it = body->find("clear_history"); it != body->end() && it->is_boolean()) clear = it->get<bool>();

  // The user message is recorded, and the history cleared when asked, before the chain is resolved
  // or a slot admitted.
  auto history = chat_->RecordUserMessage(user, message, clear);
  const std::string system = chat_->BuildSystemPrompt(user, role, message, ctx);
  std::vector<::ai::FallbackConfig> chain;
  try {
    chain = gateway_->UserChain(user);
  } catch (const std::exception& e) {
    StreamError(c, response::FailureText(e));
    return;
  }
  // An empty slot means AdmitOrRefuse has already answered.
  auto slot = AdmitOrRefuse(c, *gateway_);
  if (!slot) return;
  auto out = std::make_shared<EventStream>(c.Defer());
  out->Open();
  auto relay = std::make_shared<ChatRelay>(out, chat_, actions_, ::analytics::Caller{user, role}, system);
  auto op =
      gateway_->Stream(std::move(chain), ::ai::CopilotService::TurnPrompt(system, history), std::move(slot), relay);
  // When the client leaves, the provider call is cancelled, the partial answer is stored and the
  // stream ends. The captures keep all three objects alive for this callback.
  out->deferred()->OnGone([op, out, relay] {
    op->Cancel();
    relay->Gone();
    out->End();
  });
}

// Only the user id is required here; the role is not checked.
void CopilotHandler::GetHistory(httpx::Context& c) {
  const std::uint64_t user = middleware::getAuthUserID(c);
  if (user == 0) return Plain(c, 401, "error", "Unauthorized");
  ojson list = ojson::array();
  for (const auto& m : chat_->GetHistory(user)) list.push_back(m.ToJSON());
  ojson body = ojson::object();
  body["status"] = "success";
  body["data"] = ojson{{"messages", std::move(list)}};
  c.res.Json(200, body);
}

void CopilotHandler::ClearHistory(httpx::Context& c) {
  const std::uint64_t user = middleware::getAuthUserID(c);
  if (user == 0) return Plain(c, 401, "error", "Unauthorized");
  // Clears only the caller's own history, keyed by their user id.
  chat_->ClearHistory(user);
  Plain(c, 200, "success", "Riwayat percakapan Copilot berhasil dibersihkan");
}

}  // namespace handler::ai_admin
