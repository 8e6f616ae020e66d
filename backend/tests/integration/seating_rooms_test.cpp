// Exam rooms and the room workbook through the running server.

#include <gtest/gtest.h>

#include <thread>

#include "tests/integration/seating_fixture.h"

namespace {

using seatingtest::json;

// What openpyxl reads of a workbook: sheets in order, the active sheet, cell
// values, a few cells' styles, widths, heights and the frozen pane.
const char* kDescribe = R"PY(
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
            "border": [b.left.style, b.right.style, b.top.style, b.bottom.style],
            "border_color": rgb(b.left.color) if b.left.style else None}
out = {"sheets": wb.sheetnames, "active": wb.active.title, "merged": 0}
for ws in wb.worksheets:
    s = {"cells": {}, "styles": {}, "widths": {}, "heights": {},
         "freeze": ws.freeze_panes,
         "pane": ws.sheet_view.pane.activePane if ws.sheet_view.pane is not None else None}
    out["merged"] += len(ws.merged_cells.ranges)
    for row in ws.iter_rows():
        for c in row:
            if c.value is not None:
                s["cells"][c.coordinate] = c.value
                s["styles"][c.coordinate] = style(c)
    for k, d in ws.column_dimensions.items():
        # Stored widths carry the writer's cell padding; Excel shows them without it.
        if d.width: s["widths"][k] = round(d.width - 0.7109375, 2)
    for k, d in ws.row_dimensions.items():
        if d.height: s["heights"][str(k)] = d.height
    out[ws.title] = s
open(sys.argv[1], "w").write(json.dumps(out))
)PY";

// Fixture for the room tests. Several counts read the whole rooms table across all events, so each
// test relies on Clear in SetUp leaving it with no earlier rows. The helpers post the room import
// form, describe a workbook through openpyxl, and flatten an event's rooms into comparable
// strings.
class SeatingRoomsTest : public seatingtest::SeatingTest {
 protected:
  // Runs before every test. Asserts such as Count("SELECT count(*) FROM rooms") == 2 count rooms
  // of every event and assume no leftover rows.
  void SetUp() override { Clear(); }

  // Body of a plain answer without a data key. Tests compare whole bodies against it, so an extra
  // key in the server's reply fails the comparison.
  static json Envelope(const char* status, const std::string& message) {
    return json{{"status", status}, {"message", message}};
  }
  // Runs kDescribe with the workbook bytes as its input file and parses the JSON it writes.
  // Besides sheets, active and merged, the result has one entry per sheet title holding cells,
  // styles, widths, heights, freeze and pane.
  static json Describe(const std::string& xlsx) { return json::parse(seatingtest::Python(kDescribe, xlsx)); }
  // Sends event_id as a plain form field and the bytes as a file part named ruang.xlsx. The id is
  // a string so tests can also send malformed ids such as "abc" or "-1".
  static testsupport::HttpResponse Import(const std::string& event_id, const std::string& bytes) {
    return Admin().PostMultipart("/api/admin/master/rooms/import",
                                 {{"event_id", event_id, "", ""}, {"file", bytes, "ruang.xlsx", ""}});
  }
  // code -> "name|capacity|columns|ip|description" of an event's rooms.
  static std::map<std::string, std::string> RoomsOf(std::uint64_t event) {
    // Keyed by code, so comparisons ignore ids and row order. A null ip_range or description reads
    // as empty, so "Ruang 02|30|6||" means both are unset.
    std::map<std::string, std::string> out;
    for (const auto& r : testsupport::Query(
             *db_,
             "SELECT code, name, capacity, display_columns, coalesce(ip_range, ''), coalesce(description, '') "
             "FROM rooms WHERE event_id = " +
                 std::to_string(event))) {
      // Joins the selected columns in query order, matching the
      // "name|capacity|columns|ip|description" layout above.
      out[r[0].c_str()] =
          std::string(r[1].c_str()) + "|" + r[2].c_str() + "|" + r[3].c_str() + "|" + r[4].c_str() + "|" + r[5].c_str();
    }
    return out;
  }
};

