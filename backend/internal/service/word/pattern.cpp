/*
 * Compiles each Pattern once over bytes and runs every search through Find, which fills a Match
 * with views into the caller's text. Contains, FirstGroup and ReplaceLiteral are thin uses of
 * Find, and the loops in the header call it again and again with a moving start. A pattern that
 * does not compile throws in the constructor, so a bad pattern at namespace scope fails during
 * static initialisation instead of on some later document. ReplaceAllText is the plain-substring
 * counterpart, with no pattern at all.
 */
#include "internal/service/word/pattern.h"

#include <stdexcept>

namespace word {

namespace {

re2::RE2::Options BytesOptions() {
  re2::RE2::Options o;
  // One character per byte: match offsets are byte offsets into the text, which Find relies on
  // when it computes begin_.
  o.set_encoding(re2::RE2::Options::EncodingLatin1);
  // A bad pattern is reported by the exception in the constructor instead.
  o.set_log_errors(false);
  // Documents are large; room for the DFA keeps matching on its fast path.
  o.set_max_mem(32 << 20);
  return o;
}

}  // namespace

Pattern::Pattern(std::string_view pattern) : re_(re2::StringPiece(pattern.data(), pattern.size()), BytesOptions()) {
  if (!re_.ok()) throw std::logic_error("bad pattern " + std::string(pattern) + ": " + re_.error());
  // Group 0 is the whole match, hence the +1; groups past the ninth are never captured, so m[i]
  // for them stays empty.
  groups_ = std::min(re_.NumberOfCapturingGroups() + 1, Match::kMaxGroups);
}

bool Pattern::Find(std::string_view text, Match& m, std::size_t pos) const {
  re2::StringPiece sp[Match::kMaxGroups];
  // Matching over the whole text from pos, not over a substring, keeps every returned view's
  // offset relative to text.
  if (!re_.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), re2::RE2::UNANCHORED, sp, groups_)) {
    return false;
  }
  // Every slot is rewritten, so a reused Match keeps nothing of an earlier find; a group that took
  // no part gets a view with null data, which Has reports as false.
  for (int i = 0; i < Match::kMaxGroups; ++i) {
    m.groups_[i] =
        i < groups_ && sp[i].data() != nullptr ? std::string_view(sp[i].data(), sp[i].size()) : std::string_view();
  }
  m.begin_ = static_cast<std::size_t>(sp[0].data() - text.data());
  return true;
}

bool Pattern::Contains(std::string_view text) const {
  return re_.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), re2::RE2::UNANCHORED, nullptr, 0);
}

bool Pattern::FirstGroup(std::string_view text, std::string_view& group, int index) const {
  Match m;
  if (!Find(text, m)) return false;
  group = m[index];
  // A group can match the empty string and still count; Has tells that apart from a group that
  // took no part.
  return m.Has(index);
}

std::string Pattern::ReplaceLiteral(std::string_view text, std::string_view with) const {
  return Replace(text, [&](const Match&) { return std::string(with); });
}

std::string ReplaceAllText(std::string_view text, std::string_view from, std::string_view to) {
  // An empty from would be found at every position without advancing, so the text comes back
  // unchanged.
  if (from.empty()) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    if (out.empty()) out.reserve(text.size());
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  // No hit at all: an unchanged copy. With a hit, "a::b" with from "::" and to "" gives "ab".
  if (pos == 0) return std::string(text);
  out.append(text.substr(pos));
  return out;
}

}  // namespace word
