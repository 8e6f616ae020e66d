// The student template, export and import.

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <pqxx/pqxx>
#include <set>

#include "internal/database/database.h"
#include "internal/model/religion.h"
#include "internal/repository/student/student_repository.h"
#include "internal/service/errors.h"
#include "internal/service/importing/import_budget.h"
#include "internal/service/student/list_index.h"
#include "internal/service/student/normalize.h"
#include "internal/service/student/password_rule.h"
#include "internal/service/student/student_service.h"
#include "internal/utils/response/response.h"
#include "internal/utils/text/text.h"
#include "internal/utils/xlsx/reader.h"
#include "internal/utils/xlsx/workbook.h"

namespace student {

namespace {

using text::AsciiLower;
using text::TrimAscii;

// Empty prefixes never match, so CutPrefix leaves a label alone when a level or program code is
// empty. Only the first prefix.size() bytes of text are lowered and compared.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return !prefix.empty() && text.size() >= prefix.size() &&
         AsciiLower(text.substr(0, prefix.size())) == AsciiLower(prefix);
}

// Matches a word anywhere inside s, not only whole words, so "Level/Kelas" matches "kelas". The
// order of the checks in ImportExcel decides which field a heading that contains several words
// gets.
bool Contains(const std::string& s, std::initializer_list<const char*> words) {
  return std::any_of(words.begin(), words.end(), [&](const char* w) { return s.find(w) != std::string::npos; });
}

// A header cell as the import compares it: trimmed, lower case, without "*".
std::string HeaderForm(const std::string& cell) {
  // For example " Username* " becomes "username", so the template's and the export's starred
  // headings compare equal to the plain words.
  std::string s = AsciiLower(TrimAscii(cell));
  s.erase(std::remove(s.begin(), s.end(), '*'), s.end());
  return s;
}

// The cause of a failed database step, as staff read it.
std::string Cause(const std::exception& e) { return response::HumanizeErrorMessage(response::ErrorText(e)); }

// The id that find() gives; else, when may_create, the one create() makes in
// a savepoint of tx, so that a failed insert refuses only its row. An insert
// that meets a unique key another import just took finds that row instead.
template <class T, class Find, class Create>
std::optional<T> FindOrCreate(pqxx::work& tx, bool may_create, Find&& find, Create&& create) {
  // find runs on the outer transaction first. Only a miss that may create goes on to insert. The
  // insert runs in a named subtransaction, so an error rolls back only that savepoint and leaves
  // tx usable for the next rows.
  if (auto found = find(tx)) return found;
  if (!may_create) return std::nullopt;
  try {
    pqxx::subtransaction sub(tx, "import_find_or_create");
    T made = create(sub);
    sub.commit();
    return made;
  } catch (const pqxx::unique_violation&) {
    // After a unique violation the savepoint is gone, and the row that holds the key is searched
    // for again. If it is still not found, the error is thrown again, and the caller refuses the
    // row.
    if (auto found = find(tx)) return found;
    throw;
  }
}

// Cuts prefix (ignoring case) from the front of label, then leading blanks,
// "-" and "_"; keeps label when nothing would be left.
std::string CutPrefix(const std::string& label, const std::string& prefix) {
  // Worked case: label "XII IPA 1" with prefix "XII" leaves " IPA 1", and the leading blank is cut
  // to give "IPA 1". Label "XII" with prefix "XII" would leave nothing, so "XII" is returned
  // unchanged.
  if (!StartsWithNoCase(label, prefix)) return label;
  std::string rest = label.substr(prefix.size());
  // When rest holds only blanks, '-' and '_', find_first_not_of gives npos and erase empties rest.
  // The next check then keeps the whole label.
  rest.erase(0, rest.find_first_not_of(" \t-_"));
  if (rest.find_first_not_of(" \t-_") == std::string::npos) return label;
  return rest;
}

// Indexes into the cols array of ImportExcel; kFieldCount sizes that array. The login-code column
// is kept apart in code_col, so it has no entry here.
enum Field { kName, kPassword, kLevel, kProgram, kClass, kRoom, kSession, kReligion, kFieldCount };

// "Islam, Kristen, Katolik, Hindu, Buddha, Khonghucu".
std::string ReligionList() {
  std::string names;
  // Joins the names in the order model::ReligionNames gives, with ", " between them and none
  // before the first.
  for (const auto& n : model::ReligionNames()) names += (names.empty() ? "" : ", ") + n;
  return names;
}

// The guides' line on the religion column.
std::string ReligionGuide() {
  return "Pilihan: " + ReligionList() +
         ". Ejaan lain seperti Katholik, Kristen Protestan, Protestan, Budha, Konghucu dan Kong Hu Cu juga dibaca.";
}

// Names the religion exactly as written in the cell. The row is still imported; this only fills
// the warning's reason.
std::string UnknownReligionWarning(const std::string& religion) {
  return "Agama \"" + religion + "\" tidak dikenali (pilihan: " + ReligionList() +
         "); siswa tetap diimpor, tetapi tidak ikut ujian khusus agama mana pun sampai agamanya diperbaiki";
}

}  // namespace