// Create replaces zero capacity and zero columns with defaults and ignores a client id. Update
// writes what it is given, zero included, and ignores keys that are not columns.
TEST_F(SeatingRoomsTest, CreateTakesDefaultsUpdateStoresWhatItIsGiven) {
  const auto event = Event("PAS", "PAS");
  auto c = Admin();
  auto res = c.Post("/api/admin/master/rooms", {{"event_id", event},
                                                {"name", "Lab 1"},
                                                {"code", "LAB-1"},
                                                {"capacity", 0},
                                                {"display_columns", 0},
                                                {"is_active", false},
                                                {"id", 777}});
  ASSERT_EQ(res.status, 201) << res.body;
  auto data = res.Json()["data"];
  EXPECT_EQ(res.Json()["message"], "Room created successfully");
  // Capacity 0 comes back as 30 and display_columns 0 as 5, so zero is read as "not given".
  EXPECT_EQ(data["capacity"], 30);
  EXPECT_EQ(data["display_columns"], 5);
  EXPECT_EQ(data["is_active"], false);  // a flag is stored as sent
  EXPECT_EQ(data["event_id"], event);
  // The id in the body is not used; the database assigns its own.
  EXPECT_NE(data["id"], 777);
  // An ip_range never sent is left out of the answer entirely rather than returned as null.
  EXPECT_FALSE(data.contains("ip_range"));
  const auto id = data["id"].get<std::uint64_t>();
  // A room with no event_id is still created, and capacity -3 is stored unchanged, so the default
  // replaces only zero, not other values below one.
  EXPECT_EQ(c.Post("/api/admin/master/rooms", {{"name", "Lepas"}, {"capacity", -3}}).Json()["data"]["capacity"], -3);

  // The whole record back, with the nested event and form-only keys: columns written, the rest ignored.
  auto list = c.Get("/api/admin/master/rooms").Json();
  EXPECT_EQ(list["message"], "Rooms fetched");
  // Two rooms exist here: LAB-1 and the event-less "Lepas".
  ASSERT_EQ(list["data"].size(), 2u);
  // Whichever record is listed first is sent back to the URL of the LAB-1 room. Its body id (id +
  // 50), nested event object and "selected" flag must not change which row is written: the URL
  // decides.
  json record = list["data"][0];
  ASSERT_TRUE(record.contains("event"));
  EXPECT_EQ(record["event"]["name"], "PAS");
  record["capacity"] = 0;
  record["is_active"] = false;
  record["description"] = "Gedung B";
  record["id"] = id + 50;
  record["selected"] = true;
  res = c.Put("/api/admin/master/rooms/" + std::to_string(id), record);
  EXPECT_EQ(res.Json(), Envelope("success", "Room updated successfully"));
  // On update, capacity 0 stays 0 with no default, and the flag and description are written as
  // sent.
  EXPECT_EQ(
      One("SELECT capacity || '|' || is_active || '|' || description FROM rooms WHERE id = " + std::to_string(id)),
      "0|false|Gedung B");

  // A non-numeric capacity makes the update fail with 500. The next check shows the row keeps
  // capacity 0, so nothing was partly written.
  res = c.Put("/api/admin/master/rooms/" + std::to_string(id), {{"capacity", "banyak"}});
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.Json()["status"], "error");
  EXPECT_EQ(One("SELECT capacity FROM rooms WHERE id = " + std::to_string(id)), "0");
  EXPECT_EQ(c.Put("/api/admin/master/rooms/abc", {{"name", "X"}}).status, 200);
  // A JSON array in place of an object is refused with 400.
  EXPECT_EQ(c.Put("/api/admin/master/rooms/" + std::to_string(id), json::array()).status, 400);
}

