/*
 * Parses multipart/form-data as it arrives. Feed appends each piece to held_, then a state machine
 * moves from the preamble through each delimiter, part head and part data to the epilogue, calling
 * the sink's PartBegin, PartData and PartEnd in that order. After each call, settled bytes are
 * erased, so only an unfinished head or a possible delimiter prefix stays buffered. A bad
 * delimiter or an oversized head fails the reader for good.
 */
#include "internal/httpx/multipart.h"

namespace httpx {

// separator_ includes the CRLF before the delimiter, so that CRLF is treated as part of the
// separator and never reaches the part's data.
MultipartReader::MultipartReader(std::string boundary)
    : dash_("--" + boundary), separator_("\r\n--" + std::move(boundary)) {}

bool MultipartReader::Feed(std::string_view bytes, Sink& sink) {
  if (state_ == State::kFailed) return false;
  if (state_ == State::kEpilogue) return true;
  held_.append(bytes);
  std::string_view in = held_;
  std::size_t used = 0;  // bytes of held_ settled
  bool more = true;
  while (more) {
    const std::string_view rest = in.substr(used);
    switch (state_) {
      case State::kPreamble: {
        // The first delimiter, anywhere; keep what could be its beginning.
        const std::size_t at = rest.find(dash_);
        if (at == std::string_view::npos) {
          // Keeps the last dash_.size()-1 bytes: with boundary "b", dash_ is "--b", so a 10-byte
          // rest settles 8 and keeps 2, in case the delimiter is split across calls.
          if (rest.size() >= dash_.size()) used += rest.size() - (dash_.size() - 1);
          more = false;
          break;
        }
        used += at + dash_.size();
        state_ = State::kAfterDelimiter;
        break;
      }
      case State::kAfterDelimiter: {
        if (rest.size() < 2) {
          more = false;
          break;
        }
        // A closing delimiter: this and every later Feed ignore the rest.
        if (rest.substr(0, 2) == "--") {
          state_ = State::kEpilogue;
          used = in.size();
          more = false;
          break;
        }
        if (rest.substr(0, 2) != "\r\n") {
          state_ = State::kFailed;
          held_.clear();
          return false;
        }
        used += 2;
        state_ = State::kHead;
        break;
      }
      case State::kHead: {
        const std::size_t end = rest.find("\r\n\r\n");
        if (end == std::string_view::npos) {
          // A head already longer than the limit without a blank line can never be valid, so the
          // reader fails instead of buffering without bound.
          if (rest.size() > kMaxPartHead) {
            state_ = State::kFailed;
            held_.clear();
            return false;
          }
          more = false;
          break;
        }
        if (end > kMaxPartHead) {
          state_ = State::kFailed;
          held_.clear();
          return false;
        }
        MultipartPart part;
        ReadPartHead(rest.substr(0, end), part);
        sink.PartBegin(part);
        used += end + 4;
        state_ = State::kData;
        break;
      }
      case State::kData: {
        const std::size_t at = rest.find(separator_);
        if (at == std::string_view::npos) {
          // Everything but what could be the beginning of the separator.
          if (rest.size() >= separator_.size()) {
            // Same holdback as in the preamble: data goes out in pieces of any length, but never
            // with bytes that might begin the separator.
            const std::size_t safe = rest.size() - (separator_.size() - 1);
            sink.PartData(rest.substr(0, safe));
            used += safe;
          }
          more = false;
          break;
        }
        // An empty part gets no PartData call, only PartEnd.
        if (at > 0) sink.PartData(rest.substr(0, at));
        sink.PartEnd();
        used += at + separator_.size();
        state_ = State::kAfterDelimiter;
        break;
      }
      case State::kEpilogue:
      case State::kFailed:
        more = false;
        break;
    }
  }
  held_.erase(0, used);
  return true;
}

}  // namespace httpx