// The columns run code, name, password, level, program, group, room, session, religion. This is
// the same order as ImportExcel's default cols {1..8} after code column 0, so a sheet without a
// header row is read like this template.
std::string StudentService::GenerateTemplateExcel() {
  xlsx::Builder b(xlsx::Kind::kTemplate, "Data Siswa");
  b.TitleBlock("TEMPLATE IMPOR DATA PESERTA / SISWA", "Format Baku Impor Siswa", xlsx::kTemplateNote);
  using xlsx::Align;
  b.Header({{"Username*", 18, Align::kCenter},
            {"Nama Lengkap*", 32, Align::kLeft},
            {"Password*", 18, Align::kCenter},
            {"Level*", 14, Align::kCenter},
            {"Program", 18, Align::kCenter},
            {"Group", 14, Align::kCenter},
            {"Ruangan", 16, Align::kCenter},
            {"Sesi", 16, Align::kCenter},
            {"Agama", 16, Align::kCenter}});
  b.SampleRow({"2024001", "Siswa Contoh", "bukapint357", "10", "IPA", "1", "R01", "Sesi 1", "Islam"});
  b.AddGuide(xlsx::Guide{
      "PANDUAN PENGISIAN DATA SISWA",
      "Keterangan",
      {
          {"Username", "Ya", "Harus unik. Digunakan sebagai username login."},
          {"Nama", "Ya", "Nama lengkap siswa."},
          {"Password", "Ya", "Minimal 6 karakter."},
          {"Level", "Ya", "Tingkat/Kelas (contoh: 10, 11, 12 atau X, XI, XII). Sistem akan otomatis merapikan format."},
          {"Program", "Tidak", "Program Studi/Jurusan (contoh: IPA, IPS, Keagamaan). Jika tidak ada, otomatis dibuat."},
          {"Group", "Tidak", "Rombel/Grup Kelas (contoh: 1, 2, A, B). Jika tidak ada di sistem, otomatis dibuat."},
          {"Ruangan", "Tidak",
           "Kode Ruangan Ujian (penempatan bawaan; denah tempat duduk acara ujian menentukan ruang ujian bila siswa "
           "sudah ditempatkan)."},
          {"Sesi", "Tidak", "Nama Sesi Ujian (penempatan bawaan, misal: Sesi 1)."},
          {"Agama", "Tidak", ReligionGuide()},
      },
      20,
      10,
      80,
      ""});
  return b.Finish();
}