// All rooms of a bulk request go in together: one bad row leaves none written. An empty list or a
// missing "rooms" key is an error.
TEST_F(SeatingRoomsTest, BulkCreateIsOneInsert) {
  const auto event = Event("PAS", "PAS");
  auto c = Admin();
  auto res = c.Post("/api/admin/master/rooms/bulk",
                    {{"rooms",
                      {{{"event_id", event}, {"name", "Ruang 01"}, {"code", "R-01"}, {"capacity", 20}},
                       {{"event_id", event}, {"name", "Ruang 02"}, {"code", "R-02"}, {"display_columns", 6}}}}});
  ASSERT_EQ(res.status, 201) << res.body;
  EXPECT_EQ(res.Json(), Envelope("success", "Rooms created successfully"));
  // R-01 sends capacity 20 and gets the default 5 columns; R-02 sends 6 columns and gets the
  // default capacity 30.
  EXPECT_EQ(RoomsOf(event),
            (std::map<std::string, std::string>{{"R-01", "Ruang 01|20|5||"}, {"R-02", "Ruang 02|30|6||"}}));
  // is_active was sent for neither room, and both are stored active.
  EXPECT_EQ(Count("SELECT count(*) FROM rooms WHERE is_active"), 2);

  // An empty list and a body without "rooms" both answer 500.
  for (const json& empty : {json{{"rooms", json::array()}}, json::object()}) {
    res = c.Post("/api/admin/master/rooms/bulk", empty);
    EXPECT_EQ(res.status, 500) << empty.dump();
    EXPECT_EQ(res.Json()["status"], "error");
  }
  // A bad row refuses the whole list.
  res = c.Post("/api/admin/master/rooms/bulk",
               {{"rooms", {{{"event_id", event}, {"name", "Ok"}}, {{"event_id", 999999}, {"name", "Tanpa Acara"}}}}});
  EXPECT_EQ(res.status, 500);
  // Still only the two earlier rooms: the valid "Ok" row was not kept because its partner names
  // event 999999.
  EXPECT_EQ(Count("SELECT count(*) FROM rooms"), 2);
}

// A room that has exam allocations cannot be deleted, singly or in bulk. Bulk deletion removes the
// rest and reports how many it skipped.
TEST_F(SeatingRoomsTest, DeletionsSkipRoomsWithAllocations) {
  const auto event = Event("PAS", "PAS");
  const auto slot = Slot(event, "Sesi 1", "07:30:00");
  const auto used = Room(event, "Pakai", 30);
  const auto free = Room(event, "Bebas", 30);
  const auto s = Student("S1", "Ani", Level("X"), 0);
  // One allocation ties student s to the used room in this slot; that row alone is what blocks
  // deletion.
  Exec(
      "INSERT INTO exam_allocations (event_id, student_id, room_id, session_id, seat_number, exam_number, "
      "created_at, updated_at) VALUES (" +
      std::to_string(event) + ", " + std::to_string(s) + ", " + std::to_string(used) + ", " + std::to_string(slot) +
      ", 1, 'PAS-S1', now(), now())");
  auto c = Admin();
  auto res = c.Delete("/api/admin/master/rooms/" + std::to_string(used));
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(
      res.Json(),
      Envelope("error", "Ruangan tidak dapat dihapus karena masih terdapat siswa yang dialokasikan ke ruangan ini"));

  // One blocked and one free room: 200, deleted_count 1, and the message gives both the deleted
  // and the skipped count.
  res = c.Post("/api/admin/master/rooms/bulk-delete", {{"ids", {used, free}}});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(
      res.Json(),
      (json{{"status", "success"},
            {"message", "1 ruangan berhasil dihapus, tetapi 1 ruangan dilewati karena masih memiliki alokasi siswa"},
            {"data", {{"deleted_count", 1}}}}));
  // When every chosen room is blocked, the answer is 400 with status "fail", not "error".
  res = c.Post("/api/admin/master/rooms/bulk-delete", {{"ids", {used}}});
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Json(),
            Envelope("fail", "Semua ruangan yang dipilih tidak dapat dihapus karena masih memiliki alokasi siswa"));
  // An empty id list succeeds with deleted_count 0 and a message that differs in wording from the
  // mixed case.
  res = c.Post("/api/admin/master/rooms/bulk-delete", {{"ids", json::array()}});
  EXPECT_EQ(res.Json(),
            (json{{"status", "success"}, {"message", "0 Ruangan berhasil dihapus"}, {"data", {{"deleted_count", 0}}}}));
  // Only the used room is left: the free one went in the first bulk call.
  EXPECT_EQ(Count("SELECT count(*) FROM rooms"), 1);

  // The reset frees the room.
  Admin().Delete("/api/admin/master/room-allocation/event/" + std::to_string(event));
  // After the event's allocations are reset through the room-allocation endpoint, the same single
  // delete succeeds.
  EXPECT_EQ(c.Delete("/api/admin/master/rooms/" + std::to_string(used)).Json(),
            Envelope("success", "Room deleted successfully"));
}

