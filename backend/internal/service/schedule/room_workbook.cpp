// The room workbook: the "Data Ruangan" export with its guide sheet, and the
// import that creates or updates an event's rooms by code.

#include <charconv>
#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/repository/room/room_repository.h"
#include "internal/service/errors.h"
#include "internal/service/importing/import_budget.h"
#include "internal/service/schedule/room_service.h"
#include "internal/utils/response/response.h"
#include "internal/utils/text/text.h"
#include "internal/utils/xlsx/reader.h"
#include "internal/utils/xlsx/workbook.h"

namespace schedule {

namespace repo = repository::room;

namespace {

using text::Trim;

// Header cells compare trimmed and in lower case.
std::string Lower(const std::string& s) { return text::FoldCase(s); }

// A substring test: "kode ruang (wajib)" still matches "kode ruang".
bool Has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// A whole decimal number (an optional sign); `fallback` when the cell is
// empty, unreadable or below 1.
std::int64_t PositiveOr(const std::string& cell, std::int64_t fallback) {
  std::string_view s = cell;
  // from_chars does not accept a leading plus, so it is stripped first: "+12" reads as 12.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole cell must be the number: "12 kursi" and "36.5" stop early and fall back, as do "0"
  // and "-3".
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || v < 1) return fallback;
  return v;
}

// Column positions of the six roles.
struct Layout {
  // Positions used when no header row is found: the six roles in order from the first column.
  std::size_t name = 0, code = 1, capacity = 2, columns = 3, ip = 4, description = 5;
};

// Gives each header cell to the first role it names; a later cell wins a role.
void ReadHeader(const xlsx::Row& header, Layout& at) {
  for (std::size_t c = 0; c < header.size(); ++c) {
    const std::string h = Lower(Trim(header[c]));
    // Branch order settles overlaps: "deskripsi" contains "ip", so it is tested before "ip";
    // "range ip klien" reaches the ip branch only because it names no earlier role. A cell naming
    // no role changes nothing.
    if (Has(h, "nama ruang")) {
      at.name = c;
    } else if (Has(h, "kode ruang")) {
      at.code = c;
    } else if (Has(h, "kapasitas")) {
      at.capacity = c;
    } else if (Has(h, "kolom") || Has(h, "layout")) {
      at.columns = c;
    } else if (Has(h, "deskripsi")) {
      at.description = c;
    } else if (Has(h, "ip")) {
      at.ip = c;
    } else if (Has(h, "keterangan") || Has(h, "lokasi")) {
      // "Deskripsi" and "Keterangan / Lokasi" both feed description; the rightmost such cell wins.
      at.description = c;
    }
  }
}

// One data row as read; 30 seats and 5 columns stand wherever the cell is empty or unreadable.
struct Line {
  std::size_t row = 0;  // spreadsheet row number
  std::string name, code, ip, description;
  std::int64_t capacity = 30, columns = 5;
};

// The reason shown for a refused row: the error's text passed through the response layer's
// humanizing.
std::string Why(const std::exception& e) { return response::HumanizeErrorMessage(response::ErrorText(e)); }

}  // namespace

nlohmann::ordered_json RoomImportResult::ToJSON() const {
  nlohmann::ordered_json j;
  j["created"] = created;
  j["updated"] = updated;
  j["refused"] = refused.size();
  // refused_rows is always an array, empty when nothing was refused, in the order rows were
  // refused.
  auto& list = j["refused_rows"] = nlohmann::ordered_json::array();
  for (const auto& r : refused) {
    nlohmann::ordered_json item;
    item["row"] = r.row;
    item["code"] = r.code;
    item["reason"] = r.reason;
    list.push_back(std::move(item));
  }
  return j;
}

