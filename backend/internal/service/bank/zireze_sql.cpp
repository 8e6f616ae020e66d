#include "internal/service/bank/zireze_sql.h"

#include <re2/re2.h>

#include <charconv>
#include <functional>

#include "internal/utils/text/text.h"

namespace bank::zireze {

namespace {

constexpr std::string_view kBlockSeparator = ";**;**;";

bool IsNameChar(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '$';
}

// Where a comment starts at i (outside quotes): its length of opening, 0 for none.
std::size_t CommentOpening(std::string_view s, std::size_t i) {
  if (s[i] == '#') return 1;
  if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '*') return 2;
  if (s[i] == '-' && i + 1 < s.size() && s[i + 1] == '-') {
    // MySQL takes "--" as a comment only before white space or the end.
    if (i + 2 == s.size() || s[i + 2] == ' ' || s[i + 2] == '\t' || s[i + 2] == '\n' || s[i + 2] == '\r') return 2;
  }
  return 0;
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

const std::string& At(const std::vector<std::string>& tuple, std::size_t i) {
  static const std::string empty;
  return i < tuple.size() ? tuple[i] : empty;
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

std::vector<std::string> SplitSQLStatements(std::string_view sql) {
  const bool blocks = sql.find(kBlockSeparator) != std::string_view::npos;
  std::vector<std::string> out;
  std::string piece;
  auto finish = [&]() {
    std::string t = text::TrimAscii(piece);
    if (!t.empty()) out.push_back(std::move(t));
    piece.clear();
  };
  std::size_t run = 0;  // start of the text not yet copied into piece
  std::size_t i = 0;
  const std::size_t n = sql.size();
  while (i < n) {
    const char ch = sql[i];
    if (ch == '\'' || ch == '"' || ch == '`') {
      // A quoted stretch: doubled quotes and backslash escapes stay inside.
      ++i;
      while (i < n) {
        if (sql[i] == '\\' && ch != '`') {
          i += 2;
        } else if (sql[i] == ch) {
          if (i + 1 < n && sql[i + 1] == ch) {
            i += 2;
          } else {
            ++i;
            break;
          }
        } else {
          ++i;
        }
      }
      continue;
    }
    if (const std::size_t open = CommentOpening(sql, i)) {
      piece.append(sql, run, i - run);
      if (open == 2 && sql[i] == '/') {
        const std::size_t close = sql.find("*/", i + 2);
        i = close == std::string_view::npos ? n : close + 2;
        piece.push_back(' ');
      } else {
        const std::size_t eol = sql.find('\n', i);
        i = eol == std::string_view::npos ? n : eol;  // the line break stays
      }
      run = i;
      continue;
    }
    std::size_t sep = 0;
    if (blocks) {
      if (sql.compare(i, kBlockSeparator.size(), kBlockSeparator) == 0) sep = kBlockSeparator.size();
    } else if (ch == ';') {
      if (i + 1 < n && sql[i + 1] == '\n') sep = 2;
      if (i + 2 < n && sql[i + 1] == '\r' && sql[i + 2] == '\n') sep = 3;
    }
    if (sep != 0) {
      piece.append(sql, run, i - run);
      finish();
      i += sep;
      run = i;
      continue;
    }
    ++i;
  }
  piece.append(sql, run, std::min(n, i) - run);
  finish();
  return out;
}

std::vector<std::vector<std::string>> ParseSQLValues(std::string_view statement) {
  std::vector<std::vector<std::string>> tuples;
  const std::string upper = text::AsciiUpper(statement);
  const std::size_t at = upper.find("VALUES");
  if (at == std::string::npos) return tuples;
  std::string rest = text::TrimAscii(statement.substr(at + 6));
  if (!rest.empty() && rest.back() == ';') rest.pop_back();

  bool in_tuple = false;
  char quote = 0;
  std::vector<std::string> tuple;
  std::string value;
  auto end_value = [&]() {
    std::string v = text::TrimAscii(value);
    if (text::EqualsAsciiFold(v, "NULL")) v.clear();
    tuple.push_back(std::move(v));
    value.clear();
  };
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char ch = rest[i];
    if (quote != 0) {
      if (ch == quote) {
        if (i + 1 < rest.size() && rest[i + 1] == quote) {
          value.push_back(quote);
          ++i;
        } else {
          quote = 0;
        }
      } else if (ch == '\\' && i + 1 < rest.size()) {
        AppendEscape(value, rest[++i]);
      } else {
        value.push_back(ch);
      }
      continue;
    }
    if (ch == '\'' || ch == '"') {
      quote = ch;
    } else if (ch == '(') {
      in_tuple = true;
      tuple.clear();
      value.clear();
    } else if (!in_tuple) {
      continue;
    } else if (ch == ',') {
      end_value();
    } else if (ch == ')') {
      end_value();
      tuples.push_back(std::move(tuple));
      tuple.clear();
      in_tuple = false;
    } else {
      value.push_back(ch);
    }
  }
  return tuples;
}

Dump ParseZirEZESQL(std::string_view sql) {
  Dump d;
  for (const std::string& stmt : SplitSQLStatements(sql)) {
    if (InsertsInto(stmt, "cbt_modul")) {
      for (const auto& t : ParseSQLValues(stmt)) {
        if (t.size() < 3) continue;
        d.moduls.push_back(Modul{ToInt(t[0]), t[1], ToInt(t[2])});
      }
    } else if (InsertsInto(stmt, "cbt_topik")) {
      for (const auto& t : ParseSQLValues(stmt)) {
        if (t.size() < 5) continue;
        d.topiks.push_back(Topik{ToInt(t[0]), ToInt(t[1]), t[2], t[3], ToInt(t[4])});
      }
    } else if (InsertsInto(stmt, "cbt_soal")) {
      for (const auto& t : ParseSQLValues(stmt)) {
        if (t.size() < 4) continue;
        Soal s;
        s.id = ToInt(t[0]);
        s.topik_id = ToInt(t[1]);
        s.detail = t[2];
        s.tipe = ToInt(t[3]);
        s.kunci = At(t, 4);
        s.difficulty = At(t, 5);
        s.aktif = t.size() > 6 ? ToInt(t[6]) : 1;
        s.audio = At(t, 7);
        d.soals.push_back(std::move(s));
      }
    } else if (InsertsInto(stmt, "cbt_jawaban")) {
      for (const auto& t : ParseSQLValues(stmt)) {
        if (t.size() < 5) continue;
        d.jawabans.push_back(Jawaban{ToInt(t[0]), ToInt(t[1]), t[2], ToInt(t[3]), ToInt(t[4])});
      }
    }
  }
  return d;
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
