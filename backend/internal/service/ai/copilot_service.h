#pragma once
// The assistant's chat: each staff user's conversation (in memory only, lost
// at restart), the system prompt of a turn and the transcript sent to the
// model. The streaming itself is the handler's (it runs on the provider loop).
//
// A conversation is per user and never shown to another. It is bounded: after
// a user message is recorded it holds the newest 12 entries (13 between turns,
// the answer being appended without a cut), and the texts of one user's
// entries together stay under kHistoryBytes (the oldest go first; an entry is
// cut to kEntryBytes).
//
// What others wrote (page data, knowledge-base articles, names) goes into the
// prompt as data: fenced blocks in it are defused, so nothing in it reads as
// an action block the model could copy (ai::AsPromptData).
//
// The page data of a bank or a schedule passes the access rule of that page's
// own route: a record the caller may not open never reaches the prompt (the
// bank rule of bank::CanAccessBank; for a schedule the privilege "schedules"
// and the schedule visibility of the schedule screens).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/timeutil.h"
#include "internal/service/ai/providers.h"

namespace database {
class DB;
}
namespace master_data {
class PrivilegeService;
}

namespace ai {

class KnowledgeService;

inline constexpr std::size_t kHistoryEntries = 12;
inline constexpr std::size_t kHistoryBytes = 32 * 1024;
inline constexpr std::size_t kEntryBytes = 8 * 1024;
// A longer message is refused (the history could not hold it).
inline constexpr std::size_t kMaxMessageBytes = 4000;
inline constexpr const char* kEmptyMessage = "Pesan tidak boleh kosong";
inline constexpr const char* kMessageTooLong = "Pesan terlalu panjang (maksimal 4000 karakter)";

struct CopilotContext {
  std::string route_name, path, page_title, entity_id, extra_info;
};

struct CopilotMessage {
  std::string id;    // "usr-" / "ast-" and the Unix time in nanoseconds
  std::string role;  // "user" or "assistant"
  std::string content;
  std::optional<nlohmann::ordered_json> action_result;
  model::Time timestamp{};
  nlohmann::ordered_json ToJSON() const;
};

class CopilotService {
 public:
  // Without privileges only the record rules of the pages apply.
  CopilotService(std::shared_ptr<database::DB> db, std::shared_ptr<KnowledgeService> knowledge,
                 std::shared_ptr<master_data::PrivilegeService> privileges = nullptr,
                 model::Clock clock = model::SystemClock());

  std::vector<CopilotMessage> GetHistory(std::uint64_t user_id);
  void ClearHistory(std::uint64_t user_id);

  // Records the user's message (after clearing the history when asked) and
  // returns the history as it now stands (a copy).
  std::vector<CopilotMessage> RecordUserMessage(std::uint64_t user_id, const std::string& message, bool clear_first);
  // Appends the assistant's answer (its action blocks removed) and the result
  // of its action, when any.
  void RecordAnswer(std::uint64_t user_id, const std::string& answer,
                    std::optional<nlohmann::ordered_json> action_result);

  // The system prompt of a turn (database reads; call on a worker). Never
  // fails: what cannot be read is left out or takes its default.
  std::string BuildSystemPrompt(std::uint64_t user_id, const std::string& role, const std::string& message,
                                const CopilotContext& ctx);
  // The page data block of a path ("" when the path names no bank or
  // schedule, or one the caller may not open).
  std::string PageData(std::uint64_t user_id, const std::string& role, const std::string& path);

  // The prompt of a turn: the system prompt as instruction and at the head of
  // the transcript; 2048 tokens, temperature 0.6.
  static Prompt TurnPrompt(const std::string& system, const std::vector<CopilotMessage>& history);

  std::size_t Users() const;
  // The memory one user's history holds: its entries and the bytes reserved
  // for their texts (an action result counted as its JSON text).
  std::size_t StoredBytes(std::uint64_t user_id) const;

 private:
  struct History {
    std::vector<CopilotMessage> messages;
    model::Time last_seen{};
  };
  std::string NewID(const char* prefix, model::Time now);

  std::shared_ptr<database::DB> db_;
  std::shared_ptr<KnowledgeService> knowledge_;
  std::shared_ptr<master_data::PrivilegeService> privileges_;
  model::Clock clock_;
  mutable std::mutex mu_;
  std::map<std::uint64_t, History> histories_;
  std::int64_t last_stamp_ = 0;  // ids stay unique within one process
};

// The server's local clock as "YYYY-MM-DD HH:MM:SS".
std::string LocalClockText(model::Time t);

}  // namespace ai
