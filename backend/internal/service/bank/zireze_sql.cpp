#include "internal/service/bank/zireze_sql.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <memory>
#include <vector>

#include "internal/utils/text/text.h"

namespace bank::zireze {

namespace {

constexpr std::string_view kBlockSeparator = ";**;**;";

bool IsNameChar(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '$';
}

// A statement of the table when the statement begins with its INSERT.
bool InsertsInto(std::string_view stmt, std::string_view table) {
  const std::string quoted = "INSERT INTO `" + std::string(table) + "`";
  if (stmt.rfind(quoted, 0) == 0) return true;
  const std::string plain = "INSERT INTO " + std::string(table);
  if (stmt.rfind(plain, 0) != 0) return false;
  return stmt.size() == plain.size() || !IsNameChar(stmt[plain.size()]);
}

// An integer as the dump writes it; anything else reads as 0.
std::int64_t ToInt(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return 0;
  return v;
}

// The character a backslash escape of a MySQL string stands for; appended to out.
void AppendEscape(std::string& out, char ch) {
  switch (ch) {
    case 'n':
      out.push_back('\n');
      break;
    case 'r':
      out.push_back('\r');
      break;
    case 't':
      out.push_back('\t');
      break;
    case 'b':
      out.push_back('\b');
      break;
    case 'Z':
      out.push_back('\x1A');
      break;
    case '0':
      break;  // NUL: the database's texts cannot hold it
    case '%':
    case '_':
      out.push_back('\\');
      out.push_back(ch);
      break;
    default:
      out.push_back(ch);
  }
}

// Replaces every match of re in text by what fn makes of the matched text.
std::string ReplaceEachMatch(std::string_view text, const RE2& re,
                             const std::function<std::string(std::string_view)>& fn) {
  std::string out;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  std::size_t at = 0;
  while (at <= text.size() && re.Match(input, at, text.size(), RE2::UNANCHORED, &match, 1)) {
    const std::size_t start = static_cast<std::size_t>(match.data() - text.data());
    out.append(text, at, start - at);
    if (match.empty()) {
      // Never loops on an empty match (the patterns here cannot make one).
      if (start < text.size()) out.push_back(text[start]);
      at = start + 1;
      continue;
    }
    out.append(fn(std::string_view(match.data(), match.size())));
    at = start + match.size();
  }
  if (at < text.size()) out.append(text, at, std::string_view::npos);
  return out;
}

}  // namespace

// The reading machinery (named: DumpReader::Impl holds its parts).
namespace reading {

bool IsSpaceByte(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

// Heap bytes of a text (none for texts short enough to live inside it).
std::uint64_t HeapOf(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }

// Where the splitter hands the text of the statements as it finds it.
class StatementSink {
 public:
  virtual ~StatementSink() = default;
  // More text of the current statement, comments left out.
  virtual void Text(std::string_view text) = 0;
  // The current statement ended, at a separator or at the end of the dump.
  virtual void End() = 0;
};

// Splits a dump fed in pieces into statements. A byte whose meaning depends
// on what follows it (a ";" that may begin a separator, a "-" or "/" that may
// open a comment, a "*" that may close one, a backslash) waits for the next
// piece, so a piece may end anywhere.
class Splitter {
 public:
  Splitter(bool blocks, StatementSink& sink) : blocks_(blocks), sink_(sink) {}

  void Feed(std::string_view piece) {
    if (carry_.empty()) {
      carry_.assign(piece.substr(Run(piece, false)));
    } else {
      carry_.append(piece);
      carry_.erase(0, Run(carry_, false));
    }
  }

  void Finish() {
    Run(carry_, true);
    carry_.clear();
    sink_.End();
  }

 private:
  enum class State { kText, kQuote, kLineComment, kBlockComment };

  // Reads s as far as it can decide (to its end when final) and returns the
  // number of bytes used.
  std::size_t Run(std::string_view s, bool final) {
    const std::size_t n = s.size();
    std::size_t i = 0;
    std::size_t run = 0;  // start of the statement text not yet handed over
    auto hand_over = [&](std::size_t upto) {
      if (upto > run) sink_.Text(s.substr(run, upto - run));
      run = upto;
    };
    bool wait = false;  // the byte at i needs the next piece
    while (i < n && !wait) {
      switch (state_) {
        case State::kQuote:
          // A backslash escape stays inside the quoted stretch; a doubled
          // quote closes and opens it again, which comes to the same.
          while (i < n) {
            const char ch = s[i];
            if (ch == '\\' && quote_ != '`') {
              if (i + 1 >= n && !final) {
                wait = true;
                break;
              }
              i += 2;
            } else if (ch == quote_) {
              ++i;
              state_ = State::kText;
              break;
            } else {
              ++i;
            }
          }
          break;
        case State::kLineComment: {
          const std::size_t eol = s.find('\n', i);
          i = eol == std::string_view::npos ? n : eol;  // the line break stays
          run = i;
          if (eol != std::string_view::npos) state_ = State::kText;
          break;
        }
        case State::kBlockComment: {
          const std::size_t close = s.find("*/", i);
          if (close != std::string_view::npos) {
            i = close + 2;
            state_ = State::kText;
          } else if (!final && s[n - 1] == '*') {
            i = n - 1;  // perhaps half of the closing
            wait = true;
          } else {
            i = n;
          }
          run = i;
          break;
        }
        case State::kText:
          wait = !Text(s, i, run, final, hand_over);
          break;
      }
    }
    const std::size_t used = std::min(i, n);
    hand_over(used);
    return used;
  }

  // One step over text outside quotes and comments at i; false when the byte
  // at i needs the next piece.
  template <class HandOver>
  bool Text(std::string_view s, std::size_t& i, std::size_t& run, bool final, HandOver& hand_over) {
    const std::size_t n = s.size();
    const char ch = s[i];
    switch (ch) {
      case '\'':
      case '"':
      case '`':
        quote_ = ch;
        state_ = State::kQuote;
        ++i;
        return true;
      case '#':
        hand_over(i);
        state_ = State::kLineComment;
        return true;
      case '/':
        if (i + 1 >= n) {
          if (!final) return false;
        } else if (s[i + 1] == '*') {
          hand_over(i);
          sink_.Text(" ");
          i += 2;
          run = i;
          state_ = State::kBlockComment;
          return true;
        }
        break;
      case '-':
        if (i + 1 >= n) {
          if (!final) return false;
        } else if (s[i + 1] == '-') {
          // MySQL takes "--" as a comment only before white space or the end.
          if (i + 2 >= n && !final) return false;
          if (i + 2 == n || s[i + 2] == ' ' || s[i + 2] == '\t' || s[i + 2] == '\n' || s[i + 2] == '\r') {
            hand_over(i);
            state_ = State::kLineComment;
            return true;
          }
        }
        break;
      case ';': {
        std::size_t sep = 0;
        if (blocks_) {
          const std::size_t have = std::min(n - i, kBlockSeparator.size());
          if (s.substr(i, have) == kBlockSeparator.substr(0, have)) {
            if (have < kBlockSeparator.size() && !final) return false;
            if (have == kBlockSeparator.size()) sep = have;
          }
        } else if (i + 1 >= n) {
          if (!final) return false;
        } else if (s[i + 1] == '\n') {
          sep = 2;
        } else if (s[i + 1] == '\r') {
          if (i + 2 >= n && !final) return false;
          if (i + 2 < n && s[i + 2] == '\n') sep = 3;
        }
        if (sep != 0) {
          hand_over(i);
          sink_.End();
          i += sep;
          run = i;
          return true;
        }
        break;
      }
      default:
        break;
    }
    ++i;
    return true;
  }

  bool blocks_;
  StatementSink& sink_;
  std::string carry_;  // bytes that waited for the next piece
  State state_ = State::kText;
  char quote_ = 0;
};

// The value tuples behind the first "VALUES" (any letter case) of one
// statement, read as the statement's text arrives; each finished tuple goes
// to the callback, which may take its values.
class ValuesReader {
 public:
  using Done = std::function<void(std::vector<std::string>&)>;
  explicit ValuesReader(Done done) : done_(std::move(done)) {}

  void Feed(std::string_view s) {
    std::size_t i = 0;
    if (matched_ < kValues.size()) {
      // "VALUES" has no repeated letter: a mismatch restarts at this byte.
      for (; i < s.size() && matched_ < kValues.size(); ++i) {
        const char up = AsciiUpper(s[i]);
        matched_ = up == kValues[matched_] ? matched_ + 1 : (up == kValues[0] ? 1 : 0);
      }
      if (matched_ < kValues.size()) return;
    }
    Scan(s.substr(i));
  }

  // Ready for the next statement.
  void Reset() {
    matched_ = 0;
    quote_ = 0;
    pending_quote_ = pending_escape_ = in_tuple_ = false;
    tuple_.clear();
    ClearValue();
  }

  // The length of the value being read.
  std::size_t ValueBytes() const { return value_.size(); }

  // The memory of the value and the tuple being read.
  std::uint64_t WorkingBytes() const {
    std::uint64_t n = HeapOf(value_);
    for (const auto& v : tuple_) n += HeapOf(v);
    return n;
  }

 private:
  static constexpr std::string_view kValues = "VALUES";
  // A value whose buffer grew past this is handed over, not copied.
  static constexpr std::size_t kCopyBytes = 64 * 1024;
  static char AsciiUpper(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch; }

  // Empties the value; a large buffer is given back.
  void ClearValue() {
    if (value_.capacity() > kCopyBytes) {
      value_ = std::string();
    } else {
      value_.clear();
    }
  }

  void EndValue() {
    std::string v;
    if (value_.capacity() > kCopyBytes) {
      std::size_t b = 0, e = value_.size();
      while (b < e && IsSpaceByte(value_[b])) ++b;
      while (e > b && IsSpaceByte(value_[e - 1])) --e;
      value_.erase(e);
      value_.erase(0, b);
      v = std::move(value_);
      value_ = std::string();
    } else {
      v = text::TrimAscii(value_);
      value_.clear();
    }
    if (text::EqualsAsciiFold(v, "NULL")) v.clear();
    tuple_.push_back(std::move(v));
  }

  void Scan(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      const char ch = s[i];
      if (pending_escape_) {
        AppendEscape(value_, ch);
        pending_escape_ = false;
        continue;
      }
      if (pending_quote_) {
        pending_quote_ = false;
        if (ch == quote_) {  // doubled: one quote character
          value_.push_back(quote_);
          continue;
        }
        quote_ = 0;  // the quoted stretch ended; ch is read outside it
      }
      if (quote_ != 0) {
        std::size_t j = i;
        while (j < s.size() && s[j] != quote_ && s[j] != '\\') ++j;
        value_.append(s.substr(i, j - i));
        if (j == s.size()) return;
        if (s[j] == quote_) {
          pending_quote_ = true;
        } else {
          pending_escape_ = true;
        }
        i = j;
        continue;
      }
      if (ch == '\'' || ch == '"') {
        quote_ = ch;
      } else if (ch == '(') {
        in_tuple_ = true;
        tuple_.clear();
        ClearValue();
      } else if (!in_tuple_) {
        continue;  // between tuples
      } else if (ch == ',') {
        EndValue();
      } else if (ch == ')') {
        EndValue();
        done_(tuple_);
        tuple_.clear();
        in_tuple_ = false;
      } else {
        value_.push_back(ch);
      }
    }
  }

  Done done_;
  std::size_t matched_ = 0;  // letters of "VALUES" matched so far
  char quote_ = 0;
  bool pending_quote_ = false;   // a quote character inside quotes: closing or doubled
  bool pending_escape_ = false;  // a backslash inside quotes
  bool in_tuple_ = false;
  std::vector<std::string> tuple_;
  std::string value_;
};

enum class Table { kNone, kModul, kTopik, kSoal, kJawaban };

// Enough of a statement's beginning to decide its table: "INSERT INTO
// `cbt_jawaban`" and the byte after a plain name.
constexpr std::size_t kHeadBytes = 32;

Table TableOf(std::string_view head) {
  if (InsertsInto(head, "cbt_modul")) return Table::kModul;
  if (InsertsInto(head, "cbt_topik")) return Table::kTopik;
  if (InsertsInto(head, "cbt_soal")) return Table::kSoal;
  if (InsertsInto(head, "cbt_jawaban")) return Table::kJawaban;
  return Table::kNone;
}

// What a question or answer row adds to the import's indexes (by topic, by question).
constexpr std::uint64_t kIndexBytes = 32;

// Rows of the four tables from the statements the splitter hands over.
class RowSink : public StatementSink {
 public:
  explicit RowSink(Dump& dump) : dump_(dump), values_([this](std::vector<std::string>& t) { Add(t); }) {}

