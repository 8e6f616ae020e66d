/*
 * Lists, reads, creates, changes and deletes students, each limited by a Scope of class ids, where
 * an empty scope allows every class. A listing keeps each filter's id order in a ListIndex and
 * reads only the rows of the requested page. Create and Update check the password rule and any
 * uploaded picture, stage the photo file, and commit it only after their transaction succeeds.
 * Every write makes a StudentsWrite before its transaction, and deletion removes only students who
 * never sat an exam.
 */
#include "internal/service/student/student_service.h"

#include <algorithm>
#include <pqxx/pqxx>
#include <span>

#include "internal/database/database.h"
#include "internal/model/religion.h"
#include "internal/model/timeutil.h"
#include "internal/repository/student/student_repository.h"
#include "internal/service/errors.h"
#include "internal/service/student/list_index.h"
#include "internal/service/student/password_rule.h"
#include "internal/utils/crypto/password.h"
#include "internal/utils/scope/scope.h"
#include "internal/utils/upload/upload.h"

namespace student {

namespace {

// The list filter as the key of its kept order.
std::string ListKey(const repository::student::StudentFilter& f) {
  // An absent id and 0 give the same empty field, so both mean no filter.
  auto id = [](const std::optional<std::uint64_t>& v) { return v && *v != 0 ? std::to_string(*v) : std::string(); };
  std::string key = id(f.level_id) + '/' + id(f.group_id) + '/' + id(f.program_id) + '/';
  for (auto g : f.group_ids) key += std::to_string(g) + ',';
  // The free texts last, each with its length, so that no text can pass for another filter.
  key += '/' + std::to_string(f.room_name.size()) + ':' + f.room_name;
  // Example: level 3, group ids 4 and 7, no room and search "ab" give "3///4,7,/0:/2:ab". The
  // scope enters the key through group_ids, so callers with different classes never share an
  // order.
  key += '/' + std::to_string(f.search.size()) + ':' + f.search;
  return key;
}

// A picture sent with a form, checked; throws BadRequest with the format or
// size sentence.
upload::CheckedImage CheckPhoto(const Photo& photo) {
  auto checked = upload::CheckImage(photo.filename, photo.data, upload::kPhotoMaxBytes);
  if (checked.error == upload::ImageError::kFormat) throw service::BadRequest(upload::kUnsupportedFormat);
  if (checked.error == upload::ImageError::kTooLarge)
    throw service::BadRequest(upload::TooLargeMessage(upload::kPhotoMaxBytes));
  return checked;
}

// A failure that is raised later, when its turn among the checks comes.
struct Deferred {
  std::optional<std::string> message;
  void Raise() const {
    if (message) throw service::BadRequest(*message);
  }
};

// Runs fn() and keeps a BadRequest it throws for later.
template <class F>
Deferred Defer(F&& fn) {
  // Only a BadRequest is kept; any other exception leaves Defer at once.
  try {
    fn();
    return {};
  } catch (const service::BadRequest& e) {
    return Deferred{e.what()};
  }
}

bool InScope(const Scope& scope, const std::optional<std::uint64_t>& group_id) {
  // An empty scope admits every student, even one without a class; a non-empty scope needs the
  // student's class id to be in the list.
  return scope.empty() || (group_id && std::find(scope.begin(), scope.end(), *group_id) != scope.end());
}

}  // namespace

nlohmann::ordered_json StudentResponse::ToJSON() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j.get_ref<nlohmann::ordered_json::object_t&>().reserve(16);  // no regrowth, which copies the fields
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
  // A missing creation time is written as model::kZeroTimeText rather than null, while missing ids
  // become null.
  j["created_at"] = created_at ? model::FormatRFC3339(*created_at) : std::string(model::kZeroTimeText);
  return j;
}

