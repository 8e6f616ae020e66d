#pragma once
// Answers that hold lists which can be large (the questions or passages of a
// bank, the results of a schedule) made in bounded pieces instead of as one
// tree and one text:
//
//   handler::AnswerList(c, answers, "Questions fetched", 200,
//                       handler::ById([svc, caller, bank](std::uint64_t after, repository::PageBound bound) {
//                         return svc->QuestionPage(caller, bank, after, bound);
//                       }));
//
// Each call of a piece function reads one page (its own transaction),
// bounded by rows and by the bytes of its stored text from the first page on
// (repository/page.h), and writes its elements as JSON text. An answer that
// ends within its first page is answered whole, exactly as response::Success
// would; a longer one goes out as a chunked stream of the same bytes, opened
// after the first page, and the next page is read only once the client has
// taken what was sent. So an answer holds one page and the unsent text of
// about one page, whatever the size of its lists, and a client that reads
// nothing holds no worker and no database connection. One account has at
// most a few such streams at once; one more is answered 429 with
// Retry-After before it opens. The piece functions run after the handler
// returned: they must not refer to the request's context.
//
// A failure before anything was sent is answered as `answers` says; one after
// the stream opened cuts the connection without the stream's last chunk, so
// the client sees a broken answer (never a shorter list that parses).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "internal/handler/common/reply.h"
#include "internal/httpx/http.h"
#include "internal/repository/page.h"

namespace handler {

// Long answers one account may have in flight at once.
inline constexpr std::size_t kStreamsPerAccount = 4;
inline constexpr const char* kTooManyStreams =
    "Terlalu banyak daftar besar sedang dikirim ke akun ini. Tunggu hingga selesai, lalu coba lagi.";

// The text of a list's elements, and the bound of the next page.
class ListText {
 public:
  explicit ListText(std::size_t max_rows = 1) : max_rows_(max_rows == 0 ? 1 : max_rows) {}

  // Appends one element (compact, as the envelope's dump writes it).
  void Add(const nlohmann::ordered_json& element);
  // What the next page may read: at most max_rows rows, and rows whose
  // stored text stays within a quarter megabyte (one row at least).
  repository::PageBound page() const;

  // Used by the answer: the text written since it was last taken.
  std::string& text() { return text_; }

 private:
  std::string text_;
  bool first_ = true;
  std::size_t max_rows_;
};

// Writes the next page into out; returns false when the list has ended.
using ListPiece = std::function<bool(ListText& out)>;

// The piece of a list read by ascending id: read(after, bound) gives the
// page (repository::Page) of records after the id `after` (0: from the
// first); each record is written as its JSON.
template <class Read>
ListPiece ById(Read read) {
  return [read = std::move(read), after = std::uint64_t{0}](ListText& out) mutable {
    const auto page = read(after, out.page());
    for (const auto& r : page.items) out.Add(nlohmann::ordered_json(r));
    if (!page.items.empty()) after = page.items.back().id;
    return page.more;
  };
}

// One part of an answer: fixed text (no pieces), or a list whose elements the
// pieces write between open and close.
struct AnswerPart {
  std::string open;
  ListPiece next;
  std::string close;
  std::size_t max_rows = 1;  // the most rows a page reads
  bool omit_empty = false;   // an empty list writes neither open nor close
};

// The success envelope's text around its data: `{"status":"success",
// "message":...,"data":` and `}`.
struct EnvelopeText {
  std::string head;
  std::string tail;
};
EnvelopeText SuccessEnvelope(const std::string& message);

// Answers 200 with the JSON text the parts make, in order.
void AnswerParts(httpx::Context& c, const Answers& answers, std::vector<AnswerPart> parts);

// Answers 200 with the success envelope: the message, and data the list the
// pieces make.
void AnswerList(httpx::Context& c, const Answers& answers, const std::string& message, std::size_t max_rows,
                ListPiece next);

}  // namespace handler
