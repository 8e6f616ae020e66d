// The health figures' arithmetic, the open routes' size rules and the reading
// of the update endpoint's answers.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "internal/handler/admin/system/system_handler.h"
#include "internal/router/body_limits.h"
#include "internal/service/system/dashboard_service.h"
#include "internal/service/system/telemetry.h"
#include "internal/service/system/update_check.h"

namespace {

// The expected figures fit the first counter's growth over the second's, times 100. For example,
// (150 - 100) / (500 - 400) gives 50%. Equal readings give 0 rather than dividing by zero, and a
// first counter that went backwards gives 0 rather than a negative share.
TEST(SystemTelemetry, ProcessorUseIsTheBusyShareBetweenTwoReadings) {
  EXPECT_DOUBLE_EQ(sysadmin::CpuPercent({100, 400}, {150, 500}), 50.0);
  EXPECT_DOUBLE_EQ(sysadmin::CpuPercent({0, 0}, {25, 100}), 25.0);      // the first: since boot
  EXPECT_DOUBLE_EQ(sysadmin::CpuPercent({100, 400}, {100, 400}), 0.0);  // nothing elapsed
  EXPECT_DOUBLE_EQ(sysadmin::CpuPercent({100, 400}, {90, 500}), 0.0);   // counters went back
}

// The boundary pairs 50 and 65 still count as optimal, while 50.04 already counts as busy. Rounded
// to one decimal, 50.04 would become 50.0 and be classed optimal, so the status must be taken from
// the raw figures before Round1.
TEST(SystemTelemetry, HealthStatusComparesUnroundedFigures) {
  struct Case {
    double cpu, ram;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{{10, 20, "optimal"},
                                         {50, 65, "optimal"},
                                         {50.04, 10, "busy"},
                                         {10, 65.01, "busy"},
                                         {80.01, 10, "warning"},
                                         {10, 85.5, "warning"}}) {
    EXPECT_EQ(sysadmin::HealthStatus(c.cpu, c.ram), c.want) << c.cpu << " " << c.ram;
  }
  // 6.25 is exact in binary, so this is a true tie. It rounds away from zero on both signs: 6.3
  // and -6.3.
  EXPECT_DOUBLE_EQ(sysadmin::Round1(6.25), 6.3);
  EXPECT_DOUBLE_EQ(sysadmin::Round1(-6.25), -6.3);
}

// "Aktif sejak" on the dashboard: the time since the server started, not
// since someone first looked.
TEST(SystemTelemetry, UptimeCountsFromTheServersStartAndEachSampleIsKept) {
  // The time sits behind a shared pointer captured by the clock lambda, so the test can move it
  // forward and the collector sees every change.
  auto now = std::make_shared<model::Time>(model::DateUTC(2026, 3, 5));
  sysadmin::TelemetryCollector::Options o;
  o.interval = std::chrono::hours(1);  // only the samples taken here
  o.clock = [now] { return *now; };
  // Uptime is measured from the clock reading taken when the collector is built. Advancing 90
  // seconds afterwards is what makes uptime_seconds 90.
  sysadmin::TelemetryCollector collector(nullptr, o);
  *now += std::chrono::seconds(90);
  // With no history yet, Current produces exactly one sample. The second Current call below must
  // not add another.
  const auto first = collector.Current();
  EXPECT_EQ(first.uptime_seconds, 90);
  ASSERT_EQ(first.history.size(), 1u);
  EXPECT_EQ(collector.Current().history.size(), 1u);  // a copy of the same sample
  *now += std::chrono::seconds(30);
  // SampleOnce appends a sample at the current time. Uptime is now 90 + 30 = 120.
  collector.SampleOnce();
  const auto second = collector.Current();
  EXPECT_EQ(second.uptime_seconds, 120);
  ASSERT_EQ(second.history.size(), 2u);
  // The older sample stays unchanged at the front and the new one is appended at the back. Its
  // timestamp is the local time formatted as hours, minutes and seconds.
  EXPECT_EQ(second.history[0].timestamp, first.history[0].timestamp);
  EXPECT_EQ(second.history[1].timestamp, model::FormatLocal(*now, "%H:%M:%S"));
}

// A key without a label is returned unchanged as its own label.
TEST(SystemTelemetry, QuestionTypeLabelsAndUnknownKeys) {
  EXPECT_EQ(sysadmin::QuestionTypeLabel("single_choice"), "Pilihan Ganda");
  EXPECT_EQ(sysadmin::QuestionTypeLabel("sorting"), "Mengurutkan / Skala");
  EXPECT_EQ(sysadmin::QuestionTypeLabel("essay"), "Esai / Uraian");
  EXPECT_EQ(sysadmin::QuestionTypeLabel("drawing"), "drawing");
}

// The test never sets credentials on head, so this request takes the speedtest cap (64 << 20, i.e.
// 64 MiB). A query string does not stop the path matching. Any other open route falls back to the
// JSON cap of 1 MiB.
TEST(SystemTelemetry, UploadTestHasItsOwnCapWhoeverSends) {
  router::BodyLimits limits;
  limits.json = 1 << 20;
  limits.speedtest = 64ULL << 20;
  httpx::ServerOptions::BodyHead head;
  head.path = "/api/public/speedtest/upload";
  EXPECT_EQ(router::BodyLimitFor(limits, head), 64ULL << 20);
  head.path = "/api/public/speedtest/upload?x=1";
  EXPECT_EQ(router::BodyLimitFor(limits, head), 64ULL << 20);
  head.path = "/api/public/settings";
  EXPECT_EQ(router::BodyLimitFor(limits, head), 1u << 20);
}

// With credentials and a multipart body, manual-update and restore take the package cap of 64 MiB.
// Other admin form posts take the upload cap of 8 MiB.
TEST(SystemTelemetry, AManualUpdatePackageTakesThePackageCap) {
  router::BodyLimits limits;
  limits.json = 1 << 20;
  limits.upload = 8 << 20;
  limits.package = 64 << 20;
  httpx::ServerOptions::BodyHead head;
  head.has_credentials = true;
  head.content_type = "multipart/form-data; boundary=x";
  head.path = "/api/admin/system/manual-update";
  EXPECT_EQ(router::BodyLimitFor(limits, head), 64u << 20);
  head.path = "/api/admin/restore";
  EXPECT_EQ(router::BodyLimitFor(limits, head), 64u << 20);
  // A result's recalculation is an ordinary form, not a package.
  head.path = "/api/admin/analytics/results/7/update";
  EXPECT_EQ(router::BodyLimitFor(limits, head), 8u << 20);
  head.path = "/api/admin/system/manual-update";
  // Without credentials, the same path and body type drop to the JSON cap of 1 MiB.
  head.has_credentials = false;
  EXPECT_EQ(router::BodyLimitFor(limits, head), 1u << 20);
}

// Only whole decimal numbers from 1 to 4096 are taken as given. Empty text, zero, 4097, trailing
// letters, and a number too large for 64 bits all fall back to 1024.
TEST(SystemTelemetry, DownloadSizeRule) {
  using handler::system_admin::SpeedtestSizeKB;
  EXPECT_EQ(SpeedtestSizeKB(""), 1024u);
  EXPECT_EQ(SpeedtestSizeKB("0"), 1024u);
  EXPECT_EQ(SpeedtestSizeKB("4097"), 1024u);
  EXPECT_EQ(SpeedtestSizeKB("12a"), 1024u);
  EXPECT_EQ(SpeedtestSizeKB("99999999999999999999999"), 1024u);
  EXPECT_EQ(SpeedtestSizeKB("1"), 1u);
  EXPECT_EQ(SpeedtestSizeKB("4096"), 4096u);
}

}  // namespace

