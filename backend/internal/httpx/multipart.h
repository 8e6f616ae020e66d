#pragma once
// multipart/form-data read as it arrives, in pieces of any size, for bodies
// that never sit whole in memory (the large uploads written to disk while
// they arrive). Request::ParseMultipart reads bodies held in memory by the
// same rules: the first delimiter anywhere in the body, parts separated by
// CRLF and the delimiter, each part's head up to the first blank line, the
// closing delimiter "--" ending the form; what follows it is ignored.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "internal/httpx/http.h"

namespace httpx {

// The boundary of a multipart/form-data Content-Type; nullopt when the type
// is another one or names no boundary.
std::optional<std::string> MultipartBoundary(std::string_view content_type);

// Fills name, filename (reduced to its last path element, as browsers may
// send whole paths) and content_type from the header lines of one part.
void ReadPartHead(std::string_view head, MultipartPart& part);

class MultipartReader {
 public:
  // What the reader finds, in order: each part's head, its bytes (in pieces),
  // its end.
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual void PartBegin(const MultipartPart& head) = 0;
    virtual void PartData(std::string_view bytes) = 0;
    virtual void PartEnd() = 0;
  };

  explicit MultipartReader(std::string boundary);

  // Reads the next bytes of the body. Returns false once the body is found
  // malformed; later bytes are then ignored.
  bool Feed(std::string_view bytes, Sink& sink);
  // Whether the closing delimiter has been read (the form is complete).
  bool Complete() const { return state_ == State::kEpilogue; }
  bool Failed() const { return state_ == State::kFailed; }

  // A part's head longer than this is malformed.
  static constexpr std::size_t kMaxPartHead = 16 * 1024;

 private:
  enum class State { kPreamble, kAfterDelimiter, kHead, kData, kEpilogue, kFailed };
  std::string dash_;       // "--" + boundary
  std::string separator_;  // "\r\n--" + boundary: the end of a part's data
  std::string held_;       // bytes read but not yet settled
  State state_ = State::kPreamble;
};

}  // namespace httpx