  void Text(std::string_view s) override {
    if (phase_ == Phase::kLead) {
      std::size_t i = 0;
      while (i < s.size() && IsSpaceByte(s[i])) ++i;
      if (i == s.size()) return;
      s.remove_prefix(i);
      phase_ = Phase::kHead;
    }
    if (phase_ == Phase::kHead) {
      const std::size_t take = std::min(kHeadBytes - head_.size(), s.size());
      head_.append(s.substr(0, take));
      s.remove_prefix(take);
      if (head_.size() < kHeadBytes) return;
      Decide();
    }
    if (phase_ == Phase::kRows) values_.Feed(s);
  }

  void End() override {
    if (phase_ == Phase::kHead) Decide();
    phase_ = Phase::kLead;
    table_ = Table::kNone;
    head_.clear();
    values_.Reset();
  }

  // The rows kept, and the value and tuple being read.
  std::uint64_t bytes() const { return bytes_ + values_.WorkingBytes(); }
  std::size_t value_bytes() const { return values_.ValueBytes(); }

 private:
  enum class Phase { kLead, kHead, kSkip, kRows };

  void Decide() {
    table_ = TableOf(head_);
    phase_ = table_ == Table::kNone ? Phase::kSkip : Phase::kRows;
    if (phase_ == Phase::kRows) values_.Feed(head_);
  }