// Checks the exported workbook cell by cell: two sheets, a title block, a header in row 5, rooms
// from row 6 sorted by name, styling, column widths and a frozen header. Rooms of other events are
// left out.
TEST_F(SeatingRoomsTest, ExportLooksAsDocumented) {
  const auto event = Event("PAS", "PAS");
  // Arguments run event, name, capacity, active flag, code, columns: the checks below read Aula's
  // 40 and 8 from columns D and E.
  Room(event, "Lab B", 36, true, "LAB-B", 6);
  Room(event, "Aula", 40, false, "AULA", 8);
  Exec("UPDATE rooms SET ip_range = '10.0.0.1-10.0.0.40', description = 'Gedung A' WHERE code = 'AULA'");
  Room(event, "Lab C", 20, true, "LAB-C", 5);
  // A room with event 0 belongs to no event and must not appear in this event's export.
  Room(0, "Tanpa Acara", 10, true, "TA");

  auto res = Admin().Get("/api/admin/master/rooms/export?event_id=" + std::to_string(event));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers["content-type"], "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  // The file name carries the event id, given both as a quoted filename and in the UTF-8 filename*
  // form.
  EXPECT_EQ(res.headers["content-disposition"], "attachment; filename=\"Template_Ruang_Ujian_" + std::to_string(event) +
                                                    ".xlsx\"; filename*=UTF-8''Template_Ruang_Ujian_" +
                                                    std::to_string(event) + ".xlsx");
  const json d = Describe(res.body);
  EXPECT_EQ(d["sheets"], (json{"Data Ruangan", "Panduan & Referensi"}));
  EXPECT_EQ(d["active"], "Data Ruangan");
  // The title rows are plain cells; nothing is merged.
  EXPECT_EQ(d["merged"], 0);
  const json& s = d["Data Ruangan"];
  const json& cells = s["cells"];
  EXPECT_EQ(cells["A1"], "DATA RUANG & DAYA TAMPUNG UJIAN CBT");
  EXPECT_EQ(cells["A2"], "ZV-Quvela Enterprise Assessment Engine \xE2\x80\xA2 Ekspor Konfigurasi Ruangan Ujian");
  const std::string a3 = cells["A3"];
  EXPECT_EQ(a3.rfind("Diekspor pada: ", 0), 0u) << a3;
  // The total is 3 rooms with 36 + 40 + 20 = 96 seats. Inactive Aula is counted, and the
  // event-less TA room is not.
  EXPECT_NE(a3.find(" WIB | Total: 3 Ruangan (Total Kapasitas: 96 Peserta)"), std::string::npos) << a3;
  const std::vector<std::string> header = {"No",           "Nama Ruang",     "Kode Ruang",         "Kapasitas (Kursi)",
                                           "Layout Kolom", "Range IP Klien", "Keterangan / Lokasi"};
  const std::string cols = "ABCDEFG";
  // Header labels fill A5 to G5 in this order; data starts at row 6.
  for (std::size_t i = 0; i < header.size(); ++i) EXPECT_EQ(cells[std::string(1, cols[i]) + "5"], header[i]);
  // By name: Aula, Lab B, Lab C.
  EXPECT_EQ(cells["A6"], 1);
  EXPECT_EQ(cells["B6"], "Aula");
  EXPECT_EQ(cells["C6"], "AULA");
  EXPECT_EQ(cells["D6"], 40);
  EXPECT_EQ(cells["E6"], 8);
  EXPECT_EQ(cells["F6"], "10.0.0.1-10.0.0.40");
  EXPECT_EQ(cells["G6"], "Gedung A");
  // Lab C, the third by name, sits in row 8 numbered 3, and an empty B9 shows that no rows follow.
  EXPECT_EQ(cells["A8"], 3);
  EXPECT_EQ(cells["B8"], "Lab C");
  EXPECT_FALSE(cells.contains("B9"));

  // Each style is the dictionary kDescribe builds; colours are the last six hex digits of the
  // stored ARGB value.
  const json& st = s["styles"];
  EXPECT_EQ(st["A1"]["bold"], true);
  EXPECT_EQ(st["A1"]["size"], 14);
  EXPECT_EQ(st["A1"]["color"], "0F172A");
  EXPECT_EQ(st["A2"]["color"], "475569");
  EXPECT_EQ(st["A2"]["size"], 9.5);
  EXPECT_EQ(st["B5"], (json{{"bold", true},
                            {"size", 10},
                            {"color", "FFFFFF"},
                            {"fill", "1E293B"},
                            {"h", "center"},
                            {"v", "center"},
                            {"wrap", true},
                            {"border", {"thin", "thin", "thin", "thin"}},
                            {"border_color", "CBD5E1"}}));
  // Name text is left-aligned and codes are centred. Body borders use the lighter E2E8F0, where
  // the header uses CBD5E1.
  EXPECT_EQ(st["B6"]["h"], "left");
  EXPECT_EQ(st["B6"]["fill"], nullptr);
  EXPECT_EQ(st["C6"]["h"], "center");
  EXPECT_EQ(st["C6"]["border_color"], "E2E8F0");
  EXPECT_EQ(st["B7"]["fill"], "F8FAFC");  // banded
  EXPECT_EQ(st["D7"]["fill"], "F8FAFC");
  EXPECT_EQ(st["B8"]["fill"], nullptr);
  // Widths as Excel shows them, after kDescribe removes the padding.
  EXPECT_EQ(s["widths"], (json{{"A", 6}, {"B", 26}, {"C", 16}, {"D", 18}, {"E", 16}, {"F", 28}, {"G", 35}}));
  EXPECT_EQ(s["heights"]["5"], 26);
  EXPECT_EQ(s["heights"]["6"], 20);
  // Freezing at A6 keeps rows 1 to 5 (the title block and the header) in view while scrolling,
  // which openpyxl reports as the bottomLeft pane.
  EXPECT_EQ(s["freeze"], "A6");
  EXPECT_EQ(s["pane"], "bottomLeft");

  // The guide sheet has its column heads in row 3 and one row per field in rows 4 to 9, with
  // column B saying whether the field must be filled.
  const json& g = d["Panduan & Referensi"];
  EXPECT_EQ(g["cells"]["A1"], "PANDUAN PENGISIAN DATA RUANGAN UJIAN");
  EXPECT_EQ(g["cells"]["C3"], "Keterangan & Format Nilai");
  std::vector<std::string> guide;
  // Joins each guide row as "field/required" for one comparison in row order.
  for (int r = 4; r <= 9; ++r)
    guide.push_back(g["cells"]["A" + std::to_string(r)].get<std::string>() + "/" +
                    g["cells"]["B" + std::to_string(r)].get<std::string>());
  EXPECT_EQ(guide, (std::vector<std::string>{"Nama Ruang/Ya", "Kode Ruang/Ya", "Kapasitas/Ya", "Layout Kolom/Opsional",
                                             "Range IP Klien/Opsional", "Keterangan / Lokasi/Opsional"}));
  EXPECT_EQ(g["widths"], (json{{"A", 22}, {"B", 12}, {"C", 80}}));
  EXPECT_EQ(g["heights"]["4"], 22);
  EXPECT_EQ(g["styles"]["B4"]["h"], "center");
}

