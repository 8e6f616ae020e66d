#pragma once
// One way for a handler to run a service call and answer its failures.
//
//   void BankHandler::Delete(httpx::Context& c) {
//     auto id = handler::PathID(c, "id", "ID Bank Soal tidak valid");
//     if (!id) return;                                    // 400 already written
//     handler::Serve(c, handler::Answers().Other(500, "Gagal menghapus bank: "), [&] {
//       service_->Delete(*id);
//       response::Success(c, "Bank deleted");
//     });
//   }
//
// A service::Error answers with the status and envelope the route gives its
// kind (the defaults below unless the route changes them); anything else is
// the route's `other` answer. Every message goes through the response
// functions, so it is humanised like any other failure.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "internal/httpx/http.h"
#include "internal/service/errors.h"

namespace tempfile {
class TempFile;
}

namespace handler {

enum class Envelope { Fail, Error };

struct Reply {
  int status = 500;
  Envelope envelope = Envelope::Error;
  std::string prefix;  // put before the failure's text
  // When set, the answer's whole message instead of prefix + the failure's
  // text (routes that answer one fixed sentence whatever went wrong).
  std::optional<std::string> text = std::nullopt;
};

// How one route answers each kind of failure.
struct Answers {
  Reply not_found{404, Envelope::Error, ""};
  Reply bad_request{400, Envelope::Error, ""};
  Reply refused{400, Envelope::Error, ""};
  Reply forbidden{403, Envelope::Fail, ""};
  Reply in_use{400, Envelope::Error, ""};
  Reply unprocessable{422, Envelope::Fail, ""};
  Reply too_many{429, Envelope::Fail, ""};  // with Retry-After
  Reply other{500, Envelope::Error, ""};    // anything that is not a service::Error

  Answers& NotFound(int status, std::string prefix = "", Envelope e = Envelope::Error);
  Answers& BadRequest(int status, std::string prefix = "", Envelope e = Envelope::Error);
  Answers& Refused(int status, std::string prefix = "", Envelope e = Envelope::Error);
  Answers& Forbidden(int status, std::string prefix = "", Envelope e = Envelope::Fail);
  Answers& InUse(int status, std::string prefix = "", Envelope e = Envelope::Error);
  Answers& Unprocessable(int status, std::string prefix = "", Envelope e = Envelope::Fail);
  Answers& TooMany(int status, std::string prefix = "", Envelope e = Envelope::Fail);
  Answers& Other(int status, std::string prefix = "", Envelope e = Envelope::Error);
  // Every kind, service errors included, answered alike.
  Answers& All(int status, std::string prefix = "", Envelope e = Envelope::Error);
  // Answers with the fixed sentence `text` instead of the failure's text:
  // anything that is not a service::Error, or every failure.
  Answers& OtherText(int status, std::string text, Envelope e = Envelope::Error);
  Answers& AllText(int status, std::string text, Envelope e = Envelope::Error);

  const Reply& For(service::ErrorKind kind) const;
};

// Writes the answer the route gives this failure.
void WriteFailure(httpx::Context& c, const Answers& answers, const std::exception& e);

// Runs fn(); a failure it throws is answered as `answers` says. Returns
// whether fn finished normally.
template <class F>
bool Serve(httpx::Context& c, const Answers& answers, F&& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    WriteFailure(c, answers, e);
    return false;
  }
}

// Runs fn on a fresh context and sends what it wrote as the deferred answer
// (see httpx::Context::Defer); a failure fn throws is answered as Answers()
// says.
void AnswerWith(const std::shared_ptr<httpx::Deferred>& later, const std::function<void(httpx::Context&)>& fn);

// HTTP 201 with the success envelope.
void Created(httpx::Context& c, const std::string& message, nlohmann::ordered_json data);
// HTTP 201 with the success envelope and no data member.
void Created(httpx::Context& c, const std::string& message);

// HTTP 200 with a workbook (.xlsx) to save under file_name.
void SendWorkbook(httpx::Context& c, const std::string& file_name, std::string bytes);

// HTTP 200 with a finished file on disk as an attachment named file_name
// (quoted), sent from the file with its exact Content-Length. The handler
// calls it only once the file is complete, so a failure before it answers
// with an error instead of a cut download. The file lives until the answer
// has opened it; a temporary file is removed then.
void SendFile(httpx::Context& c, std::shared_ptr<const tempfile::TempFile> file, const std::string& file_name,
              const std::string& content_type);

}  // namespace handler