// The scope limits the rows read; an empty scope reads every student. The starred headings
// ("Username*", "Level/Kelas*", ...) are what ImportExcel's header search finds, so an exported
// file can be imported again.
std::string StudentService::ExportExcel(const Scope& scope) {
  // The read runs on a nontransaction, because the export only reads.
  const auto students = db_->Run([&](pqxx::nontransaction& n) { return repository::student::FindAll(n, scope); });
  xlsx::Builder b(xlsx::Kind::kExport, "Data Siswa");
  b.TitleBlock("DATA PESERTA & SISWA CBT", "Ekspor Data Siswa & Akun Login",
               xlsx::ExportNote(clock_(), std::to_string(students.size()) + " Siswa Terdaftar"));
  using xlsx::Align;
  b.Header({{"No", 6, Align::kCenter},
            {"Username*", 18, Align::kCenter},
            {"Nama Lengkap*", 32, Align::kLeft},
            {"Password*", 18, Align::kCenter},
            {"Level/Kelas*", 14, Align::kCenter},
            {"Program/Jurusan", 20, Align::kCenter},
            {"Rombel/Grup", 14, Align::kCenter},
            {"Ruangan", 16, Align::kCenter},
            {"Sesi", 16, Align::kCenter},
            {"Agama", 16, Align::kCenter}});
  for (const auto& s : students) {
    b.ExportRow({s.student_code, s.name, s.password_plain, s.level ? s.level->name : "",
                 s.program ? s.program->name : "", s.group ? s.group->name : "", s.room_name, s.session_name,
                 s.religion});
  }
  b.FreezeTitleAndHeader();
  b.AddGuide(xlsx::Guide{
      "PANDUAN PEMBARUAN & IMPOR DATA SISWA",
      "Keterangan & Format Nilai",
      {
          {"Username", "Ya", "Harus unik. Digunakan sebagai username login CBT (contoh: NIS / NISN)."},
          {"Nama Lengkap", "Ya", "Nama lengkap siswa sesuai buku induk / Dapodik."},
          {"Password", "Ya", "Minimal 6 karakter untuk password login peserta ujian."},
          {"Level/Kelas", "Ya",
           "Tingkat/Kelas (contoh: 10, 11, 12 atau X, XI, XII). Sistem otomatis merapikan format."},
          {"Program/Jurusan", "Tidak",
           "Program Studi/Jurusan (contoh: IPA, IPS, RPL, TKJ). Otomatis dibuat jika belum ada."},
          {"Rombel/Grup", "Tidak", "Rombel/Grup Kelas (contoh: 1, 2, A, B). Otomatis dibuat jika belum ada."},
          {"Ruangan", "Tidak",
           "Kode Ruangan Ujian (penempatan bawaan, misal: R01, Lab Komp 1; denah tempat duduk acara ujian menentukan "
           "ruang ujian bila siswa sudah ditempatkan)."},
          {"Sesi", "Tidak", "Nama Sesi Ujian (penempatan bawaan, misal: Sesi 1)."},
          {"Agama", "Tidak", ReligionGuide()},
      },
      20,
      10,
      80,
      ""});
  return b.Finish();
}

