#include "internal/service/student/student_service.h"

#include <algorithm>

#include "internal/model/timeutil.h"
#include "internal/repository/student/student_repository.h"
#include "internal/utils/crypto/password.h"
#include "internal/utils/upload/upload.h"

namespace student {

namespace {

// The bcrypt hash of a student's password; a password bcrypt cannot take whole
// is the caller's mistake.
std::string HashStudentPassword(const std::string& password) {
  if (password.size() > crypto::kMaxPasswordBytes) throw BadRequestError(kPasswordTooLong);
  return crypto::HashPassword(password);
}

bool InScope(const Scope& scope, const std::optional<std::uint64_t>& group_id) {
  return scope.empty() || (group_id && std::find(scope.begin(), scope.end(), *group_id) != scope.end());
}

}  // namespace

nlohmann::ordered_json StudentResponse::ToJSON() const {
  nlohmann::ordered_json j;
  auto opt = [](const std::optional<std::uint64_t>& v) { return v ? nlohmann::ordered_json(*v) : nullptr; };
  j["id"] = id;
  j["student_id"] = student_id;
  j["name"] = name;
  j["level_id"] = opt(level_id);
  j["level_name"] = level_name;
  j["group_id"] = opt(group_id);
  j["group_name"] = group_name;
  j["program_id"] = opt(program_id);
  j["program_name"] = program_name;
  j["session_name"] = session_name;
  j["room_name"] = room_name;
  j["religion"] = religion;
  j["status"] = status;
  j["photo_path"] = photo_path;
  j["password_plain"] = password_plain;
  j["created_at"] = created_at ? model::FormatRFC3339(*created_at) : std::string(model::kZeroTimeText);
  return j;
}

StudentResponse ToResponse(const model::Student& s) {
  StudentResponse r;
  r.id = s.id;
  r.student_id = s.student_code;
  r.name = s.name;
  r.level_id = s.level_id;
  r.level_name = s.level ? s.level->name : "-";
  r.group_id = s.group_id;
  r.group_name = s.group ? s.group->name : "-";
  r.program_id = s.program_id;
  if (!r.program_id && s.group) r.program_id = s.group->program_id;
  if (s.program) {
    r.program_name = s.program->name;
  } else if (s.group && s.group->program) {
    r.program_name = s.group->program->name;
  } else {
    r.program_name = "-";
  }
  r.session_name = s.session_name;
  r.room_name = s.room_name;
  r.religion = s.religion;
  r.status = s.status;
  r.photo_path = s.photo_path;
  r.password_plain = s.password_plain;
  r.created_at = s.created_at;
  return r;
}

StudentService::StudentService(std::shared_ptr<repository::student::StudentRepository> repo, model::Clock clock)
    : repo_(std::move(repo)), clock_(clock ? std::move(clock) : model::SystemClock()) {}

std::shared_ptr<database::DB> StudentService::GetDB() const { return repo_->GetDB(); }

ListResult StudentService::GetAllPaginated(const Scope& scope, const std::string& search,
                                           std::optional<std::uint64_t> level_id, std::optional<std::uint64_t> group_id,
                                           std::optional<std::uint64_t> program_id, const std::string& room_name,
                                           int page, int per_page) {
  if (page < 1) page = 1;
  if (per_page <= 0 || per_page > 100) per_page = 20;
  repository::student::StudentFilter f;
  f.search = search;
  f.level_id = level_id;
  f.group_id = group_id;
  f.program_id = program_id;
  f.room_name = room_name;
  f.group_ids = scope;
  auto [rows, total] = repo_->FindAllPaginated(f, page, per_page);
  ListResult out;
  out.page = page;
  out.per_page = per_page;
  out.total = total;
  out.total_pages = static_cast<int>((total + per_page - 1) / per_page);
  out.data.reserve(rows.size());
  for (const auto& s : rows) out.data.push_back(ToResponse(s));
  return out;
}

std::optional<model::Student> StudentService::FindInScope(const Scope& scope, std::uint64_t id) {
  auto s = repo_->FindByID(id);
  if (s && !InScope(scope, s->group_id)) return std::nullopt;
  return s;
}

void StudentService::RequireClassInScope(const Scope& scope, std::uint64_t group_id) {
  if (!InScope(scope, group_id)) throw BadRequestError(kClassNotFound);
}

StudentResponse StudentService::GetByID(const Scope& scope, std::uint64_t id) {
  auto s = FindInScope(scope, id);
  if (!s) throw NotFoundError();
  return ToResponse(*s);
}

std::string StudentService::SavePhoto(const Photo& photo) {
  auto checked = upload::CheckImage(photo.filename, photo.data, upload::kPhotoMaxBytes);
  if (checked.error == upload::ImageError::kFormat) throw BadRequestError(upload::kUnsupportedFormat);
  if (checked.error == upload::ImageError::kTooLarge)
    throw BadRequestError(upload::TooLargeMessage(upload::kPhotoMaxBytes));
  const std::string name = upload::NewUUID() + checked.extension;
  upload::WriteFile(upload::kStudentPhotoDir, name, photo.data);
  return std::string(upload::kStudentPhotoDir) + "/" + name;
}

void StudentService::Create(const Scope& scope, const std::optional<Photo>& photo, const CreateInput& in) {
  RequireClassInScope(scope, in.group_id);
  model::Student s;
  s.student_code = in.student_id;
  s.name = in.name;
  s.password_hash = HashStudentPassword(in.password);
  s.password_plain = in.password;
  s.level_id = in.level_id;
  s.group_id = in.group_id;
  s.program_id = in.program_id;
  s.session_name = in.session_name.empty() ? "Sesi 1" : in.session_name;
  s.room_name = in.room_name;
  s.religion = in.religion;
  s.status = model::student_status::kActive;
  s.photo_path = in.photo_path;
  std::string stored;
  if (photo) {
    stored = SavePhoto(*photo);
    s.photo_path = stored;
  }
  try {
    repo_->Create(s);
  } catch (...) {
    if (!stored.empty()) upload::RemoveInside(upload::kStudentPhotoDir, stored);
    throw;
  }
}

void StudentService::Update(const Scope& scope, std::uint64_t id, const std::optional<Photo>& photo,
                            const UpdateInput& in) {
  std::optional<model::Student> current;
  if (!scope.empty()) {
    current = FindInScope(scope, id);
    if (!current) throw NotFoundError();
  }
  if (in.group_id != 0) RequireClassInScope(scope, in.group_id);

  model::Values v;
  if (!in.student_id.empty()) v["student_id"] = in.student_id;
  if (!in.name.empty()) v["name"] = in.name;
  if (in.level_id != 0) v["level_id"] = in.level_id;
  if (in.group_id != 0) v["group_id"] = in.group_id;
  if (in.program_id) v["program_id"] = *in.program_id == 0 ? model::Value() : model::Value(*in.program_id);
  if (!in.session_name.empty()) v["session_name"] = in.session_name;
  if (!in.room_name.empty()) v["room_name"] = in.room_name;
  if (in.religion) v["religion"] = *in.religion;
  if (!in.status.empty()) v["status"] = in.status;
  if (!in.password.empty()) {
    v["password_hash"] = HashStudentPassword(in.password);
    v["password_plain"] = in.password;
  }

  std::string photo_path = in.photo_path;
  std::string stored;
  if (photo) {
    stored = SavePhoto(*photo);
    photo_path = stored;
  }
  std::string old_photo;
  if (!photo_path.empty()) {
    v["photo_path"] = photo_path;
    if (!current) {
      try {
        current = repo_->FindByID(id);
      } catch (const std::exception&) {
        // Without the old path the old file simply stays.
      }
    }
    if (current) old_photo = current->photo_path;
  }

  std::size_t written = 0;
  try {
    written = repo_->Update(id, v);
  } catch (...) {
    if (!stored.empty()) upload::RemoveInside(upload::kStudentPhotoDir, stored);
    throw;
  }
  if (written == 0) {
    // No such student: nothing to change, and no photo to keep for it.
    if (!stored.empty()) upload::RemoveInside(upload::kStudentPhotoDir, stored);
    return;
  }
  if (!photo_path.empty() && !old_photo.empty() && old_photo != photo_path) {
    upload::RemoveInside(upload::kStudentPhotoDir, old_photo);
  }
}

void StudentService::UpdatePhotoByStudentID(const std::string& code, const std::string& photo_path) {
  auto s = repo_->FindByStudentID(code);
  if (!s) throw NotFoundError();
  repo_->Update(s->id, {{"photo_path", photo_path}});
  if (!s->photo_path.empty() && s->photo_path != photo_path) {
    upload::RemoveInside(upload::kStudentPhotoDir, s->photo_path);
  }
}

void StudentService::Delete(const Scope& scope, std::uint64_t id) {
  if (!scope.empty() && !FindInScope(scope, id)) throw NotFoundError();
  if (repo_->CountExamParticipants(id) > 0) {
    throw std::runtime_error("tidak dapat menghapus siswa karena sudah mengikuti ujian");
  }
  repo_->Delete(id);
}

void StudentService::BulkDelete(const Scope& scope, const std::vector<std::uint64_t>& ids) {
  const std::vector<std::uint64_t> targets = scope.empty() ? ids : repo_->IDsInGroups(ids, scope);
  if (targets.empty()) return;
  if (repo_->CountExamParticipantsByStudentIDs(targets) > 0) {
    throw std::runtime_error("tidak dapat menghapus karena ada siswa yang sudah mengikuti ujian");
  }
  repo_->DeleteBatch(targets);
}

}  // namespace student
