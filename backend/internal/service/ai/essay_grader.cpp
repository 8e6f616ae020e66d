#include "internal/service/ai/essay_grader.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "internal/config/config.h"
#include "internal/model/jsonutil.h"
#include "internal/utils/text/text.h"

namespace ai {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

constexpr const char* kNotConfigured = "Layanan AI belum dikonfigurasi (AI_BASE_URL kosong)";

std::size_t Collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

std::vector<std::string> Texts(const json& j, const char* key) {
  std::vector<std::string> out;
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

double Number(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return 0;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) {
    try {
      return std::stod(it->get<std::string>());
    } catch (...) {
    }
  }
  return 0;
}

std::string Text(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

ojson GradingResult::ToJSON() const {
  ojson j = ojson::object();
  j["score"] = model::JsonNumber(score);
  j["max_score"] = model::JsonNumber(max_score);
  j["percentage"] = model::JsonNumber(percentage);
  j["reason"] = reason;
  j["matched_points"] = matched_points;
  j["missed_points"] = missed_points;
  j["confidence"] = confidence;
  return j;
}

HttpGateway::HttpGateway(std::string base_url, std::string api_key, std::string model)
    : base_url_(std::move(base_url)), api_key_(std::move(api_key)), model_(std::move(model)) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

std::shared_ptr<HttpGateway> HttpGateway::FromEnvironment() {
  return std::make_shared<HttpGateway>(config::GetString("AI_BASE_URL"), config::GetString("AI_API_KEY"),
                                       config::GetString("AI_MODEL"));
}

std::string HttpGateway::CompleteJSON(std::uint64_t /*user_id*/, const std::string& prompt, int max_tokens,
                                      double temperature) {
  if (base_url_.empty()) throw std::runtime_error(kNotConfigured);
  json body = {{"model", model_.empty() ? "default" : model_},
               {"messages", json::array({{{"role", "user"}, {"content", prompt}}})},
               {"max_tokens", max_tokens},
               {"temperature", temperature},
               {"response_format", {{"type", "json_object"}}}};
  const std::string payload = body.dump(-1, ' ', false, json::error_handler_t::replace);
  const std::string url = base_url_ + "/chat/completions";

  CURL* curl = curl_easy_init();
  if (!curl) throw std::runtime_error("gagal menyiapkan permintaan ke layanan AI");
  std::string reply;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  std::string auth;
  if (!api_key_.empty()) {
    auth = "Authorization: Bearer " + api_key_;
    headers = curl_slist_append(headers, auth.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK)
    throw std::runtime_error(std::string("layanan AI tidak dapat dihubungi: ") + curl_easy_strerror(rc));
  if (status < 200 || status >= 300) throw std::runtime_error("layanan AI menjawab HTTP " + std::to_string(status));
  json j = json::parse(reply, nullptr, false);
  if (j.is_object()) {
    auto choices = j.find("choices");
    if (choices != j.end() && choices->is_array() && !choices->empty()) {
      const auto& first = (*choices)[0];
      if (first.contains("message") && first["message"].is_object()) {
        auto content = first["message"].find("content");
        if (content != first["message"].end() && content->is_string()) return content->get<std::string>();
      }
    }
  }
  throw std::runtime_error("jawaban layanan AI tidak dapat dibaca");
}

GradingResult ParseGradingResult(const std::string& raw) {
  std::string text = raw;
  auto open = text.find('{');
  auto close = text.rfind('}');
  std::string error;
  if (open != std::string::npos && close != std::string::npos && close > open) {
    json j = json::parse(text.substr(open, close - open + 1), nullptr, false);
    if (j.is_object()) {
      GradingResult r;
      r.score = Number(j, "score");
      r.max_score = Number(j, "max_score");
      r.percentage = Number(j, "percentage");
      r.reason = Text(j, "reason");
      r.matched_points = Texts(j, "matched_points");
      r.missed_points = Texts(j, "missed_points");
      r.confidence = Text(j, "confidence");
      return r;
    }
    error = "invalid JSON object";
  } else {
    error = "no JSON object found";
  }
  throw std::runtime_error("failed to parse AI JSON response: " + error + "\nRaw Response: " + raw);
}

EssayGraderService::EssayGraderService(std::shared_ptr<Gateway> gateway) : gateway_(std::move(gateway)) {}

GradingResult EssayGraderService::GradeEssay(std::uint64_t user_id, const std::string& question, const std::string& key,
                                             const std::string& answer, double max_score) {
  if (max_score <= 0) max_score = 10;
  const std::string trimmed = text::Trim(answer);
  if (trimmed.empty() || trimmed == "-") {
    GradingResult r;
    r.max_score = max_score;
    r.reason = "Siswa tidak mengisi jawaban (jawaban kosong).";
    r.missed_points = {"Jawaban belum diisi sama sekali"};
    r.confidence = "Tinggi";
    return r;
  }
  char max_text[64];
  std::snprintf(max_text, sizeof max_text, "%.2f", max_score);
  std::string prompt =
      "Anda adalah guru yang menilai jawaban esai siswa secara objektif.\n\nSoal:\n" + question + "\n\n";
  if (text::Trim(key).empty()) {
    prompt += "Kunci jawaban tidak tersedia: nilailah berdasarkan standar akademik mata pelajaran yang berlaku.\n\n";
  } else {
    prompt += "Kunci jawaban / rubrik:\n" + key + "\n\n";
  }
  prompt += "Jawaban siswa:\n" + answer + "\n\nSkor maksimal: " + max_text +
            "\n\nJawab hanya dengan objek JSON berisi: score (angka), max_score, percentage, reason (teks), "
            "matched_points (daftar teks), missed_points (daftar teks), confidence (\"Tinggi\", \"Sedang\" atau "
            "\"Rendah\").";
  if (!gateway_) throw std::runtime_error(kNotConfigured);
  GradingResult r = ParseGradingResult(gateway_->CompleteJSON(user_id, prompt, 1500, 0.2));
  r.max_score = max_score;
  r.score = std::clamp(r.score, 0.0, max_score);
  if (r.percentage <= 0) r.percentage = r.score / max_score * 100;
  return r;
}

}  // namespace ai