  void Add(std::vector<std::string>& t) {
    switch (table_) {
      case Table::kModul:
        if (t.size() < 3) return;
        dump_.moduls.push_back(Modul{ToInt(t[0]), std::move(t[1]), ToInt(t[2])});
        bytes_ += sizeof(Modul) + HeapOf(dump_.moduls.back().nama);
        return;
      case Table::kTopik: {
        if (t.size() < 5) return;
        dump_.topiks.push_back(Topik{ToInt(t[0]), ToInt(t[1]), std::move(t[2]), std::move(t[3]), ToInt(t[4])});
        const Topik& r = dump_.topiks.back();
        bytes_ += sizeof(Topik) + HeapOf(r.nama) + HeapOf(r.detail);
        return;
      }
      case Table::kSoal: {
        if (t.size() < 4) return;
        Soal s;
        s.id = ToInt(t[0]);
        s.topik_id = ToInt(t[1]);
        s.detail = std::move(t[2]);
        s.tipe = ToInt(t[3]);
        if (t.size() > 4) s.kunci = std::move(t[4]);
        if (t.size() > 5) s.difficulty = std::move(t[5]);
        s.aktif = t.size() > 6 ? ToInt(t[6]) : 1;
        if (t.size() > 7) s.audio = std::move(t[7]);
        bytes_ +=
            sizeof(Soal) + kIndexBytes + HeapOf(s.detail) + HeapOf(s.kunci) + HeapOf(s.difficulty) + HeapOf(s.audio);
        dump_.soals.push_back(std::move(s));
        return;
      }
      case Table::kJawaban: {
        if (t.size() < 5) return;
        dump_.jawabans.push_back(Jawaban{ToInt(t[0]), ToInt(t[1]), std::move(t[2]), ToInt(t[3]), ToInt(t[4])});
        bytes_ += sizeof(Jawaban) + kIndexBytes + HeapOf(dump_.jawabans.back().detail);
        return;
      }
      case Table::kNone:
        return;
    }
  }

