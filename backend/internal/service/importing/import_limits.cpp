#include "internal/service/importing/import_limits.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <map>
#include <streambuf>
#include <string>
#include <vector>

#include "internal/service/errors.h"
#include "internal/utils/zip/reader.h"

namespace importing {

namespace {

using json = nlohmann::json;

// The name of the tag whose name starts at i (just behind '<' or "</"), lower
// case, up to a blank, '/' or '>'; "" when no letter starts it. Longer
// names than any element's are cut (they are unknown elements all the same).
std::string_view TagName(std::string_view text, std::size_t i, std::string& buf) {
  buf.clear();
  if (i >= text.size() || !std::isalpha(static_cast<unsigned char>(text[i]))) return buf;
  while (i < text.size()) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    if (std::isspace(ch) || ch == '/' || ch == '>') break;
    if (buf.size() < 32) buf.push_back(static_cast<char>(std::tolower(ch)));
    ++i;
  }
  return buf;
}

// Where the tag starting at i ends: its '>' (attribute values in quotes may
// hold one), or text.size() when it never ends.
std::size_t TagEnd(std::string_view text, std::size_t i) {
  for (++i; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '>') return i;
    if (c != '=') continue;
    std::size_t v = i + 1;
    while (v < text.size() && std::isspace(static_cast<unsigned char>(text[v]))) ++v;
    if (v < text.size() && (text[v] == '"' || text[v] == '\'')) {
      const std::size_t close = text.find(text[v], v + 1);
      if (close == std::string_view::npos) return text.size();
      i = close;
    }
  }
  return text.size();
}

// Where "</name" next starts at or after i, letters in any case; npos when never.
std::size_t FindEndTag(std::string_view text, std::size_t i, std::string_view name) {
  std::string buf;
  for (i = text.find("</", i); i != std::string_view::npos; i = text.find("</", i + 2)) {
    if (TagName(text, i + 2, buf) == name) return i;
  }
  return std::string_view::npos;
}

bool OneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  for (auto n : names) {
    if (n == name) return true;
  }
  return false;
}

// Elements that never hold others, or whose end tag a writer may leave out:
// they do not count towards the nesting.
bool OutsideNesting(std::string_view name) {
  return OneOf(name,
               {"area",   "base",  "br",     "col",      "embed",    "hr",      "img", "input", "link", "meta", "param",
                "source", "track", "wbr",    "p",        "li",       "dt",      "dd",  "tr",    "td",   "th",   "thead",
                "tbody",  "tfoot", "option", "optgroup", "colgroup", "caption", "rb",  "rt",    "rp"});
}

// Elements the HTML parser keeps in its list of formatting elements and
// rebuilds in every block after them while they stay unclosed.
bool IsFormatting(std::string_view name) {
  return OneOf(name, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"});
}

// Elements an end tag inside them does not reach past: a </b> inside a table
// leaves a <b> outside it open.
bool IsScopeBoundary(std::string_view name) {
  return OneOf(name, {"table", "object", "applet", "marquee", "template", "svg", "math"});
}

// Elements whose content is text up to their own end tag.
bool HoldsRawText(std::string_view name) {
  return OneOf(name, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "noscript"});
}

// Bytes a reader may pass between two parser events besides the value itself
// (the blanks, commas and colons around it).
constexpr std::uint64_t kBetweenValues = 64 * 1024;

// The JSON text as the parser reads it, pulled from the source a block at a
// time. It counts what the parser has taken: all together against the
// document's cap, and since the last parser event against the cap of one
// value, so a string, key or number that runs past that cap stops the
// parser while it is still reading it.
class GuardedBuf : public std::streambuf {
 public:
  GuardedBuf(std::istream& in, const JsonLimits& limits) : in_(in), limits_(limits) {}

  // Called at every parser event: the value before it has ended.
  void Mark() { mark_ = Position(); }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    base_ += static_cast<std::uint64_t>(egptr() - eback());
    if (base_ > limits_.max_bytes) {
      throw service::BadRequest("Dokumen JSON terlalu besar (maksimal " + zipfile::FormatBytes(limits_.max_bytes) +
                                ")");
    }
    if (base_ - mark_ > limits_.max_value_bytes + kBetweenValues) ValueTooLong(limits_);
    in_.read(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    const auto n = in_.gcount();
    setg(buf_.data(), buf_.data(), buf_.data() + n);
    if (n <= 0) return traits_type::eof();
    return traits_type::to_int_type(*gptr());
  }

 public:
  [[noreturn]] static void ValueTooLong(const JsonLimits& limits) {
    throw service::BadRequest("Satu nilai di dalam dokumen JSON terlalu panjang (maksimal " +
                              zipfile::FormatBytes(limits.max_value_bytes) + ")");
  }