// An event without rooms still exports one sample row, which the title's totals do not count.
// Without a usable event_id, the export lists rooms regardless of event, and the file number is 0.
TEST_F(SeatingRoomsTest, ExportOfNoRoomsHasTheSampleRow) {
  const auto empty = Event("Kosong", "K");
  Room(0, "Tanpa Acara", 10, true, "TA");
  auto res = Admin().Get("/api/admin/master/rooms/export?event_id=" + std::to_string(empty));
  ASSERT_EQ(res.status, 200);
  json s = Describe(res.body)["Data Ruangan"];
  // The totals stay at 0 even though a sample row is printed below.
  EXPECT_NE(s["cells"]["A3"].get<std::string>().find("Total: 0 Ruangan (Total Kapasitas: 0 Peserta)"),
            std::string::npos);
  EXPECT_EQ(s["cells"]["A6"], 1);
  EXPECT_EQ(s["cells"]["B6"], "Lab Komputer 1");
  EXPECT_EQ(s["cells"]["C6"], "LAB-01");
  EXPECT_EQ(s["cells"]["D6"], 36);
  EXPECT_EQ(s["cells"]["E6"], 6);
  EXPECT_EQ(s["cells"]["F6"], "192.168.1.10-192.168.1.50");
  EXPECT_EQ(s["cells"]["G6"], "Gedung A Lantai 2");
  // The sample row is styled like a first data row: no band fill and height 20.
  EXPECT_EQ(s["styles"]["B6"]["fill"], nullptr);
  EXPECT_EQ(s["heights"]["6"], 20);

  // No event (or not a number): every room, file number 0.
  for (const char* q : {"", "?event_id=abc", "?event_id=0"}) {
    // For an empty, non-numeric or zero event_id, B6 holds the event-less room rather than the
    // sample, so that room is listed.
    res = Admin().Get(std::string("/api/admin/master/rooms/export") + q);
    EXPECT_EQ(res.headers["content-disposition"],
              "attachment; filename=\"Template_Ruang_Ujian_0.xlsx\"; filename*=UTF-8''Template_Ruang_Ujian_0.xlsx")
        << q;
    EXPECT_EQ(Describe(res.body)["Data Ruangan"]["cells"]["B6"], "Tanpa Acara") << q;
  }
}

