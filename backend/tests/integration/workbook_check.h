#pragma once
// Reading generated workbooks back in tests, the two ways a school opens them:
// openpyxl (values, styles, merged ranges, widths, heights) and LibreOffice
// Calc, which converts every sheet to CSV. LibreOffice exits 0 even when it
// cannot load a file, so the checks look at each sheet's CSV file and its text.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/office.h"
#include "tests/support/server.h"

namespace workbooktest {

using json = nlohmann::json;

// What openpyxl reads of a workbook: {"sheets": [...], "<sheet>": {"cells",
// "styles", "merged", "widths", "heights", "freeze"}}.
inline const char* kDescribe = R"PY(
import sys, json, openpyxl
wb = openpyxl.load_workbook(sys.argv[2])
def rgb(c):
    if c is None or c.rgb is None or not isinstance(c.rgb, str): return None
    return c.rgb[-6:]
def style(cell):
    f, a, b, fill = cell.font, cell.alignment, cell.border, cell.fill
    return {"bold": bool(f.b), "size": f.sz, "color": rgb(f.color),
            "fill": rgb(fill.fgColor) if fill.fill_type == "solid" else None,
            "h": a.horizontal, "v": a.vertical, "wrap": bool(a.wrap_text),
            "border": b.left.style, "border_color": rgb(b.left.color) if b.left.style else None}
out = {"sheets": wb.sheetnames}
for ws in wb.worksheets:
    s = {"cells": {}, "styles": {}, "widths": {}, "heights": {}, "freeze": ws.freeze_panes,
         "merged": sorted(str(r) for r in ws.merged_cells.ranges), "types": {}}
    for row in ws.iter_rows():
        for c in row:
            if c.value is not None:
                s["cells"][c.coordinate] = c.value
                s["types"][c.coordinate] = c.data_type
            if c.has_style:
                s["styles"][c.coordinate] = style(c)
    for k, d in ws.column_dimensions.items():
        if d.width: s["widths"][k] = round(d.width - 0.7109375, 2)
    for k, d in ws.row_dimensions.items():
        if d.height: s["heights"][str(k)] = d.height
    out[ws.title] = s
open(sys.argv[1], "w").write(json.dumps(out))
)PY";

inline std::filesystem::path FreshDir(const std::string& tag) {
  namespace fs = std::filesystem;
  const auto dir = fs::temp_directory_path() /
                   ("zv-" + tag + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  return dir;
}

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline json Describe(const std::string& xlsx) {
  const auto dir = FreshDir("wb-describe");
  std::ofstream(dir / "run.py", std::ios::binary) << kDescribe;
  std::ofstream(dir / "in.xlsx", std::ios::binary) << xlsx;
  auto r = testsupport::RunProgram("/usr/bin/python3",
                                   {(dir / "run.py").string(), (dir / "out.json").string(), (dir / "in.xlsx").string()},
                                   {{"PYTHONDONTWRITEBYTECODE", "1"}}, dir.string());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string out = ReadFile(dir / "out.json");
  std::filesystem::remove_all(dir);
  return out.empty() ? json::object() : json::parse(out);
}

// Converts the workbook with LibreOffice Calc (UTF-8 CSV, one file per sheet)
// and returns sheet name -> CSV text for the sheets asked for; a sheet that
// did not come out is missing from the map.
inline std::map<std::string, std::string> LibreOfficeSheets(const std::string& xlsx,
                                                            const std::vector<std::string>& sheets) {
  std::map<std::string, std::string> out;
  auto converted = testsupport::OfficeConvert(
      {{"book.xlsx", xlsx}}, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1",
      std::chrono::seconds(120));
  for (const auto& name : sheets) {
    if (auto f = converted.find("book-" + name + ".csv"); f != converted.end()) out[name] = f->second;
  }
  return out;
}

}  // namespace workbooktest