  Dump& dump_;
  Phase phase_ = Phase::kLead;
  Table table_ = Table::kNone;
  std::string head_;
  ValuesReader values_;
  std::uint64_t bytes_ = 0;
};

// The statements of a whole text, each trimmed, empty ones left out.
class StatementList : public StatementSink {
 public:
  void Text(std::string_view s) override { piece_.append(s); }
  void End() override {
    std::string t = text::TrimAscii(piece_);
    if (!t.empty()) out.push_back(std::move(t));
    piece_.clear();
  }
  std::vector<std::string> out;

 private:
  std::string piece_;
};

}  // namespace reading

using reading::RowSink;
using reading::Splitter;
using reading::StatementList;
using reading::ValuesReader;

void BlockSeparatorScan::Feed(std::string_view piece) {
  if (found_) return;
  const std::size_t keep = kBlockSeparator.size() - 1;
  // A separator across the end of the last piece and the start of this one.
  std::string joint = tail_;
  joint.append(piece.substr(0, std::min(piece.size(), keep)));
  if (joint.find(kBlockSeparator) != std::string::npos || piece.find(kBlockSeparator) != std::string_view::npos) {
    found_ = true;
    tail_.clear();
    return;
  }
  if (piece.size() >= keep) {
    tail_.assign(piece.substr(piece.size() - keep));
  } else {
    tail_ = joint.substr(joint.size() > keep ? joint.size() - keep : 0);
  }
}

struct DumpReader::Impl {
  explicit Impl(bool blocks) : rows(dump), splitter(blocks, rows) {}
  Dump dump;
  RowSink rows;
  Splitter splitter;
};

DumpReader::DumpReader(bool block_separator) : impl_(std::make_unique<Impl>(block_separator)) {}
DumpReader::~DumpReader() = default;

void DumpReader::Feed(std::string_view piece) { impl_->splitter.Feed(piece); }

Dump DumpReader::Finish() {
  impl_->splitter.Finish();
  return std::move(impl_->dump);
}

std::uint64_t DumpReader::RowBytes() const { return impl_->rows.bytes(); }
std::size_t DumpReader::ValueBytes() const { return impl_->rows.value_bytes(); }

std::vector<std::string> SplitSQLStatements(std::string_view sql) {
  StatementList list;
  Splitter splitter(sql.find(kBlockSeparator) != std::string_view::npos, list);
  splitter.Feed(sql);
  splitter.Finish();
  return std::move(list.out);
}

std::vector<std::vector<std::string>> ParseSQLValues(std::string_view statement) {
  std::vector<std::vector<std::string>> tuples;
  ValuesReader values([&](std::vector<std::string>& t) { tuples.push_back(std::move(t)); });
  values.Feed(statement);
  return tuples;
}

Dump ParseZirEZESQL(std::string_view sql) {
  DumpReader reader(sql.find(kBlockSeparator) != std::string_view::npos);
  reader.Feed(sql);
  return reader.Finish();
}

std::string RewriteZyaMediaHTML(std::string_view html, std::string_view media_address) {
  if (html.empty()) return "";
  static const RE2 base_url(R"re(\[base_url\]/?uploads/topik_[0-9]+/[^\s"'>]+)re");
  static const RE2 web(
      R"re((?i)(?:[a-z][a-z0-9+.\-]*://[^/"'>\s]+)?/?(?:[a-z0-9_\-]+/)?uploads/topik_[0-9]+/[^\s"'>]+)re");
  auto point = [&](std::string_view match) {
    const std::size_t slash = match.rfind('/');
    return std::string(media_address) + "/" + std::string(match.substr(slash + 1));
  };
  return ReplaceEachMatch(ReplaceEachMatch(html, base_url, point), web, point);
}

}  // namespace bank::zireze