 private:
  std::uint64_t Position() const { return base_ + static_cast<std::uint64_t>(gptr() - eback()); }

  std::istream& in_;
  const JsonLimits& limits_;
  std::array<char, 64 * 1024> buf_{};
  std::uint64_t base_ = 0;  // bytes before the current block
  std::uint64_t mark_ = 0;
};

// Counts every event against the limits and hands it on.
class CountingSax : public json::json_sax_t {
 public:
  CountingSax(GuardedBuf& buf, const JsonLimits& limits, json::json_sax_t* inner)
      : buf_(buf), limits_(limits), inner_(inner) {}

  bool null() override { return Value() && (!inner_ || inner_->null()); }
  bool boolean(bool v) override { return Value() && (!inner_ || inner_->boolean(v)); }
  bool number_integer(number_integer_t v) override { return Value() && (!inner_ || inner_->number_integer(v)); }
  bool number_unsigned(number_unsigned_t v) override { return Value() && (!inner_ || inner_->number_unsigned(v)); }
  bool number_float(number_float_t v, const string_t& s) override {
    return Text(s) && Value() && (!inner_ || inner_->number_float(v, s));
  }
  bool string(string_t& v) override { return Text(v) && Value() && (!inner_ || inner_->string(v)); }
  bool binary(binary_t& v) override { return Value() && (!inner_ || inner_->binary(v)); }
  bool key(string_t& k) override {
    buf_.Mark();
    return Text(k) && (!inner_ || inner_->key(k));
  }
  bool start_object(std::size_t n) override { return Open() && (!inner_ || inner_->start_object(n)); }
  bool start_array(std::size_t n) override { return Open() && (!inner_ || inner_->start_array(n)); }
  bool end_object() override {
    Close();
    return !inner_ || inner_->end_object();
  }
  bool end_array() override {
    Close();
    return !inner_ || inner_->end_array();
  }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) override {
    return inner_ ? inner_->parse_error(at, token, e) : false;
  }

 private:
  bool Value() {
    buf_.Mark();
    if (++values_ > limits_.max_values) {
      throw service::BadRequest("Dokumen JSON memuat terlalu banyak nilai (maksimal " +
                                std::to_string(limits_.max_values) + ")");
    }
    return true;
  }
  bool Text(const string_t& s) {
    if (s.size() > limits_.max_value_bytes) GuardedBuf::ValueTooLong(limits_);
    return true;
  }
  bool Open() {
    Value();
    if (++depth_ > limits_.max_depth) throw service::BadRequest(NestedTooDeep(limits_.max_depth));
    return true;
  }
  void Close() {
    buf_.Mark();
    --depth_;
  }

  GuardedBuf& buf_;
  const JsonLimits& limits_;
  json::json_sax_t* inner_;
  std::uint64_t values_ = 0;
  int depth_ = 0;
};

}  // namespace

std::string TextTooLong() {
  return "Teks soal, opsi atau wacana terlalu panjang (maksimal " + zipfile::FormatBytes(kMaxTextBytes) + ")";
}
std::string BankTextsTooLarge() {
  return "Teks soal, opsi dan wacana di dalam dokumen terlalu besar (maksimal " +
         zipfile::FormatBytes(kMaxBankTextBytes) + " seluruhnya)";
}
std::string TooManyOptions() {
  return "Satu soal memuat terlalu banyak opsi jawaban (maksimal " + std::to_string(kMaxOptions) + ")";
}
std::string TooManyTableRows() {
  return "Satu tabel memuat terlalu banyak baris (maksimal " + std::to_string(kMaxTableRows) + ")";
}
std::string NestedTooDeep(int max_depth) {
  return "Dokumen bersarang terlalu dalam (maksimal " + std::to_string(max_depth) + " tingkat)";
}
std::string TextUnclosedFormatting() {
  return "Teks soal, opsi atau wacana memuat terlalu banyak tag pemformatan yang tidak ditutup (maksimal " +
         std::to_string(kMaxHtmlDepth) + ")";
}
std::string TextNestedTooDeep() {
  return "Teks soal, opsi atau wacana bersarang terlalu dalam (maksimal " + std::to_string(kMaxHtmlDepth) + " tingkat)";
}

