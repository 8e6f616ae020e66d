// The device rules and the start checks of ExamRunnerService.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/model/religion.h"
#include "internal/repository/exam/exam_repository.h"
#include "internal/service/errors.h"
#include "internal/service/exam/exam_runner_service.h"
#include "internal/service/master_data/setting_service.h"
#include "internal/utils/rate/sliding_windows.h"

namespace exam {

namespace {

std::string Lower(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

std::string TrimASCII(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool IsOn(const std::optional<std::string>& v) { return v && (*v == "true" || *v == "1"); }

// The stored expiry of the exam token: RFC 3339, PostgreSQL's time text, or
// whole seconds since 1970.
std::optional<model::Time> ReadExpiry(const std::string& text) {
  const std::string t = TrimASCII(text);
  if (t.empty()) return std::nullopt;
  if (auto v = model::ParseRFC3339(t)) return v;
  if (std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c); }) && t.size() < 19) {
    return model::Time(std::chrono::seconds(std::stoll(t)));
  }
  return model::ParseDBTime(t);
}

}  // namespace

std::optional<std::string> ExamRunnerService::SettingValue(pqxx::transaction_base& tx, const std::string& key) {
  if (settings_) return settings_->GetValue(key);
  return repository::exam::Setting(tx, key);
}

void ExamRunnerService::ValidateDevice(const std::string& user_agent) {
  std::optional<std::string> block_mobile, allowed;
  if (settings_) {
    block_mobile = settings_->GetValue("cbt_block_mobile");
    allowed = settings_->GetValue("cbt_allowed_browser");
  } else {
    db_->Run([&](pqxx::nontransaction& n) {
      block_mobile = repository::exam::Setting(n, "cbt_block_mobile");
      allowed = repository::exam::Setting(n, "cbt_allowed_browser");
    });
  }
  const std::string ua = Lower(user_agent);
  if (IsOn(block_mobile) && (ua.find("android") != std::string::npos || ua.find("iphone") != std::string::npos ||
                             ua.find("mobile") != std::string::npos)) {
    throw service::Forbidden("akses melalui hp/tablet diblokir untuk ujian ini");
  }
  if (allowed && !allowed->empty()) {
    std::size_t start = 0;
    for (;;) {
      const auto comma = allowed->find(',', start);
      const std::string item = Lower(TrimASCII(allowed->substr(start, comma - start)));
      if (ua.find(item) != std::string::npos) return;  // an empty item matches every agent
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    throw service::Forbidden("ujian ini wajib menggunakan aplikasi resmi");
  }
}

// Checks in their fixed order; the first refusal ends it. Returns the newest
// finished session's id when the attempts are used up.
std::optional<std::uint64_t> ExamRunnerService::CanStartExam(pqxx::transaction_base& tx,
                                                             const model::Schedule* schedule,
                                                             const std::optional<model::Student>& student,
                                                             const StartRequest& r) {
  // 1. The schedule, and whether it admits this student. A schedule for
  // chosen students admits those with a participant row; a schedule for
  // classes admits the students of its classes. A student without a class
  // belongs to no class.
  if (!schedule) throw service::Forbidden("schedule not found");
  if (!schedule->is_active || schedule->is_archived) throw service::Forbidden("Access denied");
  if (schedule->target_type == "student") {
    if (!repository::exam::ParticipantExists(tx, schedule->id, r.student_id)) throw service::Forbidden("Access denied");
  } else {
    const auto group = student ? student->group_id.value_or(0) : 0;
    if (group == 0 || !repository::exam::ScheduleLinksGroup(tx, schedule->id, group)) {
      throw service::Forbidden("Access denied");
    }
  }

  // 2. Not yet open.
  const auto now = opt_.clock();
  if (now < schedule->start_datetime) throw service::Forbidden("ujian belum dimulai");

  // 3. Closed, with a strict end only; a running session's extra time moves it.
  if (schedule->strict_end_time) {
    auto end = schedule->end_datetime;
    auto extra = repository::exam::RunningSessionExtraTime(tx, schedule->id, r.student_id);
    if (extra && *extra > 0) end += std::chrono::minutes(*extra);
    if (now > end) throw service::Forbidden("waktu ujian sudah berakhir");
  }

  // 4. Religion.
  const std::string target = schedule->target_religion;
  if (student && !model::ReligionMatchesTarget(student->religion, target)) {
    throw service::Forbidden("ujian ini dikhususkan untuk siswa beragama " + target);
  }

  // 5. Attempts; a stored limit of 0 or below counts as one attempt.
  const auto finished = repository::exam::FinishedSessionIDs(tx, schedule->id, r.student_id);
  const std::int64_t limit = schedule->max_attempts > 0 ? schedule->max_attempts : 1;
  if (!finished.empty() && static_cast<std::int64_t>(finished.size()) >= limit) return finished.front();

  // 6. The exam token: compared ignoring case, and alive only while its
  // stored expiry lies ahead.
  if (schedule->use_token) {
    if (r.token.empty()) {
      throw service::Error(service::ErrorKind::Forbidden, "Token required",
                           nlohmann::ordered_json{{"ask_token", true}});
    }
    // Wrong tokens are counted per student (one token serves every
    // schedule); past the limit even the right one waits, or the wait would
    // tell it apart.
    const std::string guesser = std::to_string(r.student_id);
    if (auto wait = wrong_tokens_->Wait(guesser)) {
      throw service::TooMany("Terlalu banyak token yang salah. Silakan coba lagi dalam " + rate::WaitText(*wait) + ".",
                             *wait);
    }
    const auto active = SettingValue(tx, "cbt_active_token").value_or("");
    const auto expiry = ReadExpiry(SettingValue(tx, "cbt_active_token_expires_at").value_or(""));
    if (active.empty() || Lower(active) != Lower(r.token) || !expiry || *expiry <= now) {
      wrong_tokens_->Add(guesser);
      throw service::Forbidden("token salah atau kedaluwarsa");
    }
  }
  return std::nullopt;
}

}  // namespace exam
