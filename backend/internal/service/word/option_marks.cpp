#include "internal/service/word/option_marks.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "internal/service/word/line_grammar.h"
#include "internal/utils/text/text.h"

namespace word {

namespace {

// One piece of an HTML text: text, a start tag, an end tag, or a tag that
// holds nothing (img, br, a self-closed tag).
struct Piece {
  enum Kind { kText, kOpen, kClose, kVoid } kind = kText;
  std::string_view text;  // as written
  std::string name;       // lower case, for tags
};

std::vector<Piece> Pieces(std::string_view html) {
  std::vector<Piece> out;
  std::size_t pos = 0;
  while (pos < html.size()) {
    const std::size_t lt = html.find('<', pos);
    std::size_t gt = std::string_view::npos;
    bool closing = false;
    std::size_t name = lt == std::string_view::npos ? lt : lt + 1;
    if (lt != std::string_view::npos && name < html.size() && html[name] == '/') {
      closing = true;
      ++name;
    }
    if (lt != std::string_view::npos && name < html.size() && std::isalpha(static_cast<unsigned char>(html[name]))) {
      gt = html.find('>', name);
    }
    if (gt == std::string_view::npos) {
      // No tag here: text up to the next "<" (a lone "<" is text).
      const std::size_t next = lt == std::string_view::npos ? html.size() : html.find('<', lt + 1);
      const std::size_t end = next == std::string_view::npos ? html.size() : next;
      if (!out.empty() && out.back().kind == Piece::kText &&
          out.back().text.data() + out.back().text.size() == html.data() + pos) {
        out.back().text = std::string_view(out.back().text.data(), out.back().text.size() + (end - pos));
      } else {
        out.push_back({Piece::kText, html.substr(pos, end - pos), {}});
      }
      pos = end;
      continue;
    }
    if (lt > pos) out.push_back({Piece::kText, html.substr(pos, lt - pos), {}});
    std::size_t name_end = name;
    while (name_end < gt && std::isalnum(static_cast<unsigned char>(html[name_end]))) ++name_end;
    Piece p;
    p.text = html.substr(lt, gt + 1 - lt);
    p.name = text::AsciiLower(html.substr(name, name_end - name));
    const bool self_closed = html[gt - 1] == '/';
    p.kind = closing ? Piece::kClose : self_closed || p.name == "img" || p.name == "br" ? Piece::kVoid : Piece::kOpen;
    out.push_back(std::move(p));
    pos = gt + 1;
  }
  return out;
}

bool Inline(std::string_view name) {
  static const std::set<std::string_view> kInline = {"b", "strong", "i", "em", "u", "s", "sup", "sub", "mark", "span"};
  return kInline.count(name) > 0;
}

}  // namespace

std::string TidyInlineTags(std::string_view html) {
  if (html.find('<') == std::string_view::npos) return std::string(html);
  const std::vector<Piece> pieces = Pieces(html);
  // Each end tag's start tag, found by nesting; a tag left without its
  // partner (what remains of a formatted number cut off a line) goes.
  std::vector<std::string_view> opened_by(pieces.size());
  std::vector<bool> paired(pieces.size(), false);
  std::vector<std::size_t> stack;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].kind == Piece::kOpen) stack.push_back(i);
    if (pieces[i].kind != Piece::kClose) continue;
    for (std::size_t k = stack.size(); k-- > 0;) {
      if (pieces[stack[k]].name != pieces[i].name) continue;
      opened_by[i] = pieces[stack[k]].text;
      paired[i] = paired[stack[k]] = true;
      stack.erase(stack.begin() + static_cast<long>(k));
      break;
    }
  }
  struct Kept {
    std::size_t piece;
  };
  std::vector<Kept> out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    if ((p.kind == Piece::kOpen || p.kind == Piece::kClose) && !paired[i] && Inline(p.name)) continue;
    if (!out.empty() && Inline(p.name)) {
      const std::size_t last = out.back().piece;
      const Piece& q = pieces[last];
      // "<b></b>": nothing inside, both go.
      if (p.kind == Piece::kClose && q.kind == Piece::kOpen && q.name == p.name && opened_by[i] == q.text) {
        out.pop_back();
        continue;
      }
      // "</b><b>" with the same start tag: one tag goes on.
      if (p.kind == Piece::kOpen && q.kind == Piece::kClose && q.name == p.name && opened_by[last] == p.text) {
        out.pop_back();
        // The end tag that closes this start tag now closes the earlier one.
        continue;
      }
    }
    out.push_back({i});
  }
  std::string s;
  s.reserve(html.size());
  for (const Kept& k : out) s += pieces[k.piece].text;
  return s;
}