// A workbook exported from an event and imported back matches rooms by code: in the same event it
// updates them, and into another event it creates copies with the same values.
TEST_F(SeatingRoomsTest, ExportThenImportUpdatesInPlaceOrCopies) {
  const auto event = Event("PAS", "PAS");
  const auto other = Event("PTS", "PTS");
  Room(event, "Lab B", 36, true, "LAB-B", 6);
  Room(event, "Aula", 40, true, "AULA", 8);
  Exec("UPDATE rooms SET ip_range = '10.0.0.1-10.0.0.40', description = 'Gedung A' WHERE code = 'AULA'");
  const auto before = RoomsOf(event);
  const std::string bytes = Admin().Get("/api/admin/master/rooms/export?event_id=" + std::to_string(event)).body;

  // Importing into the source event updates both rooms, creates none and leaves every stored value
  // unchanged.
  auto res = Import(std::to_string(event), bytes);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.Json(),
            (json{{"status", "success"},
                  {"message", "Data ruangan berhasil diimpor"},
                  {"data", {{"created", 0}, {"updated", 2}, {"refused", 0}, {"refused_rows", json::array()}}}}));
  EXPECT_EQ(RoomsOf(event), before);
  EXPECT_EQ(Count("SELECT count(*) FROM rooms"), 2);

  // The other event has no rooms with these codes, so both are created there.
  res = Import(std::to_string(other), bytes);
  EXPECT_EQ(res.Json()["data"]["created"], 2);
  EXPECT_EQ(RoomsOf(other), before);
  // Four active rooms: the two originals and their two copies.
  EXPECT_EQ(Count("SELECT count(*) FROM rooms WHERE is_active"), 4);

  // The sample row of an empty export is data like any other.
  const auto third = Event("Baru", "B");
  const std::string sample = Admin().Get("/api/admin/master/rooms/export?event_id=" + std::to_string(third)).body;
  // Importing the empty event's export creates LAB-01 from the sample row with every value it
  // shows.
  Import(std::to_string(third), sample);
  EXPECT_EQ(RoomsOf(third), (std::map<std::string, std::string>{
                                {"LAB-01", "Lab Komputer 1|36|6|192.168.1.10-192.168.1.50|Gedung A Lantai 2"}}));
}

