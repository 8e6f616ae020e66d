// The staff template, export and import.

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/model/write.h"
#include "internal/repository/users/user_repository.h"
#include "internal/service/auth/staff_credentials.h"
#include "internal/service/errors.h"
#include "internal/service/importing/import_budget.h"
#include "internal/service/users/user_service.h"
#include "internal/utils/crypto/password.h"
#include "internal/utils/response/response.h"
#include "internal/utils/text/text.h"
#include "internal/utils/xlsx/reader.h"
#include "internal/utils/xlsx/workbook.h"

namespace users {

namespace {

std::string Trim(std::string_view s) { return text::TrimAscii(s); }
std::string Lower(std::string_view s) { return text::AsciiLower(s); }

// A substring test, so a header such as "Email Sekolah" still counts as the email column.
bool Has(const std::string& s, const char* word) { return s.find(word) != std::string::npos; }

// Every badge is centred both ways and bordered like the data cells; only weight, size and the two
// colours vary.
xlsx::StyleSpec Badge(bool bold, double size, std::uint32_t color, std::uint32_t fill) {
  xlsx::StyleSpec s;
  s.bold = bold;
  s.size = size;
  s.color = color;
  s.fill = fill;
  s.align = xlsx::Align::kCenter;
  s.vcenter = true;
  s.border = xlsx::kDataBorder;
  return s;
}

// The password of the template's sample row: published with every template,
// so an import never sets it.
constexpr const char* kTemplateSamplePassword = "bukapint357";

// Built once on first use and shared; these headers also contain the words that ImportUsers
// searches for.
const std::vector<xlsx::Column>& TemplateColumns() {
  using xlsx::Align;
  static const std::vector<xlsx::Column> cols = {{"No", 6, Align::kCenter},
                                                 {"Nama Lengkap", 32, Align::kLeft},
                                                 {"NIP (Opsional)", 24, Align::kCenter},
                                                 {"Email", 32, Align::kLeft},
                                                 {"Peran (admin/guru/operator)", 22, Align::kCenter},
                                                 {"Password", 20, Align::kCenter}};
  return cols;
}

}  // namespace

// The sample row uses the same guru badge colours as the export, and its password is the one
// ImportUsers rejects, so a template imported unchanged yields one failed row.
std::string GenerateUserTemplate() {
  xlsx::Builder b(xlsx::Kind::kTemplate, "Data Pengguna");
  const auto guru = b.AddStyle(Badge(true, 9.5, 0x1E40AF, 0xDBEAFE));
  b.TitleBlock("TEMPLATE IMPOR & PEMBARUAN DATA PENGGUNA", "Format Impor Akun Guru & Staf", xlsx::kTemplateNote);
  b.Header(TemplateColumns());
  b.SampleRow({xlsx::Cell::Number(1), "Guru Contoh, S.Pd", "123456789012345678", "guru.contoh@sekolah-contoh.sch.id",
               xlsx::Cell("guru", guru), kTemplateSamplePassword});
  b.AddGuide(xlsx::Guide{
      "PANDUAN PENGISIAN DATA PENGGUNA",
      "Keterangan",
      {
          {"Nama Lengkap", "Ya", "Nama lengkap staf / guru pengajar."},
          {"NIP (Opsional)", "Tidak", "Nomor Induk Pegawai / NUPTK / NIY guru/staf (opsional)."},
          {"Email", "Ya",
           "Email unik sebagai identitas akun. Jika email sudah ada di database, data akun akan otomatis diupdate."},
          {"Peran", "Ya", "Hanya boleh salah satu dari: 'admin', 'guru', atau 'operator'."},
          {"Password", "Opsional",
           "Isi untuk akun baru / reset password. Kosongkan jika tidak ingin mengubah password akun yang sudah ada."},
      },
      22,
      12,
      85,
      ""});
  return b.Finish();
}

std::string ExportFileName(model::Time t) { return "Data_Pengguna_" + xlsx::FileStamp(t) + ".xlsx"; }

std::string UserService::ExportUsers() {
  // Sorted by role, then by name, so the export groups the roles together.
  const auto accounts = db_->Run([&](pqxx::nontransaction& n) { return repository::users::FindAllByRoleThenName(n); });
  int admins = 0, gurus = 0, operators = 0;
  for (const auto& u : accounts) {
    // Each comparison adds 1 or 0, so an account of another role is counted in none of the three
    // but still in the total.
    admins += u.role == model::role::kAdmin;
    gurus += u.role == model::role::kGuru;
    operators += u.role == model::role::kOperator;
  }

  xlsx::Builder b(xlsx::Kind::kExport, "Data Pengguna");
  const auto admin_badge = b.AddStyle(Badge(true, 9.5, 0x9F1239, 0xFFE4E6));
  const auto guru_badge = b.AddStyle(Badge(true, 9.5, 0x1E40AF, 0xDBEAFE));
  const auto operator_badge = b.AddStyle(Badge(true, 9.5, 0x065F46, 0xD1FAE5));
  const auto active_badge = b.AddStyle(Badge(true, 9, 0x15803D, 0xDCFCE7));
  const auto inactive_badge = b.AddStyle(Badge(false, 9, 0x64748B, 0xF1F5F9));
  b.TitleBlock("DATA PENGGUNA & HAK AKSES SISTEM CBT", "Ekspor & Manajemen Akun Staf",
               xlsx::ExportNote(clock_(), std::to_string(accounts.size()) + " Akun (Admin: " + std::to_string(admins) +
                                              ", Guru: " + std::to_string(gurus) +
                                              ", Operator: " + std::to_string(operators) + ")"));
  using xlsx::Align;
  // Unlike the template, this sheet has a Status Akun column before the password; ImportUsers
  // finds columns by header text, so both layouts import.
  b.Header({{"No", 6, Align::kCenter},
            {"Nama Lengkap", 32, Align::kLeft},
            {"NIP (Opsional)", 24, Align::kCenter},
            {"Email", 32, Align::kLeft},
            {"Peran (admin/guru/operator)", 22, Align::kCenter},
            {"Status Akun", 14, Align::kCenter},
            {"Password Baru (Opsional)", 26, Align::kCenter}});
  for (const auto& u : accounts) {
    xlsx::Cell role(u.role);
    if (u.role == model::role::kAdmin) role.style = admin_badge;
    if (u.role == model::role::kGuru) role.style = guru_badge;
    if (u.role == model::role::kOperator) role.style = operator_badge;
    xlsx::Cell status = u.is_active ? xlsx::Cell("Aktif", active_badge) : xlsx::Cell("Non-Aktif", inactive_badge);
    // The password cell is left empty, so re-importing the export changes no password.
    b.ExportRow({u.name, u.nip, u.email, role, status, ""});
  }
  b.AddGuide(xlsx::Guide{
      "PANDUAN PEMBARUAN & IMPOR DATA PENGGUNA",
      "Keterangan & Aturan Pembaruan",
      {
          {"Nama Lengkap", "Ya",
           "Nama lengkap pengguna/guru. Jika diedit, nama akun di sistem akan otomatis diperbarui."},
          {"NIP (Opsional)", "Tidak", "Nomor Induk Pegawai / NUPTK / NIY guru/staf. Boleh dikosongkan jika tidak ada."},
          {"Email", "Ya",
           "Kunci identifikasi utama (pengenal unik). Sistem menggunakan Email untuk mengenali apakah akun "
           "diupdate atau dibuat baru."},
          {"Peran", "Ya", "Hanya boleh diisi salah satu dari: 'admin', 'guru', atau 'operator'."},
          {"Status Akun", "Opsional", "Informasi status akun aktif/non-aktif saat diekspor."},
          {"Password Baru", "Opsional",
           "Kosongkan kolom ini jika TIDAK ingin mengganti password lama. Isi jika ingin melakukan reset/ubah "
           "password baru secara massal."},
      },
      22,
      12,
      85,
      ""});
  return b.Finish();
}

nlohmann::ordered_json ImportResult::ToJSON() const {
  nlohmann::ordered_json j;
  j["success"] = success;
  j["failed"] = failed;
  auto& list = j["errors"] = nlohmann::ordered_json::array();
  for (const auto& e : errors) {
    nlohmann::ordered_json item;
    item["row"] = e.row;
    item["email"] = e.email;
    item["reason"] = e.reason;
    list.push_back(std::move(item));
  }
  return j;
}

ImportResult UserService::ImportUsers(const Caller& caller, std::string_view bytes) {
  // A workbook import counts in the server's import budget like any other.
  const importing::ImportBudget::Ticket ticket =
      importing::ImportBudget::Server().Take(importing::ImportCost(bytes.size()));
  const AccountChangeNote note;  // cached account states are dropped once this change is written
  // An optional is used because the Reader only comes from Open, which may throw; this keeps the
  // try around the open alone.
  std::optional<xlsx::Reader> opened;
  try {
    opened.emplace(xlsx::Reader::Open(bytes));
  } catch (const std::exception&) {
    throw service::BadRequest("gagal membaca file excel");
  }
  xlsx::Reader& book = *opened;
  if (book.SheetCount() == 0) throw service::BadRequest("gagal membaca baris excel");
  xlsx::Rows rows;
  try {
    rows = book.ReadSheet(0);
  } catch (const std::exception&) {
    throw service::BadRequest("gagal membaca baris excel");
  }

  // These defaults apply when no row has an email header: name, nip, email, role and password in
  // columns 0 to 4, with data from row index 1.
  std::size_t email_col = 2, name_col = 0, nip_col = 1, role_col = 3, password_col = 4;
  std::size_t first_data = 1;
  // The first row with a cell containing "email" is the header; for example, the template's No,
  // Nama Lengkap, NIP, Email, Peran, Password give name 1, nip 2, email 3, role 4, password 5.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    auto hit = std::find_if(rows[r].begin(), rows[r].end(),
                            [](const std::string& cell) { return Has(Lower(Trim(cell)), "email"); });
    if (hit == rows[r].end()) continue;
    email_col = static_cast<std::size_t>(hit - rows[r].begin());
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const std::string h = Lower(Trim(rows[r][c]));
      // The tests run in this order, so a header containing both "nama" and "password" counts as
      // the name column.
      if (Has(h, "nama")) {
        name_col = c;
      } else if (Has(h, "nip")) {
        nip_col = c;
      } else if (Has(h, "peran") || Has(h, "role")) {
        role_col = c;
      } else if (Has(h, "password")) {
        password_col = c;
      }
    }
    // Data starts right under the header; title rows above it are never read as accounts.
    first_data = r + 1;
    break;
  }

  ImportResult result;
  for (std::size_t r = first_data; r < rows.size(); ++r) {
    const auto& row = rows[r];
    // A row too short to hold the email column is skipped without a failure entry.
    if (email_col >= row.size()) continue;
    auto cell = [&](std::size_t col) { return Trim(xlsx::CellAt(row, col)); };
    const std::string name = cell(name_col);
    const std::string nip = cell(nip_col);
    const std::string email = cell(email_col);
    const std::string role = Lower(cell(role_col));
    const std::string password = cell(password_col);
    // Rows without a name, email or role are treated as blank and are not reported.
    if (name.empty() || email.empty() || role.empty()) continue;
    auto fail = [&](std::string reason) {
      ++result.failed;
      // r + 1 turns the zero-based index into the spreadsheet's row number.
      result.errors.push_back(ImportFailure{r + 1, email, std::move(reason)});
    };
    // The role was lower-cased above, so "Guru" and "GURU" are accepted.
    if (role != model::role::kAdmin && role != model::role::kGuru && role != model::role::kOperator) {
      fail("Peran tidak valid (harus admin, guru, atau operator)");
      continue;
    }
    if (role == model::role::kAdmin && !caller.IsAdmin()) {
      fail("Hanya administrator yang dapat membuat atau mengubah akun admin");
      continue;
    }
    // Checked before the credential rules so the sample row gets its own clear message.
    if (password == kTemplateSamplePassword) {
      fail("Password contoh dari template tidak boleh dipakai; isi password lain");
      continue;
    }
    // The rule of the staff form: no account is written that the login
    // would refuse.
    if (auto refusal = auth::StaffCredentialsRefusal(email, password)) {
      fail(*refusal);
      continue;
    }

    // One transaction per row: its look-up and its write go together, and a
    // refused row leaves the others as they are.
    try {
      // Tx returns the lambda's result: false when fail refused the row inside it, so success is
      // not counted.
      const bool written = db_->Tx([&](pqxx::work& tx) {
        const auto existing = repository::users::FindByEmail(tx, email);
        if (!existing) {
          // An empty password cell on a new account falls back to the configured default; when
          // that is also empty, the row fails.
          const std::string pass = password.empty() ? default_staff_password_ : password;
          if (pass.empty()) {
            fail("Password kosong dan password bawaan staf belum diatur");
            return false;
          }
          // New accounts are always created active.
          repository::users::Insert(tx,
                                    {{"name", name},
                                     {"nip", nip},
                                     {"email", email},
                                     {"role", role},
                                     {"is_active", true},
                                     {"password_hash", crypto::HashPassword(pass)}},
                                    clock_);
          return true;
        }
        // The existing account's role is checked as well as the requested one, so a
        // non-administrator cannot overwrite an admin row by giving it another role.
        if (existing->role == model::role::kAdmin && !caller.IsAdmin()) {
          fail("Hanya administrator yang dapat membuat atau mengubah akun admin");
          return false;
        }
        // The same last-administrator rule as UpdateUser, applied when the row would demote an
        // active administrator.
        if (existing->role == model::role::kAdmin && existing->is_active && role != model::role::kAdmin) {
          const auto admins = repository::users::LockActiveAdmins(tx);
          if (std::none_of(admins.begin(), admins.end(), [&](std::uint64_t a) { return a != existing->id; })) {
            fail(kLastAdminText);
            return false;
          }
        }
        // Email is the look-up key and is not rewritten; is_active is left as stored.
        model::Values v = {{"name", name}, {"nip", nip}, {"role", role}};
        // An empty cell or "-" keeps the stored password hash.
        if (!password.empty() && password != "-") v["password_hash"] = crypto::HashPassword(password);
        repository::users::Update(tx, existing->id, v, clock_);
        return true;
      });
      if (written) ++result.success;
    } catch (const std::exception& e) {
      // Any database or hashing error becomes a readable failure for this row only; the row's
      // transaction does not commit, and the loop goes on.
      fail(response::HumanizeErrorMessage(response::ErrorText(e)));
    }
  }
  return result;
}

}  // namespace users
