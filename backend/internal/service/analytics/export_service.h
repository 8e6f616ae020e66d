#pragma once
// The results and item-analysis workbooks of one schedule, built in memory
// from the stored records; nothing is written.
//
// Reach: a schedule outside the caller's reach is answered as a missing one
// ("record not found"), as on the results and item-analysis screens.

#include <cstdint>
#include <memory>
#include <string>

#include "internal/model/timeutil.h"
#include "internal/service/analytics/reach.h"

namespace database {
class DB;
}

namespace analytics {

class AnalysisService;
struct ScheduleAnalysisResult;

struct Workbook {
  std::string bytes;
  std::string file_name;
};

class ExportService {
 public:
  ExportService(std::shared_ptr<database::DB> db, std::shared_ptr<AnalysisService> analysis,
                model::Clock clock = model::SystemClock());

  // "ANALISIS_BUTIR_<title>.xlsx". Throws service::NotFound("record not
  // found") and the analysis' own errors.
  Workbook ExportItemAnalysisExcel(const Caller& caller, std::uint64_t schedule_id);

 private:
  std::shared_ptr<database::DB> db_;
  std::shared_ptr<AnalysisService> analysis_;
  model::Clock clock_;
};

// Backslash, "/", "*", "?", ":", "[" and "]" become "_", control characters
// (line breaks included) blanks, then the text is cut to 30 bytes on a
// character boundary.
std::string SanitizeSheetName(const std::string& name);

// The item-analysis workbook of a schedule titled `title`.
std::string WriteItemAnalysisWorkbook(const std::string& title, const ScheduleAnalysisResult& r);

// The Content-Disposition of a workbook download: "attachment; filename=" and
// the name; a name with bytes beyond ASCII or a ";" also gets the RFC 5987
// form filename*=UTF-8''... that browsers prefer.
std::string WorkbookDisposition(const std::string& file_name);

}  // namespace analytics