std::string RoomService::ExportExcel(std::uint64_t event_id) {
  std::vector<model::Room> rooms;
  try {
    rooms = db_->Run([&](pqxx::nontransaction& n) { return repo::ListRoomsByName(n, event_id); });
  } catch (const std::exception&) {
    rooms.clear();  // the workbook still comes, with its sample row
  }
  // Total for the title note: rooms of 36 and 30 seats give "Total Kapasitas: 66 Peserta".
  std::int64_t seats = 0;
  for (const auto& r : rooms) seats += r.capacity;

  xlsx::Builder b(xlsx::Kind::kExport, "Data Ruangan");
  b.TitleBlock("DATA RUANG & DAYA TAMPUNG UJIAN CBT", "Ekspor Konfigurasi Ruangan Ujian",
               xlsx::ExportNote(clock_(), std::to_string(rooms.size()) +
                                              " Ruangan (Total Kapasitas: " + std::to_string(seats) + " Peserta)"));
  b.Header({{"No", 6, xlsx::Align::kCenter},
            {"Nama Ruang", 26, xlsx::Align::kLeft},
            {"Kode Ruang", 16, xlsx::Align::kCenter},
            {"Kapasitas (Kursi)", 18, xlsx::Align::kCenter},
            {"Layout Kolom", 16, xlsx::Align::kCenter},
            {"Range IP Klien", 28, xlsx::Align::kCenter},
            {"Keterangan / Lokasi", 35, xlsx::Align::kLeft}});
  for (const auto& r : rooms) {
    b.ExportRow({r.name, r.code, xlsx::Cell::Number(static_cast<double>(r.capacity)),
                 xlsx::Cell::Number(static_cast<double>(r.display_columns)), r.ip_range, r.description});
  }
  // SampleRow is given all seven cells, No included, while ExportRow gets six; the sample appears
  // only when no room was listed.
  if (rooms.empty()) {
    b.SampleRow({xlsx::Cell::Number(1), "Lab Komputer 1", "LAB-01", xlsx::Cell::Number(36), xlsx::Cell::Number(6),
                 "192.168.1.10-192.168.1.50", "Gedung A Lantai 2"});
  }
  b.FreezeTitleAndHeader();
  b.AddGuide(
      {"PANDUAN PENGISIAN DATA RUANGAN UJIAN",
       "Keterangan & Format Nilai",
       {
           {"Nama Ruang", "Ya", "Nama ruang ujian yang mudah dikenali. Contoh: Lab Komputer 1, Ruang 07."},
           {"Kode Ruang", "Ya", "Kode unik ruang dalam huruf kapital tanpa spasi. Contoh: LAB-01, R-07."},
           {"Kapasitas", "Ya", "Jumlah kursi atau komputer peserta, berupa angka bulat. Contoh: 36."},
           {"Layout Kolom", "Opsional", "Jumlah kolom denah tempat duduk pada aplikasi, biasanya 5 atau 6 (bawaan 5)."},
           {"Range IP Klien", "Opsional",
            "Rentang alamat IP komputer klien yang diizinkan. Contoh: 192.168.1.10-192.168.1.50."},
           {"Keterangan / Lokasi", "Opsional", "Catatan lokasi gedung atau nama pengawas ruang."},
       },
       22,
       12,
       80,
       ""});
  return b.Finish();
}

