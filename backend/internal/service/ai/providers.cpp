/*
 * Turns one attempt into a provider-specific HTTP request, and turns the reply into text, errors
 * and user-facing sentences. BuildRequest takes the base address from kEnv and the environment,
 * then writes either Gemini's generateContent shape (key in the query) or the chat-completions
 * shape the other four providers share (key in an Authorization header). ReadAnswer reads a
 * collected reply and ReadStreamLine reads one event-stream line. StreamFailure, FailureOf and
 * FailedReply classify a failed reply, and FailureSentence turns that into what the user reads.
 * Text that may carry a provider's words passes through Scrub, which masks the attempt's key, each
 * stored key and any value after "key="; ShownBody also cuts it to 300 characters.
 */
#include "internal/service/ai/providers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "internal/utils/text/text.h"

namespace ai {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

constexpr const char* kGemini = "gemini";
constexpr const char* kOpenRouter = "openrouter";
constexpr const char* kOpenAI = "openai";
constexpr const char* kDeepSeek = "deepseek";
constexpr const char* kNineRouter = "9router";

// One row per known provider; EnvOf does a linear scan of kEnv. IsKnownProvider, BaseAddress and
// FailureSentence all depend on it, so a provider missing here is rejected as unsupported.
struct ProviderEnv {
  const char* provider;
  const char* variable;
  const char* fallback;
  const char* label;  // the provider's name on screen
};

constexpr ProviderEnv kEnv[] = {
    {kGemini, "GEMINI_BASE_URL", "https://generativelanguage.googleapis.com", "Google Gemini"},
    {kOpenRouter, "OPENROUTER_BASE_URL", "https://openrouter.ai", "OpenRouter"},
    {kOpenAI, "OPENAI_BASE_URL", "https://api.openai.com", "OpenAI"},
    {kDeepSeek, "DEEPSEEK_BASE_URL", "https://api.deepseek.com", "DeepSeek"},
    {kNineRouter, "NINEROUTER_BASE_URL", "http://localhost:20128/v1", "9router"},
};

const ProviderEnv* EnvOf(std::string_view provider) {
  for (const auto& e : kEnv)
    if (provider == e.provider) return &e;
  return nullptr;
}

// Any byte below 0x20 or DEL counts. A key or model code holding one stops BuildRequest before it
// reaches a URL or header.
bool HasControl(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Percent-encodes everything but the unreserved characters (and keep_extra).
std::string Escape(std::string_view s, std::string_view keep_extra = "") {
  // Each escaped byte becomes '%' plus its high and low nibble. A space (0x20) becomes "%20", so
  // with keep_extra "/" the input "a b/c" gives "a%20b/c".
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' ||
        keep_extra.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// An address as it may be shown: without its query.
std::string Shown(std::string_view url) {
  auto q = url.find('?');
  return std::string(q == std::string_view::npos ? url : url.substr(0, q));
}

// "http(s)://host..." with a host and nothing unprintable.
bool UsableBase(std::string_view base) {
  std::string_view rest;
  if (base.rfind("http://", 0) == 0) {
    rest = base.substr(7);
  } else if (base.rfind("https://", 0) == 0) {
    rest = base.substr(8);
  } else {
    return false;
  }
  if (rest.empty() || rest.front() == '/' || rest.front() == ':') return false;
  // The whole address is checked, scheme included, for spaces, control bytes, quotes, angle
  // brackets and backslashes.
  for (unsigned char c : base)
    if (c <= 0x20 || c == 0x7f || c == '"' || c == '<' || c == '>' || c == '\\') return false;
  return true;
}

// The bare code "gemini" stands for a default model. Every "models/" is removed because the URL
// already adds "/v1beta/models/": "models/gemini-pro" becomes "gemini-pro".
std::string GeminiModel(std::string code) {
  if (code == "gemini") code = "gemini-1.5-flash";
  for (std::size_t at; (at = code.find("models/")) != std::string::npos;) code.erase(at, 7);
  return code;
}

std::string ChatPath(std::string_view provider) {
  if (provider == kOpenRouter) return "/api/v1/chat/completions";
  if (provider == kOpenAI) return "/v1/chat/completions";
  return "/chat/completions";  // deepseek and the router
}

// Compact output. Invalid UTF-8 in a prompt is replaced instead of making dump throw.
std::string Dump(const ojson& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string TransportFailure(const FallbackConfig& a, const ProviderReply& reply, const std::string& url) {
  std::string text = "Post \"" + Shown(url) + "\": " + reply.error;
  // The router's failures get their own prefix; the text is scrubbed because reply.error comes
  // from libcurl and could quote the request.
  if (a.provider == kNineRouter) text = "9router connection error: " + text;
  return Scrub(std::move(text), a);
}

// Walks nested object members in order. It yields nullptr when a step is not an object or lacks
// the key, so callers never throw on a malformed answer.
const json* Path(const json& j, std::initializer_list<const char*> keys) {
  const json* at = &j;
  for (const char* k : keys) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(k);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

// The first element of a list member, or nullptr.
const json* First(const json* list) {
  if (!list || !list->is_array() || list->empty()) return nullptr;
  return &(*list)[0];
}

std::string TextOf(const json* v) { return v && v->is_string() ? v->get<std::string>() : std::string(); }

}  // namespace

// The same model code is written under both "model_code" and "model".
ojson ModelInfo::ToJSON() const {
  ojson j = ojson::object();
  j["provider"] = provider;
  j["model_code"] = model_code;
  j["model"] = model_code;
  return j;
}

bool IsKnownProvider(std::string_view p) { return EnvOf(p) != nullptr; }

bool StreamsOpenAIStyle(std::string_view p) {
  return p == kOpenRouter || p == kOpenAI || p == kDeepSeek || p == kNineRouter;
}

std::string BaseAddress(std::string_view provider) {
  const ProviderEnv* e = EnvOf(provider);
  if (!e) return "";
  const char* v = std::getenv(e->variable);
  std::string base = text::Trim(v ? v : "");
  if (base.empty()) base = e->fallback;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// The checks run in this order: unknown provider (kUnsupported), then unusable base (kAddress),
// then control characters in the key or model code. That last one keeps BuiltRequest's default
// failure, kRequest.
BuiltRequest BuildRequest(const FallbackConfig& a, const Prompt& p, bool stream, int max_tokens_override) {
  BuiltRequest out;
  if (!IsKnownProvider(a.provider)) {
    out.error = "unsupported provider: " + a.provider;
    out.failure = FailureKind::kUnsupported;
    return out;
  }
  const std::string base = BaseAddress(a.provider);
  if (!UsableBase(base)) {
    out.error = "parse \"" + Shown(base) + "\": alamat dasar penyedia tidak dapat dipakai";
    out.failure = FailureKind::kAddress;
    return out;
  }
  if (HasControl(a.api_key) || HasControl(a.model_code)) {
    out.error = "parse \"" + base + "\": net/url: invalid control character in URL";
    return out;
  }
  // An override above zero wins. Otherwise the prompt's limit is used, and a value of 0 or less
  // means no max_tokens is sent.
  const int limit = max_tokens_override > 0 ? max_tokens_override : p.max_tokens;
  auto& r = out.request;
  r.stream = stream;
  r.headers.push_back("Content-Type: application/json");
  if (a.provider == kGemini) {
    // The key travels in the query (percent-encoded, so it can add nothing to it).
    const std::string model = Escape(GeminiModel(a.model_code), "/");
    r.url = base + "/v1beta/models/" + model +
            (stream ? ":streamGenerateContent?alt=sse&key=" : ":generateContent?key=") + Escape(a.api_key);
    ojson body = ojson::object();
    body["systemInstruction"] = {{"parts", ojson::array({{{"text", p.system}}})}};
    body["contents"] = ojson::array({{{"parts", ojson::array({{{"text", p.user}}})}}});
    ojson config = ojson::object();
    config["temperature"] = p.temperature;
    // A JSON answer is only requested for blocking calls. Gemini's body carries no token limit.
    if (p.json && !stream) config["responseMimeType"] = "application/json";
    body["generationConfig"] = std::move(config);
    r.body = Dump(body);
    return out;
  }
  r.url = base + ChatPath(a.provider);
  const bool blank_key = text::Trim(a.api_key).empty();
  // Authorization is omitted only for a blocking kNineRouter request with a blank key. A streamed
  // request always sends the header, even with an empty key.
  if (stream || a.provider != kNineRouter || !blank_key) r.headers.push_back("Authorization: Bearer " + a.api_key);
  if (!stream && a.provider == kOpenRouter) {
    r.headers.push_back("HTTP-Referer: http://localhost");
    r.headers.push_back("X-Title: Zuzuzav UDE");
  }
  ojson body = ojson::object();
  body["model"] = a.model_code;
  body["messages"] =
      ojson::array({{{"role", "system"}, {"content", p.system}}, {{"role", "user"}, {"content", p.user}}});
  body["temperature"] = p.temperature;
  // Example: a blocking openai call with max_tokens 500 and no override sends no max_tokens. The
  // same call with override 300 sends 300, and a streamed call sends 500.
  const bool sends_limit = stream || a.provider == kOpenRouter || a.provider == kNineRouter || max_tokens_override > 0;
  if (sends_limit && limit > 0) body["max_tokens"] = limit;
  if (p.json) body["response_format"] = {{"type", "json_object"}};
  if (stream) body["stream"] = true;
  r.body = Dump(body);
  return out;
}

Answer ReadAnswer(const FallbackConfig& a, const ProviderReply& reply, const std::string& url) {
  Answer out;
  // Without an HTTP answer, the error is libcurl's text behind the URL without its query.
  if (!reply.answered) {
    out.error = TransportFailure(a, reply, url);
    return out;
  }
  const std::string code = std::to_string(reply.status);
  // The OpenRouter and router messages include the scrubbed, cut body. The others give only the
  // status here; FailedReply adds the body later.
  if (reply.status != 200) {
    if (a.provider == kOpenRouter) {
      out.error = "openrouter error: " + code + " " + ShownBody(reply.body, a);
    } else if (a.provider == kNineRouter) {
      out.error = "9router error " + code + ": " + ShownBody(reply.body, a);
    } else {
      out.error = a.provider + " error: " + code;
    }
    return out;
  }
  json j;
  try {
    j = json::parse(reply.body);
  } catch (const std::exception& e) {
    out.error = e.what();
    return out;
  }
  // The answer sits at candidates[0].content.parts[0].text. A part without a string "text" still
  // counts as ok, with empty text.
  if (a.provider == kGemini) {
    const json* cand = First(Path(j, {"candidates"}));
    const json* part = cand ? First(Path(*cand, {"content", "parts"})) : nullptr;
    if (!part) {
      out.error = "empty response";
      return out;
    }
    out.ok = true;
    out.text = TextOf(Path(*part, {"text"}));
    return out;
  }
  const json* choice = First(Path(j, {"choices"}));
  if (!choice) {
    out.error = a.provider == kNineRouter ? "empty response from 9router" : "empty response";
    return out;
  }
  out.ok = true;
  out.text = TextOf(Path(*choice, {"message", "content"}));
  return out;
}

std::string StreamFailure(const FallbackConfig& a, const ProviderReply& reply, const std::string& url) {
  if (!reply.answered) return TransportFailure(a, reply, url);
  return a.provider + " error: " + std::to_string(reply.status) + " " + ShownBody(reply.body, a);
}

// Only meant for replies that gave no usable answer, so an answered 200 can only mean the body was
// unreadable.
FailureKind FailureOf(const ProviderReply& reply) {
  if (!reply.answered) return reply.silent_seconds > 0 ? FailureKind::kSilent : FailureKind::kConnect;
  return reply.status != 200 ? FailureKind::kStatus : FailureKind::kUnreadable;
}

AttemptFailure FailedReply(const FallbackConfig& a, const ProviderReply& reply, std::string error) {
  // The status is 0 when no HTTP answer arrived.
  AttemptFailure f{FailureOf(reply), reply.answered ? reply.status : 0, std::move(error), reply.silent_seconds};
  if (f.kind == FailureKind::kStatus) {
    // Some failure texts name only the status: the provider's words follow.
    const std::string shown = text::Trim(ShownBody(reply.body, a));
    // The body is appended only if the error text does not already contain it, so OpenRouter and
    // router texts don't repeat it.
    if (!shown.empty() && f.text.find(shown) == std::string::npos) f.text += " " + shown;
  }
  f.text = Scrub(std::move(f.text), a);
  return f;
}

std::string FailureSentence(const FallbackConfig& a, const AttemptFailure& f) {
  // Only the catalogue's texts are put in; a key echoed in them is removed.
  const ProviderEnv* env = EnvOf(a.provider);
  // An unknown provider's own name is scrubbed because it is user input echoed in the sentence.
  const std::string p = env ? env->label : Scrub(a.provider, a);
  const std::string model = "\"" + Scrub(a.model_code, a) + "\"";
  const std::string code = " (kode " + std::to_string(f.status) + ")";
  std::string s;
  switch (f.kind) {
    case FailureKind::kUnsupported:
      s = "Penyedia AI \"" + p + "\" untuk model " + model +
          " tidak dikenal. Periksa penyedia model ini di menu Model AI.";
      break;
    case FailureKind::kAddress:
      s = "Alamat layanan " + p + " yang diatur di server tidak dapat dipakai. Periksa alamat itu (" +
          (env ? env->variable : "") + ").";
      break;
    case FailureKind::kRequest:
      s = "API Key " + p + " atau kode model " + model +
          " memuat karakter yang tidak sah. Periksa API Key di Pengaturan AI dan kode model di menu Model AI.";
      break;
    case FailureKind::kConnect:
      s = a.provider == kNineRouter ? "Server tidak dapat terhubung ke 9router. Pastikan layanan 9router berjalan dan "
                                      "alamatnya (NINEROUTER_BASE_URL) benar."
                                    : "Server tidak dapat terhubung ke " + p +
                                          ". Periksa koneksi internet server dan alamat layanan " + p + ".";
      break;
    case FailureKind::kSilent:
      s = p + " tidak menjawab dalam " + std::to_string(f.silent_seconds) + " detik untuk model " + model +
          ". Coba lagi nanti atau pilih model lain.";
      break;
    case FailureKind::kUnreadable:
      s = "Jawaban " + p + " untuk model " + model + " tidak dapat dibaca. Coba lagi atau pilih model lain.";
      break;
    case FailureKind::kStatus:
      // 401 and 403 point the user at the key, 402 and 429 at quota, 404 at the model code, and
      // 500 or above at the service. Any other status points at all four.
      if (f.status == 401 || f.status == 403) {
        s = p + " menolak API Key" + code + ". Periksa API Key " + p + " di Pengaturan AI.";
      } else if (f.status == 402 || f.status == 429) {
        s = p + " menolak permintaan karena kuota, saldo atau batas permintaan akun habis" + code +
            ". Periksa kuota akun " + p + " atau coba lagi nanti.";
      } else if (f.status == 404) {
        s = "Model " + model + " tidak ditemukan di " + p + code + ". Periksa kode model di menu Model AI.";
      } else if (f.status >= 500) {
        s = "Layanan " + p + " sedang bermasalah" + code + ". Coba lagi nanti atau pilih model lain.";
      } else {
        s = p + " menolak permintaan" + code + ". Periksa API Key, alamat layanan, kode model " + model +
            " dan kuota akun " + p + ".";
      }
      break;
  }
  return s;
}

// Example: a 402 body containing "can only afford 1200" gives 1150. With 120, 120 - 50 is below
// 100, so 120 is returned. A figure of 100 or less gives nothing.
std::optional<int> AffordableRetryLimit(const ProviderReply& reply) {
  if (!reply.answered || reply.status != 402) return std::nullopt;
  static const std::string kPhrase = "can only afford";
  auto at = reply.body.find(kPhrase);
  if (at == std::string::npos) return std::nullopt;
  std::size_t i = at + kPhrase.size();
  std::size_t spaces = 0;
  while (i < reply.body.size() && std::isspace(static_cast<unsigned char>(reply.body[i]))) {
    ++i;
    ++spaces;
  }
  // At least one blank must follow the phrase; "can only afford1200" is not read.
  if (spaces == 0) return std::nullopt;
  long long n = 0;
  std::size_t digits = 0;
  // At most nine digits are read, so n stays below 10^9 and fits the int returned.
  while (i < reply.body.size() && std::isdigit(static_cast<unsigned char>(reply.body[i])) && digits < 9) {
    n = n * 10 + (reply.body[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0 || n <= 100) return std::nullopt;
  return static_cast<int>(n - 50 < 100 ? n : n - 50);
}

bool RetriesPaymentLimit(std::string_view provider, bool stream) {
  return stream ? StreamsOpenAIStyle(provider) : provider == kOpenRouter;
}

StreamLine ReadStreamLine(std::string_view provider, std::string_view line) {
  StreamLine out;
  // Event, comment and blank lines of the stream fall through as kIgnore.
  if (line.rfind("data: ", 0) != 0) return out;
  std::string data = text::Trim(line.substr(6));
  if (StreamsOpenAIStyle(provider) && data == "[DONE]") {
    out.kind = StreamLine::Kind::kDone;
    return out;
  }
  // The non-throwing parse turns malformed JSON into a discarded value, so a bad line is ignored
  // instead of ending the stream.
  json j = json::parse(data, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return out;
  if (StreamsOpenAIStyle(provider)) {
    const json* choice = First(Path(j, {"choices"}));
    if (!choice) return out;
    // A chunk with a choice but no delta content, such as a role-only chunk, is kText with empty
    // text.
    out.kind = StreamLine::Kind::kText;
    out.text = TextOf(Path(*choice, {"delta", "content"}));
    return out;
  }
  const json* cand = First(Path(j, {"candidates"}));
  const json* part = cand ? First(Path(*cand, {"content", "parts"})) : nullptr;
  if (!part) return out;
  out.kind = StreamLine::Kind::kText;
  out.text = TextOf(Path(*part, {"text"}));
  return out;
}

std::string WithoutKey(std::string text, std::string_view key) {
  if (key.empty()) return text;
  // The Gemini key also travels percent-encoded.
  const std::string escaped = Escape(key);
  // When the key has only unreserved characters, escaped equals key and the second pass finds
  // nothing left. Moving past the "***" keeps a replacement from being searched again.
  for (std::string_view k : {key, std::string_view(escaped)}) {
    for (std::size_t at = 0; (at = text.find(k, at)) != std::string::npos;) {
      text.replace(at, k.size(), "***");
      at += 3;
    }
  }
  return text;
}

namespace {

// The value after every "key=" (any letter case) replaced by "***": up to a
// blank, a quote or a character that ends a query value or a JSON string.
std::string WithoutKeyValues(std::string text) {
  static constexpr std::string_view kEnds = " \t\r\n\"'`&<>\\,;)]}";
  // The match is case-insensitive and also catches suffixes such as "api_key=". Example:
  // "?key=abc&x=1" becomes "?key=***&x=1".
  for (std::size_t at = 0; at + 4 <= text.size();) {
    if (!text::EqualsAsciiFold(std::string_view(text).substr(at, 4), "key=")) {
      ++at;
      continue;
    }
    const std::size_t from = at + 4;
    std::size_t to = from;
    while (to < text.size() && kEnds.find(text[to]) == std::string_view::npos) ++to;
    // A value that is already "***" is left alone, so scrubbing twice changes nothing.
    if (to > from && std::string_view(text).substr(from, to - from) != "***") text.replace(from, to - from, "***");
    at = to > from ? from + 3 : from;  // past the "***", or on at once after an empty value
  }
  return text;
}

// Counts characters by UTF-8 lead byte: a byte from 0xF0 spans 4, from 0xE0 spans 3, from 0xC0
// spans 2, and any other counts as 1. The cut lands after the 300th character.
std::string CutShown(std::string s) {
  std::size_t chars = 0, i = 0;
  while (i < s.size() && chars < 300) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    i += len;
    ++chars;
  }
  if (i < s.size()) s.resize(i);
  return s;
}

}  // namespace

std::string Scrub(std::string text, const FallbackConfig& a) {
  // Longest first, so that no key leaves a tail of a longer one behind.
  std::vector<std::string_view> keys;
  if (!a.api_key.empty()) keys.push_back(a.api_key);
  if (a.stored_keys) {
    for (const auto& k : *a.stored_keys)
      if (k.size() >= kShortestStoredKey) keys.push_back(k);
  }
  // Example: with stored keys "abcd1234" and "abcd12345678", removing the shorter first would
  // leave "***5678". Longest first masks the whole of the longer key.
  std::stable_sort(keys.begin(), keys.end(),
                   [](std::string_view x, std::string_view y) { return x.size() > y.size(); });
  for (auto k : keys) text = WithoutKey(std::move(text), k);
  return WithoutKeyValues(std::move(text));
}

std::shared_ptr<const std::vector<std::string>> StoredKeySet(std::vector<std::string> keys) {
  // Sorting by length first, then by value, puts duplicates next to each other for std::unique and
  // gives Scrub its longest-first order.
  std::sort(keys.begin(), keys.end(), [](const std::string& x, const std::string& y) {
    return x.size() != y.size() ? x.size() > y.size() : x < y;
  });
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return std::make_shared<const std::vector<std::string>>(std::move(keys));
}

std::string ShownBody(std::string_view body, const FallbackConfig& attempt) {
  // The body is scrubbed before the cut, so a key that would straddle the 300-character boundary
  // is already masked.
  return CutShown(Scrub(std::string(body), attempt));
}

}  // namespace ai