namespace {

TEST(SystemUpdateAnswer, TolerantReadingAndVersionOrder) {
  struct Case {
    const char* answer;
    const char* status;
    const char* version;
  };
  const std::vector<Case> cases = {
      {R"({"data":{"version":" v1.3.0 "}})", "update_available", "v1.3.0"},
      {R"({"version":"v1.2.2"})", "latest", "v1.2.2"},
      {R"({"has_update":"yes","status":"available","version":"9.0"})", "latest", "9.0"},
      {R"({"has_update":"1","version":"1.4"})", "update_available", "1.4"},
      {R"({"has_update":3,"update_available":true,"version":"1.4"})", "update_available", "1.4"},
      {R"({"status":"UP_TO_DATE","latest_version":"2.0.0"})", "latest", "2.0.0"},
      {R"({"latest_version":"2.0.0"})", "update_available", "2.0.0"},
      {R"({"status":"available"})", "update_available", ""},
      {R"({})", "latest", ""},
      // Older or equal releases are never offered, whatever the flags say.
      {R"({"latest_version":"v1.0.9"})", "latest", "v1.0.9"},
      {R"({"has_update":true,"version":"1.2.2"})", "latest", "1.2.2"},
      {R"({"latest_version":"1.2.10"})", "update_available", "1.2.10"},
      // Not a version at all: compared as text.
      {R"({"latest_version":"nightly"})", "update_available", "nightly"},
      // An empty text in data falls back to the top level.
      {R"({"data":{"version":"  "},"version":"1.5.0"})", "update_available", "1.5.0"},
  };
  for (const auto& c : cases) {
    // A bare status of available with no version is still update_available, and an empty object is
    // latest.
    auto r = sysadmin::NormalizeUpdateAnswer(nlohmann::json::parse(c.answer), "1.2.2");
    EXPECT_EQ(r.status, c.status) << c.answer;
    EXPECT_EQ(r.latest_version, c.version) << c.answer;
  }
  // download_url_tar fills the Linux address, download_url fills the Windows address, and
  // change_log fills the changelog.
  auto urls = sysadmin::NormalizeUpdateAnswer(
      nlohmann::json::parse(R"({"data":{"download_url_tar":"a","download_url":"b","change_log":"c"}})"), "1.2.2");
  EXPECT_EQ(urls.download_url_linux, "a");
  EXPECT_EQ(urls.download_url_windows, "b");
  EXPECT_EQ(urls.changelog, "c");
}

// What the screens are told of an answer: an update is offered only when it
// is named and can be downloaded, and the note says why not; an answer that
// says nothing leaves the status unknown.
TEST(SystemUpdateAnswer, AnUpdateIsOfferedOnlyWhenItCanBeApplied) {
  // can_update is true only for a named newer version with a Linux package address. A Windows-only
  // address, no address, or no version name each leave it false with its own note. An answer with
  // neither a version nor any flag gives the state unknown.
  struct Case {
    const char* answer;
    const char* state;
    bool can_update;
    std::string note;
  };
  const std::vector<Case> cases = {
      {R"({"version":"1.3.0","download_url_linux":"http://x/p.tar.gz"})", "available", true, ""},
      {R"({"version":"1.3.0","download_url_linux":"http://x/p.tar.gz","download_url":"http://x/p.zip"})", "available",
       true, ""},
      // A Windows package is nothing this server can install.
      {R"({"version":"1.3.0","download_url":"http://x/p.zip"})", "available", false, sysadmin::kUpdateOtherPlatform},
      {R"({"version":"1.3.0","download_url_windows":"http://x/p.exe"})", "available", false,
       sysadmin::kUpdateOtherPlatform},
      {R"({"version":"1.3.0"})", "available", false, sysadmin::kUpdateWithoutAddress},
      {R"({"update_available":true,"download_url_linux":"http://x/p.tar.gz"})", "available", false,
       sysadmin::kUpdateUnnamed},
      {R"({"version":"1.2.2"})", "latest", false, ""},
      {R"({"has_update":false})", "latest", false, ""},
      {R"({"status":"latest"})", "latest", false, ""},
      {R"({"data":{"changelog":"x"}})", "unknown", false, sysadmin::kUpdateWithoutVersion},
  };
  for (const auto& c : cases) {
    auto r = sysadmin::NormalizeUpdateAnswer(nlohmann::json::parse(c.answer), "1.2.2");
    EXPECT_EQ(r.state, c.state) << c.answer;
    EXPECT_EQ(r.can_update, c.can_update) << c.answer;
    EXPECT_EQ(r.note, c.note) << c.answer;
  }
}

// The dashboard claims the latest release only when the answer said so or
// named it; an answer that says nothing is as unknown as a failed check.
TEST(SystemUpdateAnswer, TheDashboardKnowsOnlyWhatTheAnswerNamed) {
  // The lambda wraps a normalized answer in a stored result, the form a successful check leaves
  // behind.
  auto answered = [](const char* answer) {
    sysadmin::SystemUpdateResult r;
    r.update_info = sysadmin::NormalizeUpdateAnswer(nlohmann::json::parse(answer), "1.2.2");
    return std::optional<sysadmin::SystemUpdateResult>(r);
  };
  // For a failed check, the error text is passed through as it is and checked stays false.
  sysadmin::SystemUpdateResult failed;
  failed.is_error = true;
  failed.error_text = "Server mengembalikan status: 502";
  struct Case {
    const char* name;
    std::optional<sysadmin::SystemUpdateResult> stored;
    bool checked, has_update;
    std::string error_text;
  };
  // checked is true when the answer named a version or gave a flag, so has_update false counts
  // even without a version. A note from the answer is reported in error_text. When there was no
  // version and no flag, checked is false, just as with no check.
  const std::vector<Case> cases = {
      {"no check yet", std::nullopt, false, false, ""},
      {"a failed check", failed, false, false, "Server mengembalikan status: 502"},
      {"the running release named", answered(R"({"version":"v1.2.2"})"), true, false, ""},
      {"a newer release", answered(R"({"data":{"version":"1.3.0","download_url_linux":"http://x/p.tar.gz"}})"), true,
       true, ""},
      {"a newer release without an address", answered(R"({"data":{"version":"1.3.0"}})"), true, true,
       sysadmin::kUpdateWithoutAddress},
      {"an update without a version", answered(R"({"status":"available"})"), true, true, sysadmin::kUpdateUnnamed},
      {"an answer without a version", answered(R"({"data":{"changelog":"x"}})"), false, false,
       sysadmin::kUpdateWithoutVersion},
      {"no update flagged, no version", answered(R"({"has_update":false})"), true, false, ""},
  };
  for (const auto& c : cases) {
    const auto s = sysadmin::UpdateStatusOf(c.stored);
    EXPECT_EQ(s.checked, c.checked) << c.name;
    EXPECT_EQ(s.has_update, c.has_update) << c.name;
    EXPECT_EQ(s.error_text, c.error_text) << c.name;
  }
}

// Results are -1, 0 or 1 in an optional. A leading v, even "v.", is ignored. Missing parts count
// as zero, so 1.2 equals 1.2.0. A suffix such as -rc1 ranks below the plain release. A non-numeric
// or empty part gives no result.
TEST(SystemUpdateAnswer, VersionComparison) {
  EXPECT_EQ(sysadmin::CompareVersions("v1.2.10", "1.2.9"), 1);
  EXPECT_EQ(sysadmin::CompareVersions("1.2", "1.2.0"), 0);
  EXPECT_EQ(sysadmin::CompareVersions("1.3.0-rc1", "1.3.0"), -1);
  EXPECT_EQ(sysadmin::CompareVersions("v.1.3", "1.3"), 0);
  EXPECT_FALSE(sysadmin::CompareVersions("abc", "1.0").has_value());
  EXPECT_FALSE(sysadmin::CompareVersions("1..2", "1.0").has_value());
}

}  // namespace
