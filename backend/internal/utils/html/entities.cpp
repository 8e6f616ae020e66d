/*
 * Decodes HTML character references in one left-to-right pass. Bytes outside references are
 * copied. Each '&...;' whose name is in the table, or whose number is a valid code point, becomes
 * that code point in UTF-8. Anything else emits only its '&', and the rest is scanned again as
 * ordinary text.
 */
#include "internal/utils/html/entities.h"

#include <map>
#include <stdexcept>
#include <string>

#include "internal/utils/text/text.h"

namespace html {

std::string DecodeEntities(std::string_view s) {
  static const std::map<std::string, char32_t> named = {
      {"amp", '&'},      {"lt", '<'},       {"gt", '>'},        {"quot", '"'},      {"apos", '\''},
      {"nbsp", 0xA0},    {"ndash", 0x2013}, {"mdash", 0x2014},  {"hellip", 0x2026}, {"laquo", 0xAB},
      {"raquo", 0xBB},   {"lsquo", 0x2018}, {"rsquo", 0x2019},  {"ldquo", 0x201C},  {"rdquo", 0x201D},
      {"times", 0xD7},   {"divide", 0xF7},  {"deg", 0xB0},      {"plusmn", 0xB1},   {"le", 0x2264},
      {"ge", 0x2265},    {"ne", 0x2260},    {"middot", 0xB7},   {"copy", 0xA9},     {"reg", 0xAE},
      {"emsp", 0x2003},  {"ensp", 0x2002},  {"thinsp", 0x2009}, {"minus", 0x2212},  {"bull", 0x2022},
      {"larr", 0x2190},  {"rarr", 0x2192},  {"harr", 0x2194},   {"sup2", 0xB2},     {"sup3", 0xB3},
      {"frac12", 0xBD},  {"frac14", 0xBC},  {"frac34", 0xBE},   {"micro", 0xB5},    {"infin", 0x221E},
      {"asymp", 0x2248}, {"radic", 0x221A}, {"prime", 0x2032},  {"sect", 0xA7},     {"para", 0xB6},
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out.push_back(s[i]);
      continue;
    }
    const auto semi = s.find(';', i + 1);
    // At most nine characters may stand between '&' and ';'. "&hellip;" has semi - i = 7, while a
    // lone '&' far ahead of some later ';' stays literal.
    if (semi == std::string_view::npos || semi - i > 10) {
      out.push_back('&');
      continue;
    }
    const std::string_view name = s.substr(i + 1, semi - i - 1);
    char32_t cp = 0;
    if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string digits(name.substr(hex ? 2 : 1));
      try {
        std::size_t used = 0;
        // used must cover every digit, so "&#65a;" stays as written. Empty digits, as in "&#x;",
        // make stoul throw; the throw is caught and leaves cp at 0.
        const unsigned long v = std::stoul(digits, &used, hex ? 16 : 10);
        if (used == digits.size() && v > 0 && v <= 0x10FFFF) cp = static_cast<char32_t>(v);
      } catch (const std::exception&) {
      }
    } else if (auto it = named.find(std::string(name)); it != named.end()) {
      cp = it->second;
    }
    // cp stays 0 for anything not decoded, &#0; included: only the '&' is written, and the name is
    // then copied as plain text.
    if (cp == 0) {
      out.push_back('&');
      continue;
    }
    text::AppendUtf8(out, cp);
    // The loop's ++i resumes after the ';'. Named lookups are case-sensitive, so "&AMP;" stays as
    // written.
    i = semi;
  }
  return out;
}

}  // namespace html
