/*
 * Serves the student dashboard routes. Each route reads the caller's id and answers 401 when it is
 * 0. It then runs one service call through the local Reply helper, which turns the returned JSON
 * into a success answer and a thrown exception into 503 or 500. The schedules route picks the
 * service call by the `type` query.
 */
#include "internal/handler/student/dashboard/dashboard_handler.h"

#include "internal/database/unavailable.h"
#include "internal/middleware/identity.h"
#include "internal/service/exam/student_dashboard_svc.h"
#include "internal/utils/response/response.h"

namespace handler::student_dashboard {

namespace {

// Runs fn for the caller; a failure is 500 with the message and the error's
// sentence as data (503 while the database is away).
template <class F>
void Reply(httpx::Context& c, const char* failure, const char* success, F&& fn) {
  // Stays empty unless fn returns; on a throw, only the failure answer is written.
  nlohmann::ordered_json data;
  try {
    data = fn();
  } catch (const std::exception& e) {
    // Database unavailability is checked first, so it answers 503 instead of the generic 500.
    if (database::IsUnavailable(e)) return response::DatabaseUnavailable(c);
    response::Fail(c, 500, failure, nlohmann::ordered_json(response::FailureText(e)));
    return;
  }
  response::Success(c, success, std::move(data));
}

}  // namespace

DashboardHandler::DashboardHandler(std::shared_ptr<::exam::StudentDashboardService> service)
    : service_(std::move(service)) {}

void DashboardHandler::GetAvailableSchedules(httpx::Context& c) {
  // An id of 0 means no usable user id in the token.
  const auto id = middleware::getAuthUserID(c);
  if (id == 0) {
    response::Fail(c, 401, "User ID not found in token");
    return;
  }
  // A missing, empty or unknown `type` falls through to the active schedules.
  const std::string type = c.req.Query("type");
  if (type == "upcoming") {
    Reply(c, "Gagal memuat jadwal ujian mendatang", "Jadwal mendatang berhasil dimuat",
          [&] { return service_->GetUpcomingExams(id); });
  } else if (type == "history") {
    Reply(c, "Gagal memuat riwayat jadwal ujian", "Riwayat jadwal berhasil dimuat",
          [&] { return service_->GetHistoryExams(id); });
  } else if (type == "all") {
    // A list that fails is sent as null; the request still succeeds.
    response::Success(c, "Seluruh jadwal berhasil dimuat", service_->GetAllExams(id));
  } else {
    Reply(c, "Gagal memuat jadwal ujian aktif", "Jadwal aktif berhasil dimuat",
          [&] { return service_->GetActiveExams(id); });
  }
}

void DashboardHandler::GetGrades(httpx::Context& c) {
  const auto id = middleware::getAuthUserID(c);
  if (id == 0) {
    // This message differs from the one in GetAvailableSchedules.
    response::Fail(c, 401, "Sesi autentikasi siswa tidak ditemukan");
    return;
  }
  Reply(c, "Gagal memuat rekap nilai siswa", "Rekap nilai berhasil dimuat",
        [&] { return service_->GetStudentGrades(id); });
}

void DashboardHandler::GetProfile(httpx::Context& c) {
  const auto id = middleware::getAuthUserID(c);
  if (id == 0) {
    response::Fail(c, 401, "Sesi autentikasi siswa tidak ditemukan");
    return;
  }
  Reply(c, "Gagal memuat data profil siswa", "Profil siswa berhasil dimuat",
        [&] { return service_->GetStudentProfile(id); });
}

}  // namespace handler::student_dashboard