void CheckText(std::string_view text) {
  if (text.size() > kMaxTextBytes) throw service::BadRequest(TextTooLong());
  // Rows of each open table; a table inside a cell counts its own, and its
  // outer table's count goes on after it.
  std::vector<std::size_t> rows;
  // The elements open, as the HTML parser would hold them at most: an end
  // tag closes what it names only when no boundary lies between. Formatting
  // elements closed by another's end tag stay in the parser's list (it
  // rebuilds them later): they are counted until their own end tag comes.
  std::vector<std::string> open;
  std::map<std::string, int, std::less<>> lingering;
  int lingering_total = 0;
  std::string name;
  std::size_t i = 0;
  while ((i = text.find('<', i)) != std::string_view::npos) {
    if (text.substr(i, 4) == "<!--") {
      const std::size_t end = text.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    const bool closing = i + 1 < text.size() && text[i + 1] == '/';
    if (TagName(text, i + (closing ? 2 : 1), name).empty()) {
      ++i;
      continue;
    }
    const std::size_t end = TagEnd(text, i);
    const bool self_closed = !closing && end < text.size() && text[end - 1] == '/';
    i = end;
    if (name == "table") {
      if (closing && !rows.empty()) rows.pop_back();
      if (!closing) rows.push_back(0);
    } else if (name == "tr" && !closing && !rows.empty() && ++rows.back() > kMaxTableRows) {
      throw service::BadRequest(TooManyTableRows());
    }
    if (OutsideNesting(name)) continue;
    if (closing) {
      std::size_t k = open.size();
      while (k > 0 && open[k - 1] != name && !IsScopeBoundary(open[k - 1])) --k;
      if (k > 0 && open[k - 1] == name) {
        for (std::size_t j = k; j < open.size(); ++j) {
          if (IsFormatting(open[j])) ++lingering[open[j]], ++lingering_total;
        }
        open.resize(k - 1);
        if (lingering_total > kMaxHtmlDepth) throw service::BadRequest(TextUnclosedFormatting());
      } else if (auto it = lingering.find(name); it != lingering.end() && it->second > 0) {
        --it->second, --lingering_total;
      }
      continue;
    }
    if (HoldsRawText(name)) {
      i = FindEndTag(text, i, name);
      if (i == std::string_view::npos) break;
      continue;
    }
    if (name == "plaintext") break;
    // <x/> opens x all the same: only elements inside svg or math close so.
    const bool foreign =
        std::any_of(open.begin(), open.end(), [](const std::string& n) { return n == "svg" || n == "math"; });
    if (self_closed && foreign) continue;
    open.push_back(name);
    if (open.size() > static_cast<std::size_t>(kMaxHtmlDepth)) throw service::BadRequest(TextNestedTooDeep());
  }
}

std::string CleanText(std::string_view text) {
  CheckText(text);
  try {
    return html::Sanitize(text);
  } catch (const html::TooLarge& e) {
    throw service::BadRequest(e.what());
  }
}

void CheckOptionCount(std::size_t options) {
  if (options > kMaxOptions) throw service::BadRequest(TooManyOptions());
}

void CheckTableRows(std::size_t rows) {
  if (rows > kMaxTableRows) throw service::BadRequest(TooManyTableRows());
}

void CheckDepth(int depth) {
  if (depth > kMaxDepth) throw service::BadRequest(NestedTooDeep());
}

bool CheckedSaxParse(std::istream& in, const JsonLimits& limits, json::json_sax_t* sax) {
  GuardedBuf buf(in, limits);
  std::istream guarded(&buf);
  CountingSax counting(buf, limits, sax);
  return json::sax_parse(guarded, &counting);
}

namespace {

// The library's tree builder behind the SAX interface CheckedSaxParse takes.
class TreeSax final : public json::json_sax_t {
 public:
  explicit TreeSax(json& doc) : dom_(doc, false) {}
  bool null() override { return dom_.null(); }
  bool boolean(bool v) override { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) override { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) override { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) override { return dom_.number_float(v, s); }
  bool string(string_t& v) override { return dom_.string(v); }
  bool binary(binary_t& v) override { return dom_.binary(v); }
  bool start_object(std::size_t n) override { return dom_.start_object(n); }
  bool key(string_t& v) override { return dom_.key(v); }
  bool end_object() override { return dom_.end_object(); }
  bool start_array(std::size_t n) override { return dom_.start_array(n); }
  bool end_array() override { return dom_.end_array(); }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) override {
    return dom_.parse_error(at, token, e);
  }

 private:
  nlohmann::detail::json_sax_dom_parser<json> dom_;
};

}  // namespace

std::optional<json> CheckedParse(std::istream& in, const JsonLimits& limits) {
  json doc;
  TreeSax tree(doc);
  if (!CheckedSaxParse(in, limits, &tree)) return std::nullopt;
  return doc;
}

}  // namespace importing
