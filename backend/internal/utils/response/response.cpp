/*
 * Builds the JSON replies of handlers (status, then optional message and data) and turns raw error
 * texts into Indonesian sentences for users. HumanizeErrorMessage lowercases a text and matches it
 * against SQLSTATE codes, PostgreSQL phrases and constraint or table names. ErrorText first
 * reduces a libpq exception to its severity, first line and SQLSTATE so this matching works, and
 * FailureText chains the two. Fail and Error pass every message through Humanized, which logs the
 * original text when it collapsed into the generic database failure sentence. Binding errors
 * become one sentence per field, using a fixed table of field labels.
 */
#include "internal/utils/response/response.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <map>
#include <pqxx/except>

#include "internal/database/unavailable.h"
#include "internal/logger/structured.h"

namespace response {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char keeps std::tolower away from negative values; in the default C
  // locale only A to Z change, so UTF-8 bytes stay as they are.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return out;
}

// Callers pass the lowercased text and lowercase needles, so the matching ignores case.
bool Has(const std::string& haystack, std::string_view needle) { return haystack.find(needle) != std::string::npos; }

bool HasAny(const std::string& haystack, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(), [&](std::string_view n) { return Has(haystack, n); });
}

// A referenced record was to be deleted or re-keyed while rows still point at it.
std::string BlockedDeleteSentence(const std::string& l) {
  // The checks run top to bottom and the first match wins. A text naming schedule_groups also
  // contains "groups", but it gets the schedule sentence because that check comes first.
  if (HasAny(l, {"fk_schedule_groups_group", "schedule_groups"}))
    return "Kelas ini tidak dapat dihapus karena masih digunakan pada Jadwal Ujian. Harap lepaskan kelas dari "
           "jadwal ujian terlebih dahulu.";
  if (Has(l, "fk_students_group") || (Has(l, "students") && Has(l, "groups")))
    return "Kelas ini tidak dapat dihapus karena masih memiliki data Siswa yang terdaftar.";
  if (Has(l, "fk_question_banks_subject") || (Has(l, "question_banks") && Has(l, "subjects")))
    return "Mata Pelajaran ini tidak dapat dihapus karena masih digunakan oleh Bank Soal.";
  if (Has(l, "fk_schedules_event") || (Has(l, "schedules") && Has(l, "events")))
    return "Acara Ujian ini tidak dapat dihapus karena masih memiliki Jadwal Ujian yang terhubung.";
  if (HasAny(l, {"fk_questions_passage", "question_passages"}))
    return "Wacana/Bacaan ini tidak dapat dihapus karena masih digunakan pada butir soal.";
  if (HasAny(l, {"fk_exam_participants_student", "exam_sessions"}))
    return "Data Siswa ini tidak dapat dihapus karena memiliki riwayat keikutsertaan atau sesi ujian aktif.";
  if (Has(l, "fk_levels_groups") || (Has(l, "levels") && Has(l, "groups")))
    return "Tingkat/Jenjang ini tidak dapat dihapus karena masih digunakan oleh Kelas/Rombel.";
  // The bare "programs" matches any text containing that word, which is why this check comes after
  // the more specific ones.
  if (HasAny(l, {"fk_programs_groups", "fk_programs_subjects", "programs"}))
    return "Program Studi/Jurusan ini tidak dapat dihapus karena masih digunakan oleh Kelas atau Mata Pelajaran.";
  if (HasAny(l, {"rooms", "exam_allocations"}))
    return "Ruangan ini tidak dapat dihapus karena masih digunakan pada alokasi ruang/sesi ujian.";
  return "Data tidak dapat dihapus karena masih terhubung dengan data lain di sistem.";
}

// A written row points at a record that does not exist.
std::string MissingReferenceSentence(const std::string& l) {
  // Reached when the text says "insert or update". The same constraint names as the delete case
  // now name the referenced record that was not found.
  if (Has(l, "fk_question_banks_subject") || (Has(l, "question_banks") && Has(l, "subjects")))
    return "Mata Pelajaran yang dipilih tidak ditemukan di database.";
  if (Has(l, "fk_students_group") || (Has(l, "students") && Has(l, "groups")))
    return "Kelas/Rombel yang dipilih tidak ditemukan di database.";
  if (HasAny(l, {"fk_schedule_groups_group", "schedule_groups"}))
    return "Kelas yang dipilih pada jadwal tidak ditemukan di database.";
  if (HasAny(l, {"fk_questions_passage", "question_passages"}))
    return "Wacana/Bacaan yang dipilih tidak ditemukan di database.";
  return "Data referensi yang dipilih tidak valid atau tidak ditemukan di sistem.";
}