// The importer finds a header row anywhere near the top and maps columns by their labels.
// Unreadable numbers fall back to defaults. Rows without a code are refused and reported with
// their worksheet row number.
TEST_F(SeatingRoomsTest, ImportReadsHeadersAndReportsRefusedRows) {
  const auto event = Event("PAS", "PAS");
  const std::string e = std::to_string(event);
  Room(event, "Lama", 10, true, "R-2");

  // Header in row 3 with its own column order; "Deskripsi" and "Range IP Klien".
  auto res =
      Import(e, seatingtest::Workbook(json::array({
                    json::array({"Daftar ruang"}),
                    json::array(),
                    json::array({"Kode Ruang", "Deskripsi", "Nama Ruang", "Range IP Klien", "Kapasitas", "Layout"}),
                    json::array({"R-1", "Lantai 1", "Ruang Satu", "10.0.0.0/24", "0", "-2"}),
                    json::array({"R-2", nullptr, "Ruang Dua", nullptr, "abc", "7"}),
                    json::array({nullptr, "Tanpa kode", "Ruang Tiga", nullptr, "20", "5"}),
                    json::array({"R-4", "Tanpa nama", nullptr, nullptr, "20", "5"}),
                    json::array({"", nullptr, "Ruang Lima", nullptr, -5, nullptr}),
                    json::array({"R-1", nullptr, "Ruang Satu Baru", nullptr, 25, nullptr}),
                })));
  ASSERT_EQ(res.status, 200) << res.body;
  // R-1 is created from row 4. The updates are the existing R-2 and R-1 again from row 9. Rows are
  // counted from 1 including the title, so the code-less rows are 6 and 8, and an empty string
  // counts as no code.
  EXPECT_EQ(res.Json()["data"], (json{{"created", 1},
                                      {"updated", 2},
                                      {"refused", 2},
                                      {"refused_rows",
                                       {{{"row", 6}, {"code", ""}, {"reason", "Kode Ruang wajib diisi"}},
                                        {{"row", 8}, {"code", ""}, {"reason", "Kode Ruang wajib diisi"}}}}}));
  // R-2's capacity "abc" becomes the default 30. R-1 takes row 9 whole: it gets 5 columns by
  // default instead of keeping the earlier -2, and a blank ip and description. R-4, which has no
  // name, appears in neither the rooms nor the refused list.
  EXPECT_EQ(RoomsOf(event),
            (std::map<std::string, std::string>{{"R-1", "Ruang Satu Baru|25|5||"}, {"R-2", "Ruang Dua|30|7||"}}));

  // No header row: the first row is skipped, A to F are name, code, capacity, columns, IP, description.
  res = Import(
      e, seatingtest::Workbook(json::array(
             {json::array({"apa saja", "x"}), json::array({"Ruang Tujuh", "R-7", "12", "4", "10.1.1.1", "Barat"})})));
  // With no recognised header, the first row is dropped and columns are read by position.
  EXPECT_EQ(res.Json()["data"]["created"], 1);
  EXPECT_EQ(RoomsOf(event)["R-7"], "Ruang Tujuh|12|4|10.1.1.1|Barat");

  // Nothing written: the import is refused as a whole.
  res = Import(e, seatingtest::Workbook(
                      json::array({json::array({"Nama Ruang", "Kode Ruang"}), json::array({"Tanpa Kode", nullptr})})));
  // When no row can be written, the whole import is an error with 500 rather than a success
  // reporting refusals.
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.Json(), Envelope("error", "Gagal mengimpor data ruangan: tidak ada data ruangan valid untuk diimpor"));
  // A header with no data rows gets its own message, separate from the one for unreadable bytes.
  res = Import(e, seatingtest::Workbook(json::array({json::array({"Nama Ruang", "Kode Ruang"})})));
  EXPECT_EQ(res.Json(), Envelope("error", "Gagal mengimpor data ruangan: file excel kosong atau tidak memiliki data"));
  res = Import(e, "bukan excel");
  EXPECT_EQ(res.Json(), Envelope("error", "Gagal mengimpor data ruangan: gagal membaca file excel"));

  // The form itself.
  for (const char* bad : {"", "0", "abc", "-1"}) {
    // Each bad event_id is refused with 400 before the file "x" is read, so the answer names the
    // id, not the file.
    res = Import(bad, "x");
    EXPECT_EQ(res.status, 400) << bad;
    EXPECT_EQ(res.Json(), Envelope("error", "Event ID wajib diisi dan harus valid")) << bad;
  }
  // A form without a file part is refused with 400.
  res = Admin().PostMultipart("/api/admin/master/rooms/import", {{"event_id", e, "", ""}});
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.Json(), Envelope("error", "File Excel tidak ditemukan pada request"));
  // Three rooms remain (R-1, R-2 and R-7): none of the refused imports added anything.
  EXPECT_EQ(Count("SELECT count(*) FROM rooms"), 3);
}

// Four identical imports of 40 rooms run at once into one event. All must succeed and leave
// exactly 40 rooms with distinct codes, so no two imports may both create the same code.
TEST_F(SeatingRoomsTest, ImportsIntoOneEventTakeTurns) {
  const auto event = Event("PAS", "PAS");
  json rows = json::array({json::array({"Nama Ruang", "Kode Ruang", "Kapasitas"})});
  for (int i = 1; i <= 40; ++i)
    rows.push_back(json::array({"Ruang " + std::to_string(i), "R-" + std::to_string(i), 30}));
  const std::string bytes = seatingtest::Workbook(rows);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, indexed by t, so the results need no lock; join comes
  // before they are read.
  std::vector<long> statuses(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] { statuses[t] = Import(std::to_string(event), bytes).status; });
  }
  for (auto& th : threads) th.join();
  for (long s : statuses) EXPECT_EQ(s, 200);
  EXPECT_EQ(Count("SELECT count(*) FROM rooms"), 40);
  EXPECT_EQ(Count("SELECT count(DISTINCT code) FROM rooms"), 40);
}

}  // namespace
