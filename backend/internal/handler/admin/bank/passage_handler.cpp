/*
 * Serves a bank's reading passages: a paged list, creation under a bank id, and update and delete
 * by passage id. Each write checks kWritePrivilege, then parses the path id, then binds the body.
 * The list is guarded only by what the service checks for the caller. Service calls run inside
 * Serve, which turns a thrown error into the answer.
 */
#include "internal/handler/admin/bank/passage_handler.h"

#include "internal/handler/admin/bank/caller.h"
#include "internal/handler/common/list_stream.h"
#include "internal/handler/common/params.h"
#include "internal/handler/common/reply.h"
#include "internal/service/bank/passage_service.h"
#include "internal/utils/binding/binding.h"
#include "internal/utils/response/response.h"

namespace handler::bank {

namespace {

using ojson = nlohmann::ordered_json;

// Used where the path id names a passage (Update, Delete). GetForBank and Create take a bank id
// and use kBadBankID instead.
constexpr const char* kBadPassageID = "ID Bacaan tidak valid";

struct PassageRequest {
  std::string title;
  std::string content;
};

// Both fields are required, so an update always replaces both title and content.
const binding::Schema<PassageRequest>& PassageSchema() {
  static const auto schema = binding::Schema<PassageRequest>()
                                 .Field(&PassageRequest::title, "title", "Title", "required")
                                 .Field(&PassageRequest::content, "content", "Content", "required");
  return schema;
}

}  // namespace

PassageHandler::PassageHandler(std::shared_ptr<::bank::PassageService> service,
                               std::shared_ptr<::master_data::PrivilegeService> privileges)
    : service_(std::move(service)), privileges_(std::move(privileges)) {}

void PassageHandler::GetForBank(httpx::Context& c) {
  const auto id = SignedPathID(c, "id", kBadBankID);
  if (!id) return;
  // A page at a time: passages can be long.
  AnswerList(
      c, Answers(), "Passages fetched", 100,
      ById([service = service_, caller = CallerOf(c), bank = *id](std::uint64_t after, repository::PageBound bound) {
        return service->GetForBank(caller, bank, after, bound);
      }));
}

void PassageHandler::Create(httpx::Context& c) {
  if (!RequirePrivilege(c, *privileges_, kWritePrivilege)) return;
  const auto id = SignedPathID(c, "id", kBadBankID);
  if (!id) return;
  PassageRequest req;
  if (!binding::BindJSON(c, PassageSchema(), req)) return;
  Serve(c, Answers(), [&] {
    ojson data = service_->Create(CallerOf(c), *id, req.title, req.content);
    Created(c, "Passage created", std::move(data));
  });
}

void PassageHandler::Update(httpx::Context& c) {
  if (!RequirePrivilege(c, *privileges_, kWritePrivilege)) return;
  const auto id = SignedPathID(c, "id", kBadPassageID);
  if (!id) return;
  PassageRequest req;
  if (!binding::BindJSON(c, PassageSchema(), req)) return;
  // Update uses a different answer table, NotFound(500), from Create and Delete.
  Serve(c, Answers().NotFound(500), [&] {
    service_->Update(CallerOf(c), *id, req.title, req.content);
    response::Success(c, "Passage updated");
  });
}

void PassageHandler::Delete(httpx::Context& c) {
  if (!RequirePrivilege(c, *privileges_, kWritePrivilege)) return;
  const auto id = SignedPathID(c, "id", kBadPassageID);
  if (!id) return;
  // An absent or empty mode becomes "detach". "cascade" is refused with 501 before the service is
  // called. Any other value is passed to the service unchanged.
  std::string mode = c.req.Query("mode");
  if (mode.empty()) mode = "detach";
  if (mode == "cascade") {
    response::Fail(c, 501, "Cascade delete requires QuestionService update. Try detach for now.");
    return;
  }
  Serve(c, Answers(), [&] {
    service_->Delete(CallerOf(c), *id, mode);
    response::Success(c, "Passage deleted");
  });
}

}  // namespace handler::bank