std::string DuplicateSentence(const std::string& l) {
  if (HasAny(l, {"email", "users_email"})) return "Alamat email ini sudah terdaftar. Harap gunakan email lain.";
  if (HasAny(l, {"student_id", "nis"}))
    return "NIS / Username Siswa ini sudah terdaftar. Harap gunakan NIS yang berbeda.";
  // Any remaining unique violation whose text contains "code" lands here, once email and student
  // numbers have been ruled out.
  if (Has(l, "code")) return "Kode unik ini sudah digunakan oleh data lain. Harap gunakan kode yang berbeda.";
  return "Data dengan kode atau identitas ini sudah ada di sistem (duplikat).";
}

const std::map<std::string, std::string, std::less<>>& FieldLabels() {
  // The keys are field names lowercased with underscores removed, as friendlyFieldName builds
  // them, so "student_id" and "StudentID" both find "studentid".
  static const std::map<std::string, std::string, std::less<>> labels = {
      {"nis", "NIS / Username Siswa"},
      {"studentid", "NIS / Username Siswa"},
      {"code", "Kode"},
      {"name", "Nama"},
      {"role", "Peran (Role)"},
      {"email", "Email"},
      {"password", "Password"},
      {"status", "Status"},
      {"title", "Judul / Nama Paket"},
      {"content", "Konten / Teks Soal"},
      {"options", "Pilihan Jawaban"},
      {"weight", "Bobot Nilai"},
      {"category", "Kategori"},
      {"bankid", "Bank Soal"},
      {"subjectid", "Mata Pelajaran"},
      {"groupid", "Rombel / Kelas"},
      {"levelid", "Tingkat"},
      {"programid", "Jurusan / Program Studi"},
      {"roomid", "Ruangan"},
      {"capacity", "Kapasitas"},
      {"eventid", "Sesi Acara"},
      {"sessionid", "Sesi Ujian"},
      {"starttime", "Waktu Mulai"},
      {"endtime", "Waktu Selesai"},
      {"duration", "Durasi Ujian"},
      {"totalquestions", "Jumlah Soal"},
      {"totalscore", "Total Skor"},
      {"passinggrade", "Nilai KKM (Passing Grade)"},
      {"collaborators", "Kolaborator Guru"},
      {"model", "Model AI"},
      {"provider", "Provider AI"},
      {"apikey", "API Key"},
      {"prompt", "Prompt"},
  };
  return labels;
}

std::string RuleSentence(const binding::FieldError& f) {
  const std::string label = friendlyFieldName(f.field);
  if (f.rule == "required") return label + " wajib diisi";
  // f.param carries the rule's bound: rule min with param 8 on field password gives "Password
  // minimal bernilai/berjumlah 8".
  if (f.rule == "min") return label + " minimal bernilai/berjumlah " + f.param;
  if (f.rule == "max") return label + " maksimal bernilai/berjumlah " + f.param;
  if (f.rule == "email") return "Format email pada " + label + " tidak valid";
  if (f.rule == "numeric") return label + " harus berupa angka";
  // An unknown rule keeps its own name in parentheses.
  return label + " tidak memenuhi syarat validasi (" + f.rule + ")";
}

// Texts only a database client writes: libpq's words for a server that is
// not there or went away, and what the pool says while it is away.
bool NamesAbsentDatabase(const std::string& l) {
  // The sqlstate needles match the lowercased " (SQLSTATE xxxxx)" suffix that ErrorText adds;
  // "(sqlstate 08" matches every code starting with 08 by prefix.
  return HasAny(l,
                {"connection to server", "could not connect to server", "server closed the connection",
                 "no connection to the server", "could not send data to server", "could not receive data from server",
                 "terminating connection due to", "the database system is ", "lost connection to the database",
                 "sql: database is closed", "(sqlstate 08", "(sqlstate 57p0", "(sqlstate 53300)"});
}

// A statement's error as the driver or ErrorText renders it.
bool CarriesDatabaseError(const std::string& l) { return HasAny(l, {"(sqlstate ", "error:  ", "fatal:  "}); }

