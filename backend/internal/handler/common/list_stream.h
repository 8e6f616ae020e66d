#pragma once
// Answers that hold lists which can be large (the questions or passages of a
// bank, the results of a schedule) made in bounded pieces instead of as one
// tree and one text:
//
//   handler::AnswerList(c, answers, "Questions fetched", 200,
//                       [svc, caller, bank, after = std::uint64_t{0}](handler::ListText& out) mutable {
//                         const std::size_t rows = out.rows();
//                         auto page = svc->QuestionPage(caller, bank, after, rows);
//                         for (const auto& q : page) out.Add(ojson(q));
//                         if (!page.empty()) after = page.back().id;
//                         return page.size() == rows;  // more may follow
//                       });
//
// Each call of a piece function reads one page (its own transaction) and
// writes its elements as JSON text. An answer that ends within its first
// megabyte is answered whole, exactly as response::Success would; a longer
// one goes out as a chunked stream of the same bytes, and the next page is
// read only once the client has taken most of what was sent. So an answer
// holds one page and the unsent text of about one page, whatever the size of
// its lists, and a client that reads nothing holds no worker and no database
// connection. The piece functions run after the handler returned: they must
// not refer to the request's context.
//
// A failure before anything was sent is answered as `answers` says; one after
// the stream opened ends it early, which leaves the client with an answer
// that does not parse (never with a shorter list that does).

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/handler/common/reply.h"
#include "internal/httpx/http.h"

namespace handler {

// The text of a list's elements, and how many rows the next page should
// read: fewer after pages of large rows, so a page's text stays near a fixed
// size.
class ListText {
 public:
  // The first page reads an eighth of max_rows: its rows may be large.
  explicit ListText(std::size_t max_rows = 1);

  // Appends one element (compact, as the envelope's dump writes it).
  void Add(const nlohmann::ordered_json& element);
  // Rows the next page reads (at least one).
  std::size_t rows() const { return rows_; }

  // Used by the answer: the text written since it was last taken.
  std::string& text() { return text_; }
  void PageDone(std::size_t bytes);

 private:
  std::string text_;
  bool first_ = true;
  std::size_t rows_;
  std::size_t max_rows_;
};

// Writes the next page into out; returns false when the list has ended.
using ListPiece = std::function<bool(ListText& out)>;

// One part of an answer: fixed text (no pieces), or a list whose elements the
// pieces write between open and close.
struct AnswerPart {
  std::string open;
  ListPiece next;
  std::string close;
  std::size_t max_rows = 1;  // the rows of a page of small rows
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