namespace {

// The marks a teacher puts on the right option.
enum MarkKind : unsigned { kMarkTick = 1, kMarkHighlight = 2, kMarkColour = 4, kMarkBold = 8, kMarkUnderline = 16 };
constexpr MarkKind kMarkKinds[] = {kMarkTick, kMarkHighlight, kMarkColour, kMarkBold, kMarkUnderline};

std::string_view KindName(MarkKind k) {
  switch (k) {
    case kMarkTick:
      return "tanda centang";
    case kMarkHighlight:
      return "sorotan (stabilo)";
    case kMarkColour:
      return "warna huruf";
    case kMarkBold:
      return "huruf tebal";
    case kMarkUnderline:
      return "garis bawah";
  }
  return {};
}

// The mark a start tag sets, 0 for none.
unsigned TagMark(const Piece& p) {
  if (p.name == "b" || p.name == "strong") return kMarkBold;
  if (p.name == "u") return kMarkUnderline;
  if (p.name == "mark") return kMarkHighlight;
  if (p.name == "span") {
    // A text colour (style="color:#..."), not a background.
    std::string t = text::AsciiLower(p.text);
    std::erase(t, ' ');
    const std::size_t at = t.find("color:");
    if (at != std::string::npos && (at == 0 || (t[at - 1] != '-'))) return kMarkColour;
  }
  return 0;
}

// The tick characters: check marks and a ballot box with a check.
constexpr std::string_view kTickChars[] = {"\xE2\x9C\x93", "\xE2\x9C\x94", "\xE2\x98\x91", "\xE2\x9C\x85"};
constexpr std::string_view kRadical = "\xE2\x88\x9A";  // √, a tick only after a blank at the end

// Length of the white space (a blank, a no-break space written either way,
// an em space) at s[i], 0 when none.
std::size_t SpaceAt(std::string_view s, std::size_t i) {
  const char c = s[i];
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return 1;
  for (std::string_view sp : {"&nbsp;", "&#160;", "&emsp;", "\xC2\xA0"}) {
    if (s.substr(i, sp.size()) == sp) return sp.size();
  }
  return 0;
}

struct OptionLook {
  bool has_text = false;
  unsigned all = ~0u;  // marks on every visible character
  unsigned any = 0;    // marks on some visible character
  // The tick at the end: its piece, where it stands in that piece and its length.
  std::size_t tick_piece = std::string::npos, tick_at = 0, tick_len = 0;
};

OptionLook Look(const std::vector<Piece>& pieces) {
  OptionLook look;
  std::vector<unsigned> open;  // marks of the open inline tags
  unsigned marks = 0;
  std::string plain;  // visible text, for the tick
  std::size_t last_piece = std::string::npos, last_at = 0, last_len = 0;
  bool space_before_last = false;
  for (std::size_t pi = 0; pi < pieces.size(); ++pi) {
    const Piece& p = pieces[pi];
    if (p.kind == Piece::kOpen) {
      open.push_back(TagMark(p));
      marks = 0;
      for (unsigned m : open) marks |= m;
      continue;
    }
    if (p.kind == Piece::kClose) {
      if (!open.empty()) open.pop_back();
      marks = 0;
      for (unsigned m : open) marks |= m;
      continue;
    }
    if (p.kind == Piece::kVoid) continue;
    const std::string_view t = p.text;
    bool space = true;
    for (std::size_t i = 0; i < t.size();) {
      if (const std::size_t sp = SpaceAt(t, i); sp > 0) {
        i += sp;
        space = true;
        continue;
      }
      std::size_t len = 1;
      if (t[i] == '&') {
        const std::size_t semi = t.find(';', i);
        if (semi != std::string_view::npos && semi - i <= 10) len = semi + 1 - i;
      } else {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        len = std::min(len, t.size() - i);
      }
      look.has_text = true;
      look.all &= marks;
      look.any |= marks;
      const std::string_view ch = t.substr(i, len);
      if (std::find(std::begin(kTickChars), std::end(kTickChars), ch) != std::end(kTickChars)) look.any |= kMarkTick;
      space_before_last = space;
      last_piece = pi;
      last_at = i;
      last_len = len;
      plain += ch;
      space = false;
      i += len;
    }
  }
  if (!look.has_text) look.all = 0;
  if (last_piece != std::string::npos) {
    const std::string_view ch = pieces[last_piece].text.substr(last_at, last_len);
    const bool tick = std::find(std::begin(kTickChars), std::end(kTickChars), ch) != std::end(kTickChars) ||
                      (ch == kRadical && space_before_last);
    // A tick after the option's own text (an option that is only a tick is none).
    if (tick && plain.size() > last_len) {
      look.tick_piece = last_piece;
      look.tick_at = last_at;
      look.tick_len = last_len;
      look.all |= kMarkTick;
      look.any |= kMarkTick;
    }
  }
  look.all &= ~0u;
  if (look.tick_piece == std::string::npos) look.all &= ~static_cast<unsigned>(kMarkTick);
  return look;
}

// The option's HTML without the given marks.
std::string Unmarked(const std::vector<Piece>& pieces, const OptionLook& look, unsigned marks) {
  std::string out;
  std::vector<bool> dropped;  // per open tag
  for (std::size_t pi = 0; pi < pieces.size(); ++pi) {
    const Piece& p = pieces[pi];
    if (p.kind == Piece::kOpen) {
      const bool drop = (TagMark(p) & marks) != 0;
      dropped.push_back(drop);
      if (!drop) out += p.text;
    } else if (p.kind == Piece::kClose) {
      const bool drop = !dropped.empty() && dropped.back();
      if (!dropped.empty()) dropped.pop_back();
      if (!drop) out += p.text;
    } else if ((marks & kMarkTick) != 0 && pi == look.tick_piece) {
      // The tick goes with the blank before it.
      std::string_view before = p.text.substr(0, look.tick_at);
      for (bool trimmed = true; trimmed && !before.empty();) {
        trimmed = false;
        for (std::string_view sp : {" ", "\t", "&nbsp;", "&#160;", "&emsp;", "\xC2\xA0"}) {
          if (before.ends_with(sp)) {
            before.remove_suffix(sp.size());
            trimmed = true;
          }
        }
      }
      out += before;
      out += p.text.substr(look.tick_at + look.tick_len);
    } else {
      out += p.text;
    }
  }
  out = TidyInlineTags(out);
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
  return out;
}

bool IsLetter(const std::string& key) { return key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z'; }

std::string JoinedLetters(const std::vector<std::string>& letters) {
  std::string out;
  for (const auto& l : letters) out += (out.empty() ? "" : ", ") + l;
  return out;
}

}  // namespace

std::optional<OptionMark> TakeOptionMark(std::map<std::string, std::string>& options,
                                         const std::vector<std::string>& key, bool several) {
  std::vector<std::string> letters;
  std::vector<std::vector<Piece>> pieces;
  std::vector<OptionLook> looks;
  for (const auto& [letter, html] : options) {
    if (!IsLetter(letter)) continue;
    letters.push_back(letter);
    pieces.push_back(Pieces(html));
    looks.push_back(Look(pieces.back()));
  }
  if (letters.size() < 2) return std::nullopt;
  std::set<std::string> keyed;
  for (const auto& k : key) keyed.insert(text::AsciiUpper(k));

  // What every option with text carries over its whole text (all options bold).
  unsigned common = ~0u;
  for (const OptionLook& look : looks) {
    if (look.has_text) common &= look.all;
  }
  // For each mark: the options that carry it over their whole text, when no
  // other option carries any of it and some option with text goes without.
  std::map<unsigned, std::set<std::string>> carriers;
  for (const MarkKind kind : kMarkKinds) {
    std::set<std::string> whole;
    bool clean_elsewhere = true, unmarked_text = false;
    for (std::size_t i = 0; i < letters.size(); ++i) {
      if ((looks[i].all & kind) != 0) {
        whole.insert(letters[i]);
      } else {
        if ((looks[i].any & kind) != 0) clean_elsewhere = false;
        if (looks[i].has_text) unmarked_text = true;
      }
    }
    if (!whole.empty() && clean_elsewhere && unmarked_text) carriers[kind] = std::move(whole);
  }
  std::optional<std::set<std::string>> chosen;
  for (const MarkKind kind : kMarkKinds) {
    const auto it = carriers.find(kind);
    if (it == carriers.end()) continue;
    // Options formatted each in its own way (a colour's name in that colour)
    // are the question's content: the options left over must be plain.
    bool plain_rest = true;
    for (std::size_t i = 0; i < letters.size(); ++i) {
      if (it->second.count(letters[i]) == 0 && (looks[i].all & ~common & ~static_cast<unsigned>(kMarkTick)) != 0) {
        plain_rest = false;
      }
    }
    if (!plain_rest) continue;
    if (keyed.empty() ? (it->second.size() == 1 || several) : it->second == keyed) {
      chosen = it->second;
      break;
    }
  }
  if (!chosen) return std::nullopt;
  unsigned marks = 0;
  OptionMark result;
  for (const MarkKind kind : kMarkKinds) {
    const auto it = carriers.find(kind);
    if (it == carriers.end() || it->second != *chosen) continue;
    marks |= kind;
    result.what += (result.what.empty() ? "" : ", ") + std::string(KindName(kind));
  }
  for (std::size_t i = 0; i < letters.size(); ++i) {
    if (chosen->count(letters[i]) == 0) continue;
    options[letters[i]] = Unmarked(pieces[i], looks[i], marks);
    result.letters.push_back(letters[i]);
  }
  return result;
}

std::string OptionMarkWarning(const OptionMark& mark, bool made_key) {
  const std::string which = "pilihan " + JoinedLetters(mark.letters);
  if (made_key) {
    return "tidak ada baris Kunci; " + which + " yang ditandai (" + mark.what +
           ") dipakai sebagai kunci, dan tanda itu dihapus dari teks pilihan agar tidak terlihat siswa. Periksa "
           "kuncinya";
  }
  return which + " ditandai (" + mark.what +
         ") sama dengan kuncinya; tanda itu dihapus dari teks pilihan agar tidak terlihat siswa";
}

void TakeKeyMarks(std::vector<QuestionDraft>& drafts, std::vector<LineWarning>& warnings) {
  for (QuestionDraft& d : drafts) {
    d.content = TidyInlineTags(d.content);
    d.explanation = TidyInlineTags(d.explanation);
    for (auto& [letter, html] : d.options) html = TidyInlineTags(html);
    if (d.type != "multiple_choice" && d.type != "complex_multiple_choice") continue;
    std::vector<std::string> key;
    if (d.raw_key) {
      // A key of letters only; "Kunci: -" or a key of words is left to the key's own warnings.
      if (d.answer_key.empty()) continue;
      for (const auto& k : d.answer_key) {
        const std::string upper = text::AsciiUpper(text::Trim(k));
        if (!IsLetter(upper)) {
          key.clear();
          break;
        }
        key.push_back(upper);
      }
      if (key.empty()) continue;
      // A single choice uses its first key only.
      if (d.type == "multiple_choice") key.resize(1);
    }
    const auto mark = TakeOptionMark(d.options, key, d.type == "complex_multiple_choice");
    if (!mark) continue;
    const auto line = d.option_lines.find(mark->letters.front());
    const int at = line != d.option_lines.end() ? line->second : d.line;
    const bool made_key = !d.raw_key;
    if (made_key) {
      d.raw_key = JoinedLetters(mark->letters);
      d.answer_key = mark->letters;
      d.key_line = at;
    }
    warnings.push_back({d.number, at, OptionMarkWarning(*mark, made_key), d.part});
  }
}

}  // namespace word