void StripPrefix(std::string& s, std::string_view prefix) {
  // Only a prefix at the very start is removed; a string shorter than the prefix simply fails the
  // compare.
  if (s.compare(0, prefix.size(), prefix) == 0) s.erase(0, prefix.size());
}

}  // namespace

ojson ApiResponse::ToJSON() const {
  ojson out = ojson::object();
  out["status"] = status;
  // An empty message and an absent data leave their keys out, so a bare success reply carries only
  // "status".
  if (!message.empty()) out["message"] = message;
  if (data) out["data"] = *data;
  return out;
}

void Success(httpx::Context& c, const std::string& message) {
  c.res.Json(200, ApiResponse{"success", message, std::nullopt}.ToJSON());
}

void Success(httpx::Context& c, const std::string& message, ojson data) {
  // The envelope built around the data without copying it (a list's rows are
  // most of the reply); the same keys in the same order as ApiResponse.
  ojson out = ojson::object();
  // ordered_json keeps an object as a vector of key-value pairs, so emplace_back appends in order
  // and moves data in; the three keys are distinct, so no duplicate check is needed.
  auto& fields = out.get_ref<ojson::object_t&>();
  fields.reserve(3);
  fields.emplace_back("status", "success");
  if (!message.empty()) fields.emplace_back("message", message);
  fields.emplace_back("data", std::move(data));
  c.res.Json(200, std::move(out));
}

namespace {

// The sentence of a failure; the database's own text it replaced goes to the
// log (an outage is reported once by the pool instead).
std::string Humanized(const httpx::Context& c, const std::string& message) {
  std::string out = HumanizeErrorMessage(message);
  // The second test stops a caller that passed the failure sentence itself from being logged as a
  // database error.
  if (out == kDatabaseFailure && message != kDatabaseFailure) {
    logger::Log("warn", "database failure answered with a sentence",
                {{"method", c.req.method}, {"path", c.req.path}, {"error", message}});
  }
  return out;
}

}  // namespace

void Fail(httpx::Context& c, int code, const std::string& message, std::optional<ojson> data) {
  c.res.Json(code, ApiResponse{"fail", Humanized(c, message), std::move(data)}.ToJSON());
}

void Error(httpx::Context& c, int code, const std::string& message) {
  c.res.Json(code, ApiResponse{"error", Humanized(c, message), std::nullopt}.ToJSON());
}

void DatabaseUnavailable(httpx::Context& c) {
  c.res.Json(503, ApiResponse{"error", kDatabaseUnavailable, std::nullopt}.ToJSON());
  // Retry-After: 5 tells clients to wait five seconds before trying again.
  c.res.headers.Set("Retry-After", "5");
}

void ValidationError(httpx::Context& c, const binding::BindError& err) { ValidationError(c, &err); }

// A null err gives "Input tidak valid". The sentence goes through Fail, so HumanizeErrorMessage
// sees it too and leaves it unchanged unless it contains a matched phrase or prefix.
void ValidationError(httpx::Context& c, const binding::BindError* err) { Fail(c, 400, FormatValidationError(err)); }

std::string HumanizeErrorMessage(std::string_view message) {
  // An empty message gets a general server-error sentence.
  if (message.empty()) return "Terjadi kesalahan pada server";
  const std::string l = Lower(message);

  // PostgreSQL words a row pointing at nothing as "insert or update on table ..." and a delete
  // blocked by referencing rows as "update or delete on table ...", so this phrase picks the
  // sentence.
  if (HasAny(l, {"23503", "violates foreign key constraint"})) {
    return Has(l, "insert or update") ? MissingReferenceSentence(l) : BlockedDeleteSentence(l);
  }
  if (HasAny(l, {"23505", "duplicate key", "violates unique constraint"})) return DuplicateSentence(l);
  if (HasAny(l, {"23502", "violates not-null constraint"}))
    return "Terdapat kolom data wajib yang belum diisi atau bernilai kosong.";
  if (HasAny(l, {"23514", "violates check constraint"}))
    return "Nilai data yang dimasukkan tidak memenuhi batas atau format yang diizinkan.";
  if (HasAny(l, {"22001", "value too long for type"})) return "Data yang dimasukkan terlalu panjang untuk kolomnya.";
  if (HasAny(l, {"22021", "invalid byte sequence for encoding", "22p05", "unsupported unicode escape sequence"}))
    return "Data berisi karakter yang tidak valid.";
  // These codes match only inside the "(sqlstate ...)" suffix, while the codes above match
  // anywhere in the text.
  if (HasAny(l, {"(sqlstate 22p02)", "(sqlstate 22003)", "(sqlstate 22007)", "(sqlstate 22008)"}))
    return "Format atau nilai data yang dikirim tidak valid.";
  // Outages are tested before the generic database error, so a text such as "fatal:  terminating
  // connection due to ..." gets the unavailable sentence rather than the failure one.
  if (NamesAbsentDatabase(l)) return kDatabaseUnavailable;
  if (CarriesDatabaseError(l)) return kDatabaseFailure;

  // Each prefix is removed at most once, in this fixed order.
  std::string out(message);
  // Each prefix is stripped in turn: "Failed to delete: Failed to update: x" loses the first
  // prefix, skips the group one, loses the update one and leaves "x".
  StripPrefix(out, "Failed to delete: ");
  StripPrefix(out, "Failed to delete group: ");
  StripPrefix(out, "Failed to update: ");
  StripPrefix(out, "Failed to create: ");
  return out;
}