StudentResponse ToResponse(const model::Student& s) {
  StudentResponse r;
  r.id = s.id;
  r.student_id = s.student_code;
  r.name = s.name;
  r.level_id = s.level_id;
  // A level or group that s does not carry is shown as "-".
  r.level_name = s.level ? s.level->name : "-";
  r.group_id = s.group_id;
  r.group_name = s.group ? s.group->name : "-";
  r.program_id = s.program_id;
  // A student without a program of its own takes the program id of its class. The name is found
  // the same way: the student's own program, then the class's, then "-".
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

StudentService::StudentService(std::shared_ptr<database::DB> db, model::Clock clock)
    : db_(std::move(db)),
      clock_(clock ? std::move(clock) : model::SystemClock()),
      list_index_(std::make_shared<ListIndex>(clock_)) {}

Scope StudentService::CallerScope(std::uint64_t user_id, const std::string& role) {
  return scope::GetAssignedGroupIDs(*db_, user_id, role);
}

ListResult StudentService::GetAllPaginated(const Scope& scope, const std::string& search,
                                           std::optional<std::uint64_t> level_id, std::optional<std::uint64_t> group_id,
                                           std::optional<std::uint64_t> program_id, const std::string& room_name,
                                           int page, int per_page) {
  // Paging out of range is corrected rather than refused: a page below 1 becomes 1, and a per_page
  // outside 1..100 becomes 20.
  if (page < 1) page = 1;
  if (per_page <= 0 || per_page > 100) per_page = 20;
  repository::student::StudentFilter f;
  f.search = search;
  f.level_id = level_id;
  f.group_id = group_id;
  f.program_id = program_id;
  f.room_name = room_name;
  f.group_ids = scope;
  ListResult out;
  out.page = page;
  out.per_page = per_page;
  db_->Run([&](pqxx::nontransaction& n) {
    // The load callback reads through the same connection. The ids come back as a shared pointer
    // to a const vector, so the slice cut below is taken from that one vector.
    const auto ids = list_index_->Get(ListKey(f), [&] { return repository::student::MatchingIDs(n, f); });
    out.total = static_cast<std::int64_t>(ids->size());
    const std::size_t first = static_cast<std::size_t>(per_page) * static_cast<std::size_t>(page - 1);
    // Example: with 45 matches and per_page 20, page 3 starts at 40 and reads 5 rows. Page 4
    // starts at 60, past the end, so data stays empty while total is 45 and total_pages 3.
    if (first >= ids->size()) return;
    const std::size_t count = std::min<std::size_t>(per_page, ids->size() - first);
    const auto rows = repository::student::FindPageByIDs(n, std::span(*ids).subspan(first, count));
    out.data.reserve(rows.size());
    for (const auto& s : rows) out.data.push_back(ToResponse(s));
  });
  out.total_pages = static_cast<int>((out.total + per_page - 1) / per_page);
  return out;
}

ListResult StudentService::GetAllPaginatedFor(std::uint64_t user_id, const std::string& role, const std::string& search,
                                              std::optional<std::uint64_t> level_id,
                                              std::optional<std::uint64_t> group_id,
                                              std::optional<std::uint64_t> program_id, const std::string& room_name,
                                              int page, int per_page) {
  database::DB::Hold hold(*db_);
  // CallerScope turns the user and role into class ids before the listing runs.
  return GetAllPaginated(CallerScope(user_id, role), search, level_id, group_id, program_id, room_name, page, per_page);
}

StudentResponse StudentService::GetByID(const Scope& scope, std::uint64_t id) {
  auto s = db_->Run([&](pqxx::nontransaction& n) { return repository::student::FindByID(n, id); });
  // A student outside the scope is reported as not found, the same as a missing one.
  if (!s || !InScope(scope, s->group_id)) throw service::NotFound(kStudentNotFound);
  return ToResponse(*s);
}

void StudentService::Create(const Scope& scope, const std::optional<Photo>& photo, const CreateInput& in) {
  // The class is checked before the password, the hash and any file write.
  if (!InScope(scope, in.group_id)) throw service::BadRequest(kClassNotFound);
  model::Student s;
  s.student_code = in.student_id;
  s.name = in.name;
  if (auto refusal = PasswordRefusal(in.password)) throw service::BadRequest(*refusal);
  // The rule is applied before bcrypt, so a refused password costs no hashing.
  s.password_hash = crypto::HashPassword(in.password);
  s.password_plain = in.password;
  s.level_id = in.level_id;
  s.group_id = in.group_id;
  s.program_id = in.program_id;
  s.session_name = in.session_name.empty() ? "Sesi 1" : in.session_name;
  s.room_name = in.room_name;
  s.religion = model::StudentReligion(in.religion);
  s.status = model::student_status::kActive;
  // Only an uploaded picture sets the photo: a path sent as text could name
  // another student's photo (which the next upload would delete), a file
  // outside the uploads or a script URL.
  s.photo_path.clear();
  // The photo is written to staging before the transaction; Commit runs only after Tx returns, so
  // a failed insert leaves it uncommitted.
  upload::StagedFile stored(upload::kStudentPhotoDir);
  if (photo) {
    const auto checked = CheckPhoto(*photo);
    stored.Write(upload::NewUUID() + checked.extension, photo->data);
    s.photo_path = stored.StoredPath();
  }
  // Made after the staged file, so it is destroyed first; because it exists before Tx, the
  // announcement comes after the transaction ends.
  StudentsWrite announce;
  db_->Tx([&](pqxx::work& tx) { repository::student::Create(tx, s, clock_); });
  stored.Commit();
}

void StudentService::Update(const Scope& scope, std::uint64_t id, const std::optional<Photo>& photo,
                            const UpdateInput& in) {
  // The password hash and the photo's check come before the transaction (bcrypt
  // is slow); their refusals are raised in the order the checks run. A
  // password the rule refuses passes only as the one the student holds (the
  // form sends it back unchanged), and is then left as it is.
  std::string hash;
  // An empty password means no change and is never checked.
  const std::optional<std::string> password_rule = in.password.empty() ? std::nullopt : PasswordRefusal(in.password);
  if (!in.password.empty() && !password_rule) hash = crypto::HashPassword(in.password);
  upload::CheckedImage checked;
  // The picture is checked now, but its refusal waits until the scope, class and password checks
  // inside the transaction have passed.
  const Deferred photo_refusal = Defer([&] {
    if (photo) checked = CheckPhoto(*photo);
  });

  upload::StagedFile stored(upload::kStudentPhotoDir);
  std::size_t written = 0;
  StudentsWrite announce;
  db_->Tx([&](pqxx::work& tx) {
    std::optional<model::Student> current;
    // The current row is read only when something needs it: the scope check here, then the held
    // password or the old photo below.
    if (!scope.empty()) {
      current = repository::student::FindByID(tx, id);
      if (!current || !InScope(scope, current->group_id)) throw service::NotFound(kStudentNotFound);
    }
    if (in.group_id != 0 && !InScope(scope, in.group_id)) throw service::BadRequest(kClassNotFound);
    bool write_password = !in.password.empty();
    if (password_rule) {
      if (!current) current = repository::student::FindByID(tx, id);
      // A refused password is let through only when it equals the student's stored plain password.
      // It is then not rewritten, since the student already holds it.
      if (!current || PasswordRefusal(in.password, current->password_plain)) throw service::BadRequest(*password_rule);
      write_password = false;
    }
    photo_refusal.Raise();

    model::Values v;
    // Empty texts and zero ids mean leave unchanged, so these fields cannot be cleared this way.
    // program_id can be cleared: a sent 0 writes null.
    if (!in.student_id.empty()) v["student_id"] = in.student_id;
    if (!in.name.empty()) v["name"] = in.name;
    if (in.level_id != 0) v["level_id"] = in.level_id;
    if (in.group_id != 0) v["group_id"] = in.group_id;
    if (in.program_id) v["program_id"] = *in.program_id == 0 ? model::Value() : model::Value(*in.program_id);
    if (!in.session_name.empty()) v["session_name"] = in.session_name;
    if (!in.room_name.empty()) v["room_name"] = in.room_name;
    if (in.religion) v["religion"] = model::StudentReligion(*in.religion);
    if (!in.status.empty()) v["status"] = in.status;
    if (write_password) {
      v["password_hash"] = hash;
      v["password_plain"] = in.password;
    }

    // Only an uploaded picture changes the photo (see Create).
    std::string photo_path;
    if (photo) {
      stored.Write(upload::NewUUID() + checked.extension, photo->data);
      photo_path = stored.StoredPath();
    }
    if (!photo_path.empty()) {
      v["photo_path"] = photo_path;
      if (!current) current = repository::student::FindByID(tx, id);
      // The photo the student had goes to Replaces only when its path differs from the new file's.
      if (current && current->photo_path != photo_path) stored.Replaces(current->photo_path);
    }
    written = repository::student::Update(tx, id, v, clock_);
  });
  // No such student: nothing changed, and no photo is kept for it.
  if (written > 0) stored.Commit();
}

namespace {

// Deletes students who never sat an exam: one who has an exam session or a
// participation that started refuses the whole list with `refusal`; the
// enrolments of the others in exams not started and their seats go with them.
void DeleteNeverSat(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids, const char* refusal) {
  // Either count above zero refuses every id in the list, so a list is never partly deleted.
  if (repository::student::CountExamSessionsOf(tx, ids) > 0 ||
      repository::student::CountStartedParticipantRowsOf(tx, ids) > 0) {
    throw service::Refused(refusal);
  }
  repository::student::DeleteUnsatEnrolments(tx, ids);
  repository::student::DeleteBatch(tx, ids);
}

}  // namespace

void StudentService::Delete(const Scope& scope, std::uint64_t id) {
  StudentsWrite announce;
  db_->Tx([&](pqxx::work& tx) {
    // Without a scope the id is not looked up first. A scoped caller gets NotFound for a student
    // outside its classes.
    if (!scope.empty()) {
      auto s = repository::student::FindByID(tx, id);
      if (!s || !InScope(scope, s->group_id)) throw service::NotFound(kStudentNotFound);
    }
    DeleteNeverSat(tx, {id}, "tidak dapat menghapus siswa karena sudah mengikuti ujian");
  });
}

void StudentService::BulkDelete(const Scope& scope, const std::vector<std::uint64_t>& ids) {
  StudentsWrite announce;
  db_->Tx([&](pqxx::work& tx) {
    // For a scoped caller the ids go through IDsInGroups with the scope, and only what it returns
    // is deleted. An empty result deletes nothing and returns normally.
    const std::vector<std::uint64_t> targets = scope.empty() ? ids : repository::student::IDsInGroups(tx, ids, scope);
    if (targets.empty()) return;
    DeleteNeverSat(tx, targets, "tidak dapat menghapus karena ada siswa yang sudah mengikuti ujian");
  });
}

}  // namespace student