// Reads the first sheet, maps headings to fields, then checks each row inside one transaction. A
// refused row is recorded and skipped. Levels, programs and classes are found or made per row, and
// all the rows that pass are written by one upsert at the end.
ImportResult StudentService::ImportExcel(const Scope& scope, std::string_view bytes) {
  // A workbook import counts in the server's import budget like any other.
  const importing::ImportBudget::Ticket ticket =
      importing::ImportBudget::Server().Take(importing::ImportCost(bytes.size()));
  std::optional<xlsx::Reader> opened;
  // Any failure to open the workbook becomes the same BadRequest; the reader's own message is
  // dropped.
  try {
    opened.emplace(xlsx::Reader::Open(bytes));
  } catch (const std::exception&) {
    throw service::BadRequest("gagal membaca file excel");
  }
  xlsx::Reader& book = *opened;
  // Only sheet 0 is read; further sheets are ignored.
  if (book.SheetCount() == 0) throw service::BadRequest("file excel kosong");
  const xlsx::Rows rows = book.ReadSheet(0);
  // A sheet with fewer than two rows holds at most a header, so it has no student row to import.
  if (rows.size() < 2) throw service::BadRequest("tidak ada data siswa untuk diimpor");

  // The header row is the first with a login-code heading; without one the
  // sheet is read from its second row in the template's column order.
  std::size_t code_col = 0;
  std::size_t first_data = 1;
  // These defaults are the template's order, used when no heading is found or a field has no
  // matching heading. Name is column 1, password 2, and so on through religion at 8.
  std::size_t cols[kFieldCount] = {1, 2, 3, 4, 5, 6, 7, 8};
  bool found_header = false;
  // The search stops at the first row that holds a login-code heading, and at the first such cell
  // in it. Title rows above it are skipped. For example, "NIS" in row index 3, column 2 gives
  // code_col 2 and data from index 4.
  for (std::size_t r = 0; r < rows.size() && !found_header; ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const std::string h = HeaderForm(rows[r][c]);
      if (h == "username" || h == "nis" || h == "nisn" || h == "kode") {
        code_col = c;
        first_data = r + 1;
        found_header = true;
        break;
      }
    }
  }
  if (found_header) {
    const auto& header = rows[first_data - 1];
    // Headings that match no word leave their field at its template column.
    for (std::size_t c = 0; c < header.size(); ++c) {
      const std::string h = HeaderForm(header[c]);
      if (Contains(h, {"nama", "name"})) {
        cols[kName] = c;
      } else if (Contains(h, {"password", "sandi"})) {
        cols[kPassword] = c;
      } else if (Contains(h, {"level", "tingkat", "kelas"})) {
        cols[kLevel] = c;
      } else if (Contains(h, {"program", "jurusan", "prodi"})) {
        cols[kProgram] = c;
      } else if (Contains(h, {"group", "rombel", "grup"})) {
        cols[kClass] = c;
      } else if (Contains(h, {"ruang", "room"})) {
        cols[kRoom] = c;
      } else if (Contains(h, {"sesi", "session"})) {
        cols[kSession] = c;
      } else if (Contains(h, {"agama", "religion"})) {
        cols[kReligion] = c;
      }
    }
  }

  // A limited caller may only use levels, programs and classes that already exist. FindOrCreate
  // then finds but never inserts.
  const bool limited = !scope.empty();
  const bool may_create = !limited;
  // An unlimited caller passes every row, even one without a class. A limited caller passes only
  // with a group id that is in scope, so a row without a class is refused for that caller.
  auto in_scope = [&](const std::optional<std::uint64_t>& group_id) {
    return !limited || (group_id && std::find(scope.begin(), scope.end(), *group_id) != scope.end());
  };

  namespace repo = repository::student;
  StudentsWrite announce;
  // Everything below is one transaction. The BadRequest at the end, or any other throw, rolls back
  // the levels, programs and classes made for earlier rows as well.
  return db_->Tx([&](pqxx::work& tx) {
    // Students that exist already: the passwords they hold, the class limit
    // of a limited caller, and which rows update a student.
    std::map<std::string, model::Student> existing;
    {
      // Codes are gathered from every non-blank code cell, including rows refused later, so one
      // query loads all existing students.
      std::vector<std::string> codes;
      for (std::size_t r = first_data; r < rows.size(); ++r) {
        std::string code = TrimAscii(xlsx::CellAt(rows[r], code_col));
        if (!code.empty()) codes.push_back(std::move(code));
      }
      for (auto& s : repo::FindByStudentIDs(tx, codes)) existing.emplace(s.student_code, std::move(s));
    }

    ImportResult result;
    // The spreadsheet row is kept with each accepted student, so a later duplicate can name the
    // row that took the code.
    struct Taken {
      model::Student student;
      std::size_t row;
    };
    std::vector<Taken> taken;
    std::map<std::string, std::size_t> index_by_code;
    // Rows of one class share their level, program and class: each is looked up once.
    std::map<std::string, std::optional<std::uint64_t>> level_cache;
    std::map<std::string, std::optional<repo::ProgramRef>> program_cache;
    std::map<std::string, std::optional<std::uint64_t>> group_cache;

    for (std::size_t r = first_data; r < rows.size(); ++r) {
      const auto& row = rows[r];
      // The index r counts from 0, and spreadsheets count rows from 1. Every reason and warning
      // uses this 1-based number.
      const std::size_t row_no = r + 1;
      // Fully blank rows are skipped without a refusal, so trailing empty rows in a sheet add
      // nothing to the result.
      if (std::all_of(row.begin(), row.end(), [](const std::string& cell) { return TrimAscii(cell).empty(); }))
        continue;
      auto cell = [&](std::size_t col) { return TrimAscii(xlsx::CellAt(row, col)); };
      const std::string code = cell(code_col);
      const std::string name = cell(cols[kName]);
      const std::string password = cell(cols[kPassword]);
      const std::string level_text = cell(cols[kLevel]);
      auto refuse = [&](std::string reason) { result.refused.push_back(Refusal{row_no, "", code, std::move(reason)}); };

      // All missing required fields go into one reason. For example, a row with no password and no
      // level gives "Kolom wajib belum diisi: Password, Level".
      std::vector<std::string> missing;
      if (code.empty()) missing.push_back("Username");
      if (name.empty()) missing.push_back("Nama Lengkap");
      if (password.empty()) missing.push_back("Password");
      if (level_text.empty()) missing.push_back("Level");
      if (!missing.empty()) {
        std::string list;
        for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
        refuse("Kolom wajib belum diisi: " + list);
        continue;
      }
      // Values the columns cannot hold refuse their row, not the whole import.
      const std::string room = cell(cols[kRoom]), session = cell(cols[kSession]), religion = cell(cols[kReligion]);
      // Pairs each value with its maximum, measured with Characters, and the name used in the
      // reason. Only the first overlong field in this order is reported; a 51-character code gives
      // "Username lebih dari 50 karakter".
      const std::pair<const std::string*, std::pair<std::size_t, const char*>> limits[] = {
          {&code, {50, "Username"}}, {&name, {100, "Nama Lengkap"}}, {&password, {100, "Password"}},
          {&room, {50, "Ruangan"}},  {&session, {100, "Sesi"}},      {&religion, {20, "Agama"}},
      };
      std::string overlong;
      for (const auto& [value, limit] : limits) {
        if (Characters(*value) > limit.first) {
          overlong = std::string(limit.second) + " lebih dari " + std::to_string(limit.first) + " karakter";
          break;
        }
      }
      if (!overlong.empty()) {
        refuse(overlong);
        continue;
      }
      // The one password rule; the password a student already holds passes,
      // so the server's own export always imports again.
      const auto held = existing.find(code);
      if (auto refusal =
              PasswordRefusal(password, held == existing.end() ? std::string_view() : held->second.password_plain)) {
        refuse(*refusal);
        continue;
      }
      // A login code written twice: the first row that was taken keeps it.
      if (auto dup = index_by_code.find(code); dup != index_by_code.end()) {
        refuse("Username ganda di berkas: \"" + code + "\" sudah dipakai baris ke-" +
               std::to_string(taken[dup->second].row) + "; baris ke-" + std::to_string(row_no) + " tidak diimpor");
        continue;
      }
      // A limited caller cannot overwrite a student who sits outside its classes. New codes go on,
      // and the class check below decides them.
      if (limited) {
        auto it = existing.find(code);
        if (it != existing.end() && !in_scope(it->second.group_id)) {
          refuse("Siswa ini terdaftar di kelas di luar kelas yang Anda kelola");
          continue;
        }
      }

      // Level.
      const CodeName level = NormalizeLevel(level_text);
      std::optional<std::uint64_t> level_id;
      // The newline keeps pairs apart: code "X" with name "Y" never shares a key with any other
      // code and name.
      const std::string level_key = level.code + '\n' + level.name;
      if (auto hit = level_cache.find(level_key); hit != level_cache.end()) {
        level_id = hit->second;
      } else {
        try {
          level_id = FindOrCreate<std::uint64_t>(
              tx, may_create,
              [&](pqxx::transaction_base& t) { return repo::FindLevelByCodeOrName(t, level.code, level.name); },
              [&](pqxx::transaction_base& t) { return repo::CreateLevel(t, level.code, level.name, clock_); });
        } catch (const std::exception& e) {
          refuse("Level gagal disimpan: " + Cause(e));
          continue;
        }
        level_cache.emplace(level_key, level_id);
      }
      // level_id is empty when no level was found and none could be made. Without level_id the
      // class lookup and the student row cannot be built, so the row stops here.
      if (!level_id) {
        refuse("Level \"" + level_text + "\" tidak ditemukan");
        continue;
      }

      // Program.
      const std::string program_text = cell(cols[kProgram]);
      std::optional<std::uint64_t> program_id;
      std::string program_code;
      if (!program_text.empty()) {
        const CodeName program = NormalizeProgram(program_text);
        program_code = program.code;
        std::optional<repo::ProgramRef> found;
        // The program cache is keyed by the raw cell text, because FindProgramByCodeOrName also
        // matches on that text.
        if (auto hit = program_cache.find(program_text); hit != program_cache.end()) {
          found = hit->second;
        } else {
          try {
            found = FindOrCreate<repo::ProgramRef>(
                tx, may_create,
                [&](pqxx::transaction_base& t) {
                  return repo::FindProgramByCodeOrName(t, program.code, program.name, program_text);
                },
                [&](pqxx::transaction_base& t) {
                  return repo::ProgramRef{repo::CreateProgram(t, program.code, program.name, clock_), program.code,
                                          program.name};
                });
          } catch (const std::exception& e) {
            refuse("Program/Jurusan gagal disimpan: " + Cause(e));
            continue;
          }
          program_cache.emplace(program_text, found);
        }
        if (!found) {
          refuse("Program/Jurusan \"" + program_text + "\" tidak ditemukan");
          continue;
        }
        program_id = found->id;
        // The stored program's code replaces the normalized one, so cutting the class prefix and
        // building the class name use the code the database holds.
        program_code = found->code;
      }

      // Class: the label without the level and program codes in front; the name
      // joins level code, program code and label ("XII IPA 1").
      const std::string class_text = cell(cols[kClass]);
      std::optional<std::uint64_t> group_id;
      // Worked case: with level code "XII", program code "IPA" and class text "XII IPA 1", the
      // cuts leave label "1" and the name is "XII IPA 1". Class text "IPA" keeps label "IPA",
      // which equals the program code, so the name is "XII IPA".
      if (!class_text.empty()) {
        std::string label = class_text;
        if (!level.code.empty()) label = CutPrefix(label, level.code);
        if (!program_code.empty()) label = CutPrefix(label, program_code);
        std::string class_name;
        if (program_text.empty()) {
          class_name = level.code + " " + label;
        } else if (AsciiLower(label) == AsciiLower(program_code)) {
          class_name = level.code + " " + program_code;
        } else {
          class_name = level.code + " " + program_code + " " + label;
        }
        // Trimming removes the blank left in front when the level code is empty. For example, " 1"
        // becomes "1".
        class_name = TrimAscii(class_name);
        // The key includes the level and program ids, so the same label under another level or
        // program is looked up on its own.
        const std::string group_key = label + '\n' + class_name + '\n' + class_text + '\n' + std::to_string(*level_id) +
                                      '\n' + (program_id ? std::to_string(*program_id) : std::string("-"));
        if (auto hit = group_cache.find(group_key); hit != group_cache.end()) {
          group_id = hit->second;
        } else {
          try {
            group_id = FindOrCreate<std::uint64_t>(
                tx, may_create,
                [&](pqxx::transaction_base& t) {
                  return repo::FindGroupForImport(t, label, class_name, class_text, *level_id, program_id);
                },
                [&](pqxx::transaction_base& t) {
                  return repo::CreateGroup(t, label, class_name, *level_id, program_id, clock_);
                });
          } catch (const std::exception& e) {
            refuse("Kelas/Rombel gagal disimpan: " + Cause(e));
            continue;
          }
          group_cache.emplace(group_key, group_id);
        }
        if (!group_id) {
          refuse("Kelas/Rombel \"" + class_text + "\" tidak ditemukan");
          continue;
        }
      }
      // For a limited caller this also refuses a class that exists but lies outside its scope.
      if (!in_scope(group_id)) {
        refuse("Kelas/Rombel di luar kelas yang Anda kelola");
        continue;
      }

      model::Student s;
      s.student_code = code;
      s.name = name;
      s.password_plain = password;
      s.level_id = level_id;
      s.group_id = group_id;
      s.program_id = program_id;
      s.room_name = room;
      s.session_name = session;
      s.religion = model::StudentReligion(religion);
      // An unknown religion is kept as written; the row says that no
      // religion's exam will take the student.
      if (!religion.empty() && !model::KnownReligion(religion)) {
        result.warnings.push_back(Refusal{row_no, "", code, UnknownReligionWarning(religion)});
      }

      // The code is recorded only once every check has passed, which is what the duplicate test
      // above relies on.
      index_by_code.emplace(code, taken.size());
      taken.push_back(Taken{std::move(s), row_no});
    }

    // Throwing here discards the refusal list as well. The caller then gets only this BadRequest,
    // and the whole transaction rolls back.
    if (taken.empty()) throw service::BadRequest("tidak ada baris valid yang bisa diimpor");
    std::vector<model::Student> students;
    students.reserve(taken.size());
    for (auto& t : taken) students.push_back(std::move(t.student));
    // Rows whose login code exists already update a student.
    const std::size_t known = static_cast<std::size_t>(std::count_if(
        students.begin(), students.end(), [&](const model::Student& st) { return existing.count(st.student_code); }));
    // One call writes every accepted row, stamped with a single clock reading.
    repo::UpsertBatch(tx, students, clock_());
    result.imported = students.size();
    // updated counts codes that existed before the import; created is the rest. For example, 10
    // accepted rows of which 3 codes existed give updated 3 and created 7.
    result.updated = std::min(known, students.size());
    result.created = students.size() - result.updated;
    // Each row gives at most one refusal. The sort orders them by row; being stable, it keeps any
    // equal rows in the order they were added.
    std::stable_sort(result.refused.begin(), result.refused.end(),
                     [](const Refusal& a, const Refusal& b) { return a.row < b.row; });
    return result;
  });
}

// "refused" is only a count; the details go under "refused_rows". Warnings reuse Refusal, but
// their text goes out under the key "message". The file field is not written.
nlohmann::ordered_json ImportResult::ToJSON() const {
  nlohmann::ordered_json j;
  j["imported"] = imported;
  j["created"] = created;
  j["updated"] = updated;
  j["refused"] = refused.size();
  // Refused rows carry their reason; rows taken with a remark, their message.
  auto rows = [](const std::vector<Refusal>& list, const char* text_key) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& r : list) {
      nlohmann::ordered_json item;
      item["row"] = r.row;
      item["student_id"] = r.student_id;
      item[text_key] = r.reason;
      out.push_back(std::move(item));
    }
    return out;
  };
  j["refused_rows"] = rows(refused, "reason");
  j["warnings"] = rows(warnings, "message");
  return j;
}

}  // namespace student