RoomImportResult RoomService::ImportExcel(std::uint64_t event_id, std::string_view bytes) {
  // A workbook import counts in the server's import budget like any other.
  const importing::ImportBudget::Ticket ticket =
      importing::ImportBudget::Server().Take(importing::ImportCost(bytes.size()));
  // The reader lives in an inner block, so it is released before the rows are processed.
  xlsx::Rows rows;
  {
    std::optional<xlsx::Reader> book;
    try {
      book.emplace(xlsx::Reader::Open(bytes));
    } catch (const std::exception&) {
      throw service::BadRequest(xlsx::kReadFailed);
    }
    try {
      // A workbook with no sheets counts as a read failure; only the first sheet is ever read.
      if (book->SheetCount() == 0) throw xlsx::ReadError(xlsx::kReadFailed);
      rows = book->ReadSheet(0);
    } catch (const xlsx::ReadError& e) {
      // Only the too-large error keeps its own text; every other read error becomes "gagal membaca
      // baris excel".
      throw service::BadRequest(std::string(e.what()) == xlsx::kTooLarge ? xlsx::kTooLarge
                                                                         : "gagal membaca baris excel");
    } catch (const std::exception&) {
      throw service::BadRequest("gagal membaca baris excel");
    }
  }
  // At least two rows are needed: a header and one data row.
  if (rows.size() < 2) throw service::BadRequest("file excel kosong atau tidak memiliki data");

  Layout at;
  std::size_t first_data = 1;
  // The header is the first row with a cell containing "kode ruang" or "nama ruang", and data
  // starts below it. With no such row the default layout applies and first_data stays 1, so the
  // first row is still skipped.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    bool header = false;
    for (const auto& cell : rows[r]) {
      const std::string h = Lower(Trim(cell));
      if (Has(h, "kode ruang") || Has(h, "nama ruang")) header = true;
    }
    if (!header) continue;
    ReadHeader(rows[r], at);
    first_data = r + 1;
    break;
  }

  std::vector<Line> lines;
  for (std::size_t r = first_data; r < rows.size(); ++r) {
    const auto& row = rows[r];
    Line l;
    // Stored 1-based: rows[2] is spreadsheet row 3, the number refusals report.
    l.row = r + 1;
    l.name = Trim(xlsx::CellAt(row, at.name));
    // Rows without a name are dropped without a refusal, so blank lines leave no trace.
    if (l.name.empty()) continue;
    l.code = Trim(xlsx::CellAt(row, at.code));
    l.capacity = PositiveOr(Trim(xlsx::CellAt(row, at.capacity)), 30);
    l.columns = PositiveOr(Trim(xlsx::CellAt(row, at.columns)), 5);
    l.ip = Trim(xlsx::CellAt(row, at.ip));
    l.description = Trim(xlsx::CellAt(row, at.description));
    lines.push_back(std::move(l));
  }
  // Thrown before any lock is taken or anything is written.
  if (lines.empty()) throw service::BadRequest("tidak ada data ruangan valid untuk diimpor");

  RoomImportResult result;
  db_->Run([&](pqxx::nontransaction& n) {
    // One import per event at a time: a room looked up and then inserted
    // cannot be inserted twice by a second import.
    repo::LockRoomImport(n, event_id);
    // Releases the lock when the lambda leaves, normally or by exception; its destructor never
    // lets an error escape.
    struct Unlock {
      pqxx::nontransaction& n;
      std::uint64_t event_id;
      ~Unlock() {
        try {
          repo::UnlockRoomImport(n, event_id);
        } catch (...) {
          // A broken connection is dropped by the pool, which ends the lock.
        }
      }
    } unlock{n, event_id};

    // Each row is written on its own: a failed row leaves the others written.
    for (const auto& l : lines) {
      // A row with a name but no code is refused rather than dropped, since matching needs a code.
      if (l.code.empty()) {
        result.refused.push_back({l.row, l.code, "Kode Ruang wajib diisi"});
        continue;
      }
      try {
        if (auto existing = repo::FindRoomByCode(n, event_id, l.code)) {
          // All five fields are overwritten, so empty IP or description cells clear the stored
          // values; is_active is left untouched.
          repo::UpdateRoom(n, existing->id,
                           {{"name", model::Value(l.name)},
                            {"capacity", model::Value(l.capacity)},
                            {"display_columns", model::Value(l.columns)},
                            {"ip_range", model::Value(l.ip)},
                            {"description", model::Value(l.description)}},
                           clock_);
          ++result.updated;
        } else {
          model::Room room;
          room.event_id = event_id;
          room.name = l.name;
          room.code = l.code;
          room.capacity = l.capacity;
          room.display_columns = l.columns;
          room.ip_range = l.ip;
          room.description = l.description;
          room.is_active = true;
          repo::InsertRoom(n, room, clock_);
          ++result.created;
        }
      } catch (const std::exception& e) {
        // Any error in one row becomes its refusal with a readable reason, and the loop goes on to
        // the next row.
        result.refused.push_back({l.row, l.code, Why(e)});
      }
    }
  });
  // When every row was refused the call throws instead of returning zero counts.
  if (result.created + result.updated == 0) throw service::BadRequest("tidak ada data ruangan valid untuk diimpor");
  return result;
}

}  // namespace schedule