std::string FormatValidationError(const binding::BindError* err) {
  if (err == nullptr) return "Input tidak valid";
  using Kind = binding::BindError::Kind;
  // A Fields error with an empty list falls through to err->text.
  if (err->kind == Kind::Fields && !err->fields.empty()) {
    std::string out;
    for (const auto& f : err->fields) {
      // Field sentences are joined with ", ", e.g. "Nama wajib diisi, Email wajib diisi".
      if (!out.empty()) out += ", ";
      out += RuleSentence(f);
    }
    return out;
  }
  if (err->kind == Kind::Type)
    return "Format data untuk '" + err->path + "' tidak sesuai (diharapkan " + err->expected + ")";
  if (err->kind == Kind::Syntax) return "Format data JSON tidak valid";
  return err->text;
}

std::string friendlyFieldName(std::string_view name) {
  std::string key;
  for (char ch : name) {
    // Letters are lowercased and underscores dropped, so "total_questions" and "TotalQuestions"
    // both look up "totalquestions"; a name without a label comes back as given.
    if (ch != '_') key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
  }
  const auto& labels = FieldLabels();
  auto it = labels.find(key);
  return it == labels.end() ? std::string(name) : it->second;
}

std::string ErrorText(const std::exception& e) {
  // A database outage is named before any SQL parsing, so it always gets the unavailable sentence.
  if (database::IsUnavailable(e)) return kDatabaseUnavailable;
  const auto* sql = dynamic_cast<const pqxx::sql_error*>(&e);
  const std::string what = e.what();
  // Other exceptions keep their what() text unchanged.
  if (sql == nullptr) return what;

  // libpq renders "ERROR:  <message>\nDETAIL:  ...\n"; keep the severity and the
  // primary message.
  std::string first = what.substr(0, what.find('\n'));
  std::string severity = "ERROR";
  auto colon = first.find(':');
  // The severity is taken only when all characters before the first colon are capital letters:
  // "ERROR:  relation x does not exist" yields ERROR, while a line with no colon keeps the default
  // "ERROR".
  if (colon != std::string::npos && colon > 0 &&
      std::all_of(first.begin(), first.begin() + static_cast<long>(colon),
                  [](unsigned char ch) { return std::isupper(ch) != 0; })) {
    severity = first.substr(0, colon);
    first.erase(0, colon + 1);
  }
  // A line of spaces only makes find_first_not_of return npos, and erase(0, npos) then empties it.
  first.erase(0, first.find_first_not_of(' '));
  while (!first.empty() && (first.back() == ' ' || first.back() == '\r')) first.pop_back();

  const std::string code = sql->sqlstate();
  // Without a SQLSTATE, the bare first line is returned, without a severity.
  if (code.empty()) return first;
  // A duplicate-key line with sqlstate 23505 becomes "ERROR: duplicate key value ... (SQLSTATE
  // 23505)", which HumanizeErrorMessage then turns into a duplicate sentence.
  return severity + ": " + first + " (SQLSTATE " + code + ")";
}

std::string FailureText(const std::exception& e) { return HumanizeErrorMessage(ErrorText(e)); }

}  // namespace response
