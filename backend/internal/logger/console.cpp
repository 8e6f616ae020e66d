/*
 * Writes console output straight to stdout with write(2), in one of two styles chosen on each call
 * by whether stdout is a terminal. On a terminal it prints symbols, a banner and a boxed address;
 * otherwise it prints plain lines that start with a local timestamp and a bracketed tag. Colour is
 * added only when ColorEnabled allows it, so a terminal may still get uncoloured symbols.
 * FormatDuration turns a signed nanosecond count into a compact hours, minutes and seconds string.
 */
#include "internal/logger/console.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace logger {

namespace {

constexpr const char* kReset = "\033[0m";
constexpr const char* kRed = "\033[31m";
constexpr const char* kGreen = "\033[32m";
constexpr const char* kYellow = "\033[33m";
constexpr const char* kBlue = "\033[34m";
constexpr const char* kCyan = "\033[36m";
constexpr const char* kBoldCyan = "\033[1;36m";

// Loops because write may accept fewer bytes than asked. EINTR is retried; any other error
// silently drops the rest.
void WriteAll(std::string_view s) {
  const char* p = s.data();
  std::size_t left = s.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::string Paint(const char* color, std::string_view text) {
  // Returns the text unchanged when colour is off, so callers can paint without checking first.
  if (!ColorEnabled()) return std::string(text);
  return std::string(color) + std::string(text) + kReset;
}

// On a terminal the symbol leads the line; otherwise a timestamp and the plain tag take its place.
void Line(const char* color, const char* symbol, const char* plain_tag, std::string_view msg) {
  std::string out;
  if (IsTerminal()) {
    out = Paint(color, symbol) + " " + std::string(msg) + "\n";
  } else {
    out = Timestamp() + " " + plain_tag + " " + std::string(msg) + "\n";
  }
  WriteAll(out);
}

// "ZV-Quvela" in large letters; each line is padded to 75 columns.
const char* const kBannerArt[5] = {
    R"( ______ __      __          ___                           _                 )",
    R"(|___  / \ \    / /         / _ \  _   _ __   __  ___  | |   __ _          )",
    R"(   / /   \ \  / /  _____  | | | || | | |\ \ / / / _ \ | |  / _` |         )",
    R"(  / /__   \ \/ /  |_____| | |_| || |_| | \ V / |  __/ | | | (_| |         )",
    R"( /_____|   \__/            \__\_\ \__,_|  \_/   \___| |_|  \__,_|         )",
};

// Longer strings come back as they are and are never cut.
std::string PadTo(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

}  // namespace

bool IsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

// Colour needs all three: a terminal, NO_COLOR unset (any value, even empty, turns it off), and
// TERM not "dumb". An unset TERM still allows colour.
bool ColorEnabled() {
  if (!IsTerminal()) return false;
  if (std::getenv("NO_COLOR") != nullptr) return false;
  const char* term = std::getenv("TERM");
  if (term && std::strcmp(term, "dumb") == 0) return false;
  return true;
}

std::string Timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  // The format yields 19 characters, which fit in buf with room to spare.
  std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

void PrintCheck(std::string_view msg) {
  // Prints only on a terminal, so plain logs record just the outcome line from the Print functions
  // below.
  if (!IsTerminal()) return;
  WriteAll(Paint(kYellow, "\xE2\x8F\xB3") + " " + std::string(msg) + " ...\n");
}

void PrintCheckSuccess(std::string_view msg) { Line(kGreen, "\xE2\x9C\x85", "[INFO]", msg); }
void PrintInfo(std::string_view msg) { Line(kBlue, "\xE2\x84\xB9\xEF\xB8\x8F", "[INFO]", msg); }
void PrintWarning(std::string_view msg) { Line(kYellow, "\xE2\x9A\xA0\xEF\xB8\x8F", "[WARN]", msg); }
void PrintError(std::string_view msg) { Line(kRed, "\xE2\x9D\x8C", "[ERROR]", msg); }

void PrintBanner() {
  if (!IsTerminal()) {
    WriteAll(Timestamp() + " [SYSTEM] Starting " + kEdition + " v" + kVersion + "...\n");
    return;
  }
  WriteAll("\n");
  // Pads each art row to 75 columns, so every painted row matches the blank 75-space row under it.
  for (const char* line : kBannerArt) WriteAll(Paint(kBoldCyan, PadTo(line, 75)) + "\n");
  WriteAll(Paint(kBoldCyan, std::string(75, ' ')) + "\n");
  WriteAll(Paint(kBoldCyan, std::string(26, ' ') + kEdition + " v" + kVersion + std::string(28, ' ')) + "\n");
  WriteAll("\n");
}

void BoxPrint(std::string_view port) {
  const std::string p(port);
  if (!IsTerminal()) {
    WriteAll(Timestamp() + " [READY] " + kEdition + " v" + kVersion + " listening on http://0.0.0.0:" + p +
             " (bound on port " + p + ")\n");
    return;
  }
  std::string rule;
  // Builds the rule by repetition, because each box character is several bytes and std::string(n,
  // c) cannot repeat it.
  for (int i = 0; i < 51; ++i) rule += "\xE2\x94\x80";
  char version[16];
  // Left-justifies the version to 5 columns and the port to 4 (for example "8080"), so shorter
  // values keep the box edges aligned; longer ones push the right edge out.
  std::snprintf(version, sizeof(version), "%-5s", kVersion);
  char port4[64];
  std::snprintf(port4, sizeof(port4), "%-4s", p.c_str());
  const std::string bar = "\xE2\x94\x82";
  WriteAll("\n");
  WriteAll(Paint(kCyan, "\xE2\x94\x8C" + rule + "\xE2\x94\x90") + "\n");
  WriteAll(Paint(kCyan, bar + "            " + kEdition + " v" + version + "            " + bar) + "\n");
  WriteAll(Paint(kCyan, bar + std::string(13, ' ') + "http://127.0.0.1:" + port4 + std::string(17, ' ') + bar) + "\n");
  WriteAll(Paint(kCyan, bar + "         (bound on host 0.0.0.0 and port " + port4 + ")     " + bar) + "\n");
  WriteAll(Paint(kCyan, "\xE2\x94\x94" + rule + "\xE2\x94\x98") + "\n");
  WriteAll("\n");
}

void WriteRaw(std::string_view text) { WriteAll(text); }

// Formats like Go's time.Duration.String.
std::string FormatDuration(long long d) {
  // Zero is the one result with no unit scale, which the branches below would not produce.
  if (d == 0) return "0s";
  bool neg = d < 0;
  unsigned long long u = neg ? static_cast<unsigned long long>(-d) : static_cast<unsigned long long>(d);
  // Peels prec digits from lowest to highest and drops zeros until the first nonzero one. For
  // example, v=1500000 with prec=6 keeps "5", making tail ".5ms", and returns 1, giving "1.5ms".
  auto frac = [](unsigned long long v, int prec, std::string& tail) {
    // Writes v/10^prec with the fraction trimmed of zeros; returns integer part.
    bool print = false;
    std::string digits;
    for (int i = 0; i < prec; ++i) {
      unsigned long long digit = v % 10;
      print = print || digit != 0;
      if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
      v /= 10;
    }
    if (print) tail = "." + digits + tail;
    return v;
  };
  std::string out;
  // Below one second the unit follows the size: under 1000 plain ns, under 10^6 microseconds with
  // 3 fraction digits, otherwise ms with 6.
  if (u < 1000000000ULL) {
    std::string unit;
    int prec;
    if (u < 1000ULL) {
      return std::string(neg ? "-" : "") + std::to_string(u) + "ns";
    } else if (u < 1000000ULL) {
      prec = 3;
      unit = "\xC2\xB5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    std::string tail = unit;
    unsigned long long whole = frac(u, prec, tail);
    out = std::to_string(whole) + tail;
  } else {
    std::string tail = "s";
    // For example, 3723500000000 gives secs=3723 and tail ".5s"; 3723%60=3 gives "3.5s", 62
    // minutes gives "2m3.5s", and 1 hour gives "1h2m3.5s".
    unsigned long long secs = frac(u, 9, tail);
    std::string s = std::to_string(secs % 60) + tail;
    unsigned long long mins = secs / 60;
    // Minutes and hours appear only when nonzero, but seconds always do, so 60 s prints as "1m0s".
    if (mins > 0) {
      s = std::to_string(mins % 60) + "m" + s;
      unsigned long long hours = mins / 60;
      if (hours > 0) s = std::to_string(hours) + "h" + s;
    }
    out = s;
  }
  return (neg ? "-" : "") + out;
}

}  // namespace logger
