#pragma once
// Pattern rules over Word XML and document text, on RE2: time linear in the
// input and no recursion per character, so a document of several megabytes
// cannot stall or overflow a worker.
//
// Patterns are compiled once (objects at namespace scope) for bytes (Latin-1):
// the markup and every marker the readers look for are ASCII, and UTF-8 text
// between them passes through untouched, so nothing has to be decoded.
//
//   const word::Pattern kPara("(?is)<w:p\\b[^>]*>(.*?)</w:p>");
//   std::string out = kPara.Replace(xml, [](const word::Match& m) { return std::string(m[1]); });

#include <re2/re2.h>

#include <array>
#include <string>
#include <string_view>

namespace word {

// The whole match (index 0) and up to nine groups; a group that took no part
// is empty.
class Match {
 public:
  static constexpr int kMaxGroups = 10;
  std::string_view operator[](int i) const { return groups_[i]; }
  bool Has(int i) const { return groups_[i].data() != nullptr; }
  std::size_t begin() const { return begin_; }  // offset of the match in the text
  std::size_t end() const { return begin_ + groups_[0].size(); }

 private:
  friend class Pattern;
  std::array<std::string_view, kMaxGroups> groups_{};
  std::size_t begin_ = 0;
};

class Pattern {
 public:
  explicit Pattern(std::string_view pattern);
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // The first match at or after pos; false when there is none.
  bool Find(std::string_view text, Match& m, std::size_t pos = 0) const;
  bool Contains(std::string_view text) const;
  // Group `index` of the first match; false when nothing matches or the group took no part.
  bool FirstGroup(std::string_view text, std::string_view& group, int index = 1) const;

  // Calls fn(match) for every match, left to right, without overlap.
  template <class F>
  void ForEach(std::string_view text, F&& fn) const {
    Match m;
    std::size_t pos = 0;
    while (pos <= text.size() && Find(text, m, pos)) {
      fn(static_cast<const Match&>(m));
      pos = m.end() > m.begin() ? m.end() : m.end() + 1;
    }
  }

  // Every match replaced by fn(match) (a std::string or anything that appends).
  template <class F>
  std::string Replace(std::string_view text, F&& fn) const {
    std::string out;
    Match m;
    std::size_t pos = 0, copied = 0;
    bool any = false;
    while (pos <= text.size() && Find(text, m, pos)) {
      if (!any) out.reserve(text.size());
      any = true;
      out.append(text.substr(copied, m.begin() - copied));
      out += fn(static_cast<const Match&>(m));
      copied = m.end();
      pos = m.end() > m.begin() ? m.end() : m.end() + 1;
      if (m.end() == m.begin() && m.end() < text.size()) {
        out.push_back(text[m.end()]);
        copied = m.end() + 1;
      }
    }
    if (!any) return std::string(text);
    out.append(text.substr(copied));
    return out;
  }

  // Every match replaced by what fn(match, out) appends to out (the text
  // between matches is copied by this function); cheaper than Replace when
  // most matches stay as they are (fn appends m[0]).
  template <class F>
  std::string ReplaceAppend(std::string_view text, F&& fn) const {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    Match m;
    std::size_t pos = 0, copied = 0;
    while (pos <= text.size() && Find(text, m, pos)) {
      out.append(text.substr(copied, m.begin() - copied));
      fn(static_cast<const Match&>(m), out);
      copied = m.end();
      pos = m.end() > m.begin() ? m.end() : m.end() + 1;
      if (m.end() == m.begin() && m.end() < text.size()) {
        out.push_back(text[m.end()]);
        copied = m.end() + 1;
      }
    }
    out.append(text.substr(copied));
    return out;
  }

  // Every match replaced by a fixed text (no group references).
  std::string ReplaceLiteral(std::string_view text, std::string_view with) const;

  const re2::RE2& re() const { return re_; }

 private:
  re2::RE2 re_;
  int groups_;
};

// Every occurrence of from replaced by to (plain text, not a pattern).
std::string ReplaceAllText(std::string_view text, std::string_view from, std::string_view to);

}  // namespace word
