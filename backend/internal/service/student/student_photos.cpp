// Student photos from a ZIP archive, linked by file name to login codes.
//
// The archive is read in memory. Only entries whose names end in .jpg, .jpeg
// or .png are looked at; their content must be such a picture, each at most
// max_entry_bytes, all together at most max_total_bytes (counted while
// inflating, so a declared size cannot lie). An entry's name only decides the
// login code (its base name without the extension); the stored file gets a new
// name in the photo folder.

#include <zip.h>

#include <algorithm>
#include <memory>
#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/repository/student/student_repository.h"
#include "internal/service/errors.h"
#include "internal/service/student/list_index.h"
#include "internal/service/student/student_service.h"
#include "internal/utils/response/response.h"
#include "internal/utils/upload/upload.h"

namespace student {

namespace {

struct ZipCloser {
  // zip_discard closes the archive without writing anything back, which suits an archive opened
  // read-only.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

enum class ReadOutcome { kOk, kTooLarge, kTotalExceeded, kFailed };

// Inflates one entry, stopping as soon as a cap is passed.
ReadOutcome ReadEntry(zip_t* z, zip_uint64_t index, std::size_t max_entry, std::size_t& budget, std::string& out) {
  std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(z, index, 0));
  if (!f) return ReadOutcome::kFailed;
  out.clear();
  char buf[64 * 1024];
  for (;;) {
    const zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
    if (n < 0) return ReadOutcome::kFailed;
    if (n == 0) break;
    // The shared budget is checked before the entry's own cap, and it only shrinks across entries,
    // so once the archive total is passed every further chunk reports kTotalExceeded.
    if (static_cast<std::size_t>(n) > budget) return ReadOutcome::kTotalExceeded;
    budget -= static_cast<std::size_t>(n);
    out.append(buf, static_cast<std::size_t>(n));
    // The cap is checked after appending, so at most max_entry plus one 64 KiB chunk is held
    // before the entry is given up.
    if (out.size() > max_entry) return ReadOutcome::kTooLarge;
  }
  return ReadOutcome::kOk;
}

std::string BaseName(const std::string& name) {
  auto slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

ArchiveLimits DefaultArchiveLimits() { return ArchiveLimits{upload::kPhotoMaxBytes, 1024 * upload::kMiB, 20000}; }

PhotoArchiveResult StudentService::ProcessPhotoZip(const Scope& scope, std::string_view bytes,
                                                   const ArchiveLimits& limits) {
  zip_error_t error;
  zip_error_init(&error);
  // The last argument 0 tells libzip not to free the buffer, so bytes must outlive the archive
  // handle, which is discarded when the call ends.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (src == nullptr) {
    std::string msg = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error(msg);
  }
  std::unique_ptr<zip_t, ZipCloser> z(zip_open_from_source(src, ZIP_RDONLY, &error));
  if (!z) {
    std::string msg = zip_error_strerror(&error);
    // When zip_open_from_source fails the source still belongs to the caller and is freed here; on
    // success the archive owns it. The message is copied before zip_error_fini releases the error.
    zip_source_free(src);
    zip_error_fini(&error);
    throw std::runtime_error(msg);
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  if (count < 0) throw service::BadRequest("arsip ZIP tidak dapat dibaca");
  // The entry count is refused before any entry is read, so an archive with too many entries gives
  // no partial result.
  if (static_cast<std::uint64_t>(count) > limits.max_entries) {
    throw service::BadRequest("arsip ZIP berisi lebih dari " + std::to_string(limits.max_entries) + " berkas");
  }

  PhotoArchiveResult result;
  std::size_t budget = limits.max_total_bytes;
  const auto& allowed = upload::ArchiveImageExtensions();
  const std::string too_large =
      "Ukuran foto melebihi batas " + std::to_string(limits.max_entry_bytes / upload::kMiB) + "MB";
  std::string data;
  // Each entry is either counted in linked or listed in refused with a reason. Nameless entries,
  // folders and names without an allowed extension are skipped silently.
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw_name = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (raw_name == nullptr) continue;
    const std::string name = raw_name;
    if (name.empty() || name.back() == '/' || name.back() == '\\') continue;  // a folder
    const std::string ext = upload::LowerExtension(name);
    if (std::find(allowed.begin(), allowed.end(), ext) == allowed.end()) continue;
    const std::string base = BaseName(name);
    // The login code is the base name with as many trailing characters dropped as the extension
    // has; a name that is only the extension leaves it empty.
    const std::string code = base.substr(0, base.size() - ext.size());
    auto refuse = [&](std::string reason) { result.refused.push_back(Refusal{0, name, code, std::move(reason)}); };

    if (code.empty()) {
      refuse("Nama berkas tidak memuat username siswa");
      continue;
    }
    std::optional<model::Student> s;
    try {
      // A failing lookup refuses only this entry; the loop goes on with the rest.
      s = db_->Run([&](pqxx::nontransaction& n) { return repository::student::FindByStudentID(n, code); });
    } catch (const std::exception& e) {
      refuse(response::HumanizeErrorMessage(response::ErrorText(e)));
      continue;
    }
    if (!s) {
      refuse("Siswa dengan username ini tidak ditemukan");
      continue;
    }
    // An empty scope allows every student; otherwise a student without a class is refused too.
    // These checks come before inflating, so refused entries use none of the total budget.
    if (!scope.empty() && (!s->group_id || std::find(scope.begin(), scope.end(), *s->group_id) == scope.end())) {
      refuse("Siswa ini terdaftar di kelas di luar kelas yang Anda kelola");
      continue;
    }

    switch (ReadEntry(z.get(), static_cast<zip_uint64_t>(i), limits.max_entry_bytes, budget, data)) {
      case ReadOutcome::kOk:
        break;
      case ReadOutcome::kTooLarge:
        refuse(too_large);
        continue;
      case ReadOutcome::kTotalExceeded:
        refuse("Batas total ukuran isi arsip (" + std::to_string(limits.max_total_bytes / upload::kMiB) +
               "MB) terlampaui");
        // Zeroing the budget makes every later entry with content fail the same way, rather than a
        // smaller entry fitting into what was left.
        budget = 0;
        continue;
      case ReadOutcome::kFailed:
        refuse("Berkas di dalam arsip rusak atau tidak dapat dibaca");
        continue;
    }
    // The content is checked as a picture only once it is fully inflated. A kTooLarge from this
    // check gets the same sentence as an oversized read.
    auto checked = upload::CheckImage(name, data, limits.max_entry_bytes, allowed);
    if (!checked.ok()) {
      refuse(checked.error == upload::ImageError::kTooLarge ? too_large : "Isi berkas bukan gambar jpg, jpeg atau png");
      continue;
    }
    // Each entry stages its own file. LinkPhoto commits it only after its transaction returns, so
    // an entry refused from here on is never committed.
    upload::StagedFile stored(upload::kStudentPhotoDir);
    try {
      stored.Write(upload::NewUUID() + checked.extension, data);
    } catch (const std::exception& e) {
      refuse(std::string("Foto gagal disimpan: ") + e.what());
      continue;
    }
    try {
      LinkPhoto(scope, code, stored);
    } catch (const std::exception& e) {
      refuse(response::HumanizeErrorMessage(response::ErrorText(e)));
      continue;
    }
    ++result.linked;
  }
  return result;
}

void StudentService::LinkPhoto(const Scope& scope, const std::string& code, upload::StagedFile& photo) {
  // Made before the transaction, so its destructor announces the change after Tx has committed or
  // thrown.
  StudentsWrite announce;
  db_->Tx([&](pqxx::work& tx) {
    auto s = repository::student::FindByStudentID(tx, code);
    if (!s) throw service::NotFound(kStudentNotFound);
    // The class may have changed since the archive was read.
    if (!scope.empty() && (!s->group_id || std::find(scope.begin(), scope.end(), *s->group_id) == scope.end()))
      throw service::Refused("Siswa ini terdaftar di kelas di luar kelas yang Anda kelola");
    repository::student::Update(tx, s->id, {{"photo_path", photo.StoredPath()}}, clock_);
    if (s->photo_path != photo.StoredPath()) photo.Replaces(s->photo_path);
  });
  // Commit runs only when Tx returned; a throw from the lookup, the scope check or the update
  // skips it.
  photo.Commit();
}

nlohmann::ordered_json PhotoArchiveResult::ToJSON() const {
  nlohmann::ordered_json j;
  j["linked"] = linked;
  // refused holds the count and refused_files the details; student_id in each item is the login
  // code taken from the file name.
  j["refused"] = refused.size();
  auto& list = j["refused_files"] = nlohmann::ordered_json::array();
  for (const auto& r : refused) {
    nlohmann::ordered_json item;
    item["file"] = r.file;
    item["student_id"] = r.student_id;
    item["reason"] = r.reason;
    list.push_back(std::move(item));
  }
  return j;
}

}  // namespace student
