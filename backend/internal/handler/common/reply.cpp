/*
 * Turns a route's table of failure answers into an HTTP reply, and adds helpers for 201, workbook
 * and file answers. Answers holds one Reply per service::ErrorKind plus `other`; its builder
 * methods set entries and return *this so calls chain, and For picks the entry for a kind.
 * WriteFailure sorts the exception, picks a Reply, and writes it through response::Fail or
 * response::Error by envelope. AnswerWith runs a function on a fresh context and hands whatever it
 * wrote, or its failure answer, to a Deferred.
 */
#include "internal/handler/common/reply.h"

#include <pqxx/except>

#include "internal/database/unavailable.h"
#include "internal/utils/html/sanitize.h"
#include "internal/utils/response/response.h"
#include "internal/utils/tempfile/temp_file.h"
#include "internal/utils/xlsx/workbook.h"

namespace handler {

namespace {

// Takes prefix before envelope and reorders them into Reply's field order; `text` stays unset, so
// the failure's own text is appended to the prefix.
Reply Make(int status, std::string prefix, Envelope e) { return Reply{status, e, std::move(prefix)}; }

// A value sent that no column can take: longer than its column, with
// characters the database refuses, text where a number or a time belongs, a
// number beyond its column's range.
bool IsValueTheDatabaseRefuses(const std::exception& e) {
  // Only pqxx data exceptions can qualify; anything else, including other pqxx errors, returns
  // false.
  const auto* sql = dynamic_cast<const pqxx::data_exception*>(&e);
  if (sql == nullptr) return false;
  // Only the listed SQLSTATE codes count; any other state returns false.
  const std::string state = sql->sqlstate();
  return state == "22001" || state == "22021" || state == "22P05" || state == "22P02" || state == "22003" ||
         state == "22007" || state == "22008";
}

}  // namespace

Answers& Answers::NotFound(int s, std::string p, Envelope e) {
  not_found = Make(s, std::move(p), e);
  return *this;
}
Answers& Answers::BadRequest(int s, std::string p, Envelope e) {
  bad_request = Make(s, std::move(p), e);
  return *this;
}
Answers& Answers::Refused(int s, std::string p, Envelope e) {
  refused = Make(s, std::move(p), e);
  return *this;
}
Answers& Answers::Forbidden(int s, std::string p, Envelope e) {
  forbidden = Make(s, std::move(p), e);
  return *this;
}
Answers& Answers::InUse(int s, std::string p, Envelope e) {
  in_use = Make(s, std::move(p), e);
  return *this;
}
Answers& Answers::Unprocessable(int s, std::string p, Envelope e) {
  unprocessable = Make(s, std::move(p), e);
  return *this;
}
Answers& Answers::TooMany(int s, std::string p, Envelope e) {
  too_many = Make(s, std::move(p), e);
  return *this;
}
Answers& Answers::Other(int s, std::string p, Envelope e) {
  other = Make(s, std::move(p), e);
  return *this;
}
// Overwrites every slot, so order matters: All(404).Forbidden(403) keeps 403 for Forbidden, while
// Forbidden(403).All(404) loses it.
Answers& Answers::All(int s, std::string p, Envelope e) {
  Reply r = Make(s, std::move(p), e);
  not_found = bad_request = refused = forbidden = in_use = unprocessable = too_many = other = r;
  return *this;
}

// Empty prefix plus a set `text` makes WriteFailure send this sentence verbatim and ignore the
// exception's message.
Answers& Answers::OtherText(int s, std::string text, Envelope e) {
  other = Reply{s, e, "", std::move(text)};
  return *this;
}
Answers& Answers::AllText(int s, std::string text, Envelope e) {
  Reply r{s, e, "", std::move(text)};
  not_found = bad_request = refused = forbidden = in_use = unprocessable = too_many = other = r;
  return *this;
}

// A kind the switch does not name falls through to `other`.
const Reply& Answers::For(service::ErrorKind kind) const {
  switch (kind) {
    case service::ErrorKind::NotFound:
      return not_found;
    case service::ErrorKind::BadRequest:
      return bad_request;
    case service::ErrorKind::Refused:
      return refused;
    case service::ErrorKind::Forbidden:
      return forbidden;
    case service::ErrorKind::InUse:
      return in_use;
    case service::ErrorKind::Unprocessable:
      return unprocessable;
    case service::ErrorKind::TooMany:
      return too_many;
  }
  return other;
}

// The checks run in order, and the first match wins; database unavailability outranks even a
// service::Error.
void WriteFailure(httpx::Context& c, const Answers& answers, const std::exception& e) {
  // The database being away is nobody's fault and passes: whatever the route
  // answers otherwise, 503 with the one sentence.
  if (database::IsUnavailable(e)) return response::DatabaseUnavailable(c);
  // Starts at `other`; the branches below replace it.
  const Reply* reply = &answers.other;
  std::optional<nlohmann::ordered_json> data;
  // A local copy, so the 400 rewrite never changes the caller's Answers.
  Reply request_fault;
  if (const auto* se = dynamic_cast<const service::Error*>(&e)) {
    reply = &answers.For(se->kind());
    // Only service errors carry data, and only the Fail envelope sends it.
    data = se->data();
    if (const auto* many = dynamic_cast<const service::TooMany*>(se))
      c.res.headers.Set("Retry-After", std::to_string(many->retry_after.count()));
  } else if (dynamic_cast<const html::TooLarge*>(&e) != nullptr) {
    // A text the cleaner refused: the sender's to shorten.
    reply = &answers.bad_request;
  } else if (reply->status == 500 && IsValueTheDatabaseRefuses(e)) {
    // The request's fault, not the server's: the same answer with 400.
    request_fault = *reply;
    // This applies only while the chosen reply is still 500, so a route whose `other` is, say, 409
    // keeps 409. With other = {500, Error, "Gagal: "}, an overlong value answers 400 with "Gagal:
    // " plus the error text.
    request_fault.status = 400;
    reply = &request_fault;
  }
  // A fixed `text` replaces both the prefix and the exception's message.
  std::string message = reply->text ? *reply->text : reply->prefix + response::ErrorText(e);
  if (reply->envelope == Envelope::Fail) {
    response::Fail(c, reply->status, message, std::move(data));
  } else {
    // The Error envelope drops `data`, even for a service error that had some.
    response::Error(c, reply->status, message);
  }
}

void Created(httpx::Context& c, const std::string& message, nlohmann::ordered_json data) {
  c.res.Json(201, response::ApiResponse{"success", message, std::move(data)}.ToJSON());
}

void Created(httpx::Context& c, const std::string& message) {
  c.res.Json(201, response::ApiResponse{"success", message, std::nullopt}.ToJSON());
}

void SendWorkbook(httpx::Context& c, const std::string& file_name, std::string bytes) {
  c.res.Bytes(200, xlsx::kContentType, std::move(bytes));
  c.res.Attachment(file_name);
}

void SendFile(httpx::Context& c, std::shared_ptr<const tempfile::TempFile> file, const std::string& file_name,
              const std::string& content_type) {
  // The size is read once, so Content-Length and the bytes sent from the file agree.
  const std::uint64_t size = file->Size();
  c.res.status = 200;
  // Clears any body written earlier, so only the file's bytes follow the headers.
  c.res.body.clear();
  c.res.headers.Set("Content-Type", content_type);
  c.res.Attachment(file_name);
  c.res.headers.Set("Content-Length", std::to_string(size));
  c.res.file = file->path();
  c.res.file_offset = 0;
  c.res.file_length = size;
  // Holding the shared_ptr in the response keeps the temporary file on disk until the response is
  // done with it.
  c.res.file_owner = std::move(file);
  c.res.written = true;
}

void AnswerWith(const std::shared_ptr<httpx::Deferred>& later, const std::function<void(httpx::Context&)>& fn) {
  httpx::Context ctx;
  try {
    fn(ctx);
  } catch (const std::exception& e) {
    // Discards anything fn wrote before throwing, so a half-built success never goes out with the
    // failure.
    ctx.res = httpx::Response{};
    WriteFailure(ctx, Answers(), e);
  }
  // Reached on both paths, so the deferred request always gets exactly one answer.
  later->Send(std::move(ctx.res));
}

}  // namespace handler
