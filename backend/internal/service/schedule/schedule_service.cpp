/*
 * Runs every exam-schedule operation. Each public method checks its input, then works inside one
 * database transaction (db_->Tx) or one read with no transaction (db_->Run), and calls the
 * repository functions in a fixed order. The caller's reach is applied through RequireVisible for
 * one schedule and VisibilityOf for lists. Writes that link banks go through RequireBanks, deletes
 * run CheckDeletable before DeleteChecked, and reads attach related records with LoadRelations.
 * Voiding and restoring a question rewrite the schedule's voided list inside a transaction and
 * only then call the injected rescorer; its failure comes back as a message, not an exception. The
 * shared state is the database handle, the rescorer, the timezone setting, the clock and the
 * optional TimesSaved callback.
 */
#include "internal/service/schedule/schedule_service.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>
#include <unordered_map>
#include <unordered_set>

#include "internal/config/config.h"
#include "internal/database/database.h"
#include "internal/model/jsonutil.h"
#include "internal/model/religion.h"
#include "internal/repository/schedule/schedule_repository.h"
#include "internal/service/bank/bank_access.h"
#include "internal/service/errors.h"
#include "internal/utils/response/response.h"
#include "internal/utils/text/text.h"

namespace schedule {

namespace repo = repository::schedule;
using ojson = nlohmann::ordered_json;
using Ids = std::vector<std::uint64_t>;

namespace {

// Lifecycle operations throw this when a row is missing, and other messages in this file use it as
// their suffix.
constexpr const char* kRecordNotFound = "record not found";

// Administrators and operators reach every schedule; anyone else only those the
// visibility rule admits.
bool SeesEverySchedule(const std::string& role) {
  return role == model::role::kAdmin || role == model::role::kOperator;
}

// nullopt means no restriction. Otherwise the caller's id is handed to the repository filters,
// which keep only the schedules the visibility rule admits for that id.
repo::Visibility VisibilityOf(const Caller& caller) {
  if (SeesEverySchedule(caller.role)) return std::nullopt;
  return caller.id;
}

// Refuses a schedule outside the caller's reach as a missing one.
void RequireVisible(pqxx::transaction_base& tx, const Caller& caller, std::uint64_t id) {
  if (SeesEverySchedule(caller.role)) return;
  // A schedule that does not exist and one out of reach both end here with the same NotFound, so
  // the answer does not show whether the id exists.
  if (!repo::IsVisible(tx, id, caller.id)) throw service::NotFound(kScheduleNotFound);
}

// Every bank must exist, not be deleted and be within the caller's reach.
void RequireBanks(pqxx::transaction_base& tx, const Caller& caller, const Ids& bank_ids) {
  // Some callers pass only part of a schedule's banks (Update passes just the added ones), so an
  // empty list means nothing to check.
  if (bank_ids.empty()) return;
  const Ids live = repo::LiveBankIDs(tx, bank_ids);
  // One query fetches the live ids; the set then tests each requested id, and a duplicate id in
  // bank_ids gets the same answer each time.
  const std::unordered_set<std::uint64_t> alive(live.begin(), live.end());
  const bool every = bank::ReachesEveryBank(caller.role);
  for (auto id : bank_ids) {
    // For each id the existence check comes before the access check, so a deleted bank reports a
    // missing reference even for a caller who could not reach it.
    if (!alive.count(id)) throw std::runtime_error(kMissingReference);
    if (!every && !bank::CanAccessBank(tx, caller.id, caller.role, id)) throw service::Forbidden(kBankRefused);
  }
}

// Any other target_type, the empty string included, is treated as a class (group) target.
bool TargetsStudents(const ScheduleInput& in) { return in.target_type == "student"; }

// The nine rule flags: column, field of the request, field of the record.
struct Flag {
  // The column name goes into the SentColumns of a create and is the key of the Values map of an
  // update.
  const char* column;
  // Pointer to the optional flag in the request; nullopt means the flag was not sent.
  std::optional<bool> ScheduleFlags::*in;
  bool model::Schedule::*rec;
};
// Create and Update both loop over this table, so a flag must be listed here to be stored at all.
constexpr Flag kFlags[] = {
    {"random_questions", &ScheduleFlags::random_questions, &model::Schedule::random_questions},
    {"random_options", &ScheduleFlags::random_options, &model::Schedule::random_options},
    {"show_result", &ScheduleFlags::show_result, &model::Schedule::show_result},
    {"show_explanation", &ScheduleFlags::show_explanation, &model::Schedule::show_explanation},
    {"use_token", &ScheduleFlags::use_token, &model::Schedule::use_token},
    {"prevent_cheating", &ScheduleFlags::prevent_cheating, &model::Schedule::prevent_cheating},
    {"require_logout_code", &ScheduleFlags::require_logout_code, &model::Schedule::require_logout_code},
    {"strict_end_time", &ScheduleFlags::strict_end_time, &model::Schedule::strict_end_time},
    {"must_answer_all", &ScheduleFlags::must_answer_all, &model::Schedule::must_answer_all},
};

// The time order and the target of a create or update.
void CheckWindowAndTarget(const ScheduleInput& in) {
  // Only an end before the start is refused; an equal start and end pass.
  if (in.end_datetime < in.start_datetime) throw service::BadRequest("end_datetime harus setelah start_datetime");
  if (TargetsStudents(in)) {
    if (in.student_ids.empty()) throw service::BadRequest("pilih setidaknya satu siswa untuk target peserta spesifik");
  } else if (in.group_ids.empty()) {
    throw service::BadRequest("pilih setidaknya satu rombel / kelas");
  }
}

// Keeps the first occurrence and the input order: {4, 2, 4, 7, 2} gives {4, 2, 7}.
Ids Distinct(const Ids& ids) {
  Ids out;
  std::unordered_set<std::uint64_t> seen;
  for (auto id : ids) {
    if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

// Runs one step of a duplication; a failure is reported with its prefix.
template <class F>
auto Step(const char* prefix, F&& f) {
  try {
    return f();
  } catch (const service::Error&) {
    // service::Error passes through unchanged, so refusals meant for the user keep their type and
    // text; any other exception becomes runtime_error with the step's prefix.
    throw;
  } catch (const std::exception& e) {
    throw std::runtime_error(prefix + response::ErrorText(e));
  }
}

// The checks before a schedule may be deleted.
void CheckDeletable(pqxx::transaction_base& tx, std::uint64_t id, bool force) {
  // Ongoing sessions block a delete even with force; force only passes over finished history.
  const auto ongoing = repo::CountOngoingSessions(tx, id);
  if (ongoing > 0)
    throw service::Refused("tidak dapat menghapus jadwal: ada " + std::to_string(ongoing) +
                           " peserta yang sedang aktif mengerjakan ujian");
  const auto history = repo::CountSessions(tx, id);
  // With force false, any recorded session refuses the delete, and the message states how many
  // there are.
  if (history > 0 && !force)
    throw service::Refused("jadwal ini memiliki " + std::to_string(history) +
                           " data riwayat pengerjaan siswa. Untuk keamanan data nilai, jadwal tidak dapat dihapus "
                           "secara langsung. Anda dapat Mengarsipkan jadwal ini atau gunakan opsi Hapus Paksa (Force "
                           "Delete)");
}

// Deletes the schedules (already checked) with their exam sessions, violations,
// links and participants.
void DeleteChecked(pqxx::transaction_base& tx, const Ids& ids) {
  // Dependent rows go first and the schedule rows last. Only that final step gets a prefix; the
  // others propagate their own errors.
  repo::DeleteSessionsAndViolations(tx, ids);
  repo::DeleteScheduleBanks(tx, ids);
  repo::DeleteScheduleGroups(tx, ids);
  repo::DeleteParticipants(tx, ids);
  Step("gagal menghapus jadwal: ", [&] { repo::DeleteSchedule(tx, ids); });
}

// Loads the event, creator, bank, class and participant relations of the
// schedules, one statement per relation. With `details` the banks carry their
// subject and the classes their level, and participants come without students.
void LoadRelations(pqxx::transaction_base& tx, std::vector<model::Schedule>& list, bool details) {
  // Nothing to load for an empty page. Each relation below is one statement for the whole list,
  // not one per schedule.
  if (list.empty()) return;
  Ids ids, event_ids, user_ids;
  for (const auto& s : list) {
    ids.push_back(s.id);
    if (s.event_id) event_ids.push_back(*s.event_id);
    if (s.created_by_id) user_ids.push_back(*s.created_by_id);
  }
  // Objects sit behind shared_ptr so that several schedules or links naming the same event, user,
  // bank or class share one object.
  std::unordered_map<std::uint64_t, std::shared_ptr<model::ExamEvent>> events;
  for (auto& e : repo::FindEvents(tx, Distinct(event_ids))) {
    const auto id = e.id;
    events[id] = std::make_shared<model::ExamEvent>(std::move(e));
  }
  std::unordered_map<std::uint64_t, std::shared_ptr<model::User>> users;
  for (auto& u : repo::FindUsers(tx, Distinct(user_ids))) {
    const auto id = u.id;
    users[id] = std::make_shared<model::User>(std::move(u));
  }

  // The links are kept so they can be moved into their schedules at the end; bank ids are taken
  // from them before the banks are fetched.
  auto bank_links = repo::FindBanksLinks(tx, ids);
  Ids bank_ids;
  for (const auto& l : bank_links) bank_ids.push_back(l.bank_id);
  std::unordered_map<std::uint64_t, std::shared_ptr<model::QuestionBank>> banks;
  Ids subject_ids;
  for (auto& b : repo::FindBanks(tx, Distinct(bank_ids))) {
    if (b.subject_id) subject_ids.push_back(*b.subject_id);
    const auto id = b.id;
    banks[id] = std::make_shared<model::QuestionBank>(std::move(b));
  }
  // Subjects are fetched only in detail mode, and a bank whose subject is not found keeps an empty
  // subject.
  if (details) {
    std::unordered_map<std::uint64_t, std::shared_ptr<model::Subject>> subjects;
    for (auto& s : repo::FindSubjects(tx, Distinct(subject_ids))) {
      const auto id = s.id;
      subjects[id] = std::make_shared<model::Subject>(std::move(s));
    }
    for (auto& [id, b] : banks) {
      if (b->subject_id) {
        if (auto it = subjects.find(*b->subject_id); it != subjects.end()) b->subject = it->second;
      }
    }
  }

  auto group_links = repo::FindGroupLinks(tx, ids);
  Ids group_ids;
  for (const auto& l : group_links) group_ids.push_back(l.group_id);
  std::unordered_map<std::uint64_t, std::shared_ptr<model::Group>> groups;
  Ids level_ids;
  for (auto& g : repo::FindGroups(tx, Distinct(group_ids))) {
    level_ids.push_back(g.level_id);
    const auto id = g.id;
    groups[id] = std::make_shared<model::Group>(std::move(g));
  }
  if (details) {
    std::unordered_map<std::uint64_t, std::shared_ptr<model::Level>> levels;
    for (auto& l : repo::FindLevels(tx, Distinct(level_ids))) {
      const auto id = l.id;
      levels[id] = std::make_shared<model::Level>(std::move(l));
    }
    for (auto& [id, g] : groups) {
      // A class whose level is not found keeps an empty level pointer.
      if (auto it = levels.find(g->level_id); it != levels.end()) g->level = it->second;
    }
  }

  auto participants = repo::FindParticipants(tx, ids);
  std::unordered_map<std::uint64_t, std::shared_ptr<model::Student>> students;
  // Students are loaded only for the list view; with details the participants keep an empty
  // student pointer.
  if (!details) {
    for (auto& st : repo::FindParticipantStudents(tx, ids)) {
      // The plain password is cleared before the student is attached, so it does not travel with
      // the schedule.
      st.password_plain.clear();
      const auto id = st.id;
      students[id] = std::make_shared<model::Student>(std::move(st));
    }
  }

  // Links and participants find their schedule by schedule_id through this map; it points into
  // `list`, which must not be resized while the map is in use.
  std::unordered_map<std::uint64_t, model::Schedule*> by_id;
  for (auto& s : list) {
    by_id[s.id] = &s;
    if (s.event_id) {
      if (auto it = events.find(*s.event_id); it != events.end()) s.event = it->second;
    }
    if (s.created_by_id) {
      if (auto it = users.find(*s.created_by_id); it != users.end()) s.created_by = it->second;
    }
  }
  for (auto& l : bank_links) {
    if (auto it = banks.find(l.bank_id); it != banks.end()) l.bank = it->second;
    // Each link is moved into its schedule, so bank_links holds moved-from entries afterwards.
    by_id[l.schedule_id]->schedule_banks.push_back(std::move(l));
  }
  for (auto& l : group_links) {
    if (auto it = groups.find(l.group_id); it != groups.end()) l.group = it->second;
    by_id[l.schedule_id]->schedule_groups.push_back(std::move(l));
  }
  for (auto& p : participants) {
    if (auto it = students.find(p.student_id); it != students.end()) p.student = it->second;
    by_id[p.schedule_id]->participants.push_back(std::move(p));
  }
}

// Question ids of a question_sequence text: a JSON list of ids with at least one
// entry, else nothing.
Ids SequenceIDs(const std::string& text) {
  // Parsing with exceptions off: "[3,5]" gives {3,5}, while "[]", "{}" or text that is not JSON
  // give nothing.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_array() || j.empty()) return {};
  Ids out;
  for (const auto& v : j) {
    // One entry that is not an unsigned integer discards the whole list: "[3,-1]" gives nothing,
    // not {3}.
    if (!v.is_number_unsigned()) return {};
    out.push_back(v.get<std::uint64_t>());
  }
  return out;
}

std::int64_t SaturatingOffset(std::int64_t page, std::int64_t per_page) {
  // Page 0 or below reads as the first page.
  if (page < 1) return 0;
  // The product is taken in 128 bits so a huge page cannot overflow: page 3 with 15 per page gives
  // 30, and a result past the int64 maximum is capped at that maximum.
  const auto pages = static_cast<__int128>(page - 1);
  const __int128 offset = pages * per_page;
  if (offset > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(offset);
}

}  // namespace

Rescorer NoRescoring() {
  return [](std::uint64_t) -> std::int64_t { return 0; };
}

// ---- JSON forms ----

ojson LeftOut::ToJSON() const {
  // Total() is written first, then the three counts it sums, then up to five unrecognised
  // spellings under "unknown_religions".
  ojson j;
  j["total"] = Total();
  j["other_religion"] = other_religion;
  j["no_religion"] = no_religion;
  j["unknown_religion"] = unknown_religion;
  j["unknown_religions"] = unknown;
  return j;
}

ojson Stats::ToJSON() const {
  // ordered_json keeps the keys in the order they are set here.
  ojson j = ojson::object();
  j["total"] = total;
  j["active"] = active;
  j["archived"] = archived;
  j["ongoing"] = ongoing;
  j["upcoming"] = upcoming;
  j["past"] = past;
  return j;
}

ojson FormData::ToJSON() const {
  ojson b = ojson::array();
  for (const auto& x : banks) {
    ojson o = ojson::object();
    o["id"] = x.id;
    o["title"] = x.title;
    o["code"] = x.code;
    o["total_questions"] = x.total_questions;
    o["passing_grade"] = model::JsonNumber(x.passing_grade);
    // subject_name is left out of a bank entry when it is empty, and level_name is treated the
    // same way for classes below.
    if (!x.subject_name.empty()) o["subject_name"] = x.subject_name;
    b.push_back(std::move(o));
  }
  ojson g = ojson::array();
  for (const auto& x : groups) {
    ojson o = ojson::object();
    o["id"] = x.id;
    o["name"] = x.name;
    o["code"] = x.code;
    if (!x.level_name.empty()) o["level_name"] = x.level_name;
    g.push_back(std::move(o));
  }
  ojson e = ojson::array();
  for (const auto& x : events) {
    ojson o = ojson::object();
    o["id"] = x.id;
    o["name"] = x.name;
    o["code"] = x.code;
    e.push_back(std::move(o));
  }
  ojson j = ojson::object();
  j["banks"] = std::move(b);
  j["groups"] = std::move(g);
  j["events"] = std::move(e);
  j["server_timezone"] = server_timezone;
  return j;
}

std::string CutUtf8(const std::string& text, std::size_t max_bytes) {
  // Text that already fits is returned whole.
  if (text.size() <= max_bytes) return text;
  // The byte at max_bytes would be the first byte dropped; while it is a UTF-8 continuation byte
  // (10xxxxxx) the cut moves back. For "héllo" cut at 2, byte 2 is the second byte of é, so the
  // cut becomes 1 and the result is "h".
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// ---- the service ----

ScheduleService::ScheduleService(std::shared_ptr<database::DB> db, Rescorer rescorer, std::string configured_timezone,
                                 model::Clock clock)
    : db_(std::move(db)),
      rescorer_(rescorer ? std::move(rescorer) : NoRescoring()),
      configured_timezone_(std::move(configured_timezone)),
      clock_(clock ? std::move(clock) : model::SystemClock()) {}

model::Schedule ScheduleService::Create(const Caller& caller, const ScheduleInput& in) {
  // Checked before the transaction, so a bad window or target never opens one.
  CheckWindowAndTarget(in);
  return db_->Tx([&](pqxx::work& tx) {
    RequireBanks(tx, caller, in.bank_ids);

    // Zero values take the column defaults: a passing grade of 0 becomes 75,
    // no attempts 1, an empty session name "Sesi 1". The flags are stored as
    // sent, false included; a flag left out takes its column default.
    model::Schedule s;
    // Records which columns were explicitly sent, so the insert can leave the others to their
    // defaults.
    model::SentColumns sent;
    s.event_id = in.event_id;
    s.title = in.title;
    s.start_datetime = in.start_datetime;
    s.end_datetime = in.end_datetime;
    s.duration_minutes = in.duration_minutes;
    s.min_duration_minutes = in.min_duration_minutes;
    // Each flag is read from the request and written into the record through the table's member
    // pointers.
    for (const auto& f : kFlags) model::TakeSent(in.*f.in, s.*f.rec, f.column, sent);
    s.type_order = in.type_order;
    s.target_type = in.target_type;
    s.max_attempts = in.max_attempts;
    s.passing_grade = in.passing_grade;
    s.session_name = in.session_name;
    s.target_religion = model::TargetReligion(in.target_religion);
    s.scoring_system = in.scoring_system;
    s.irt_scale = in.irt_scale;
    s.created_by_id = caller.id;
    // The link and enrolment calls below read s.id after this insert.
    repo::InsertSchedule(tx, s, clock_, sent);

    repo::InsertScheduleBanks(tx, s.id, in.bank_ids);
    // A student target links the classes of the chosen students and enrols exactly those students.
    // A class target enrols the classes' students, filtered by the target religion.
    if (TargetsStudents(in)) {
      repo::InsertGroupsOfStudents(tx, s.id, in.student_ids);
      repo::EnrollStudents(tx, s.id, in.student_ids);
    } else {
      repo::InsertScheduleGroups(tx, s.id, in.group_ids);
      repo::EnrollGroups(tx, s.id, in.group_ids, s.target_religion);
    }
    return s;
  });
}

void ScheduleService::Update(const Caller& caller, std::uint64_t id, const ScheduleInput& in) {
  db_->Tx([&](pqxx::work& tx) {
    // Visibility comes before the lookup, so a hidden schedule is NotFound, not "record not
    // found".
    RequireVisible(tx, caller, id);
    auto current = repo::FindScheduleForUpdate(tx, id);
    if (!current) throw std::runtime_error(kRecordNotFound);
    // The archived check comes before the input checks, so an archived schedule is refused
    // whatever the body says.
    if (current->is_archived)
      throw service::Refused("jadwal yang diarsipkan tidak dapat diperbarui. Restore terlebih dahulu");
    CheckWindowAndTarget(in);

    // Only the banks this update adds need the caller's reach.
    Ids added;
    {
      std::unordered_set<std::uint64_t> linked;
      for (const auto& l : repo::FindScheduleBanks(tx, id)) linked.insert(l.bank_id);
      for (auto b : in.bank_ids) {
        if (!linked.count(b)) added.push_back(b);
      }
    }
    // Banks already linked are not checked again, so a caller can keep a bank they cannot reach
    // now.
    RequireBanks(tx, caller, added);

    const std::string religion = model::TargetReligion(in.target_religion);
    // The zero and empty defaults here mirror the column defaults Create relies on: grade 0
    // becomes 75, attempts 0 become 1, an empty type_order becomes "[]".
    model::Values v = {
        {"event_id", in.event_id},
        {"title", in.title},
        {"target_type", in.target_type.empty() ? std::string("group") : in.target_type},
        {"start_datetime", in.start_datetime},
        {"end_datetime", in.end_datetime},
        {"duration_minutes", static_cast<long long>(in.duration_minutes)},
        {"min_duration_minutes", static_cast<long long>(in.min_duration_minutes)},
        {"session_name", in.session_name},
        {"type_order", in.type_order.empty() ? std::string("[]") : in.type_order},
        {"max_attempts", static_cast<long long>(in.max_attempts == 0 ? 1 : in.max_attempts)},
        {"passing_grade", in.passing_grade == 0 ? 75.0 : in.passing_grade},
        {"target_religion", religion},
        {"scoring_system", in.scoring_system.empty() ? std::string("classical") : in.scoring_system},
        {"irt_scale", in.irt_scale.empty() ? std::string("standard_100") : in.irt_scale},
    };
    for (const auto& f : kFlags) v[f.column] = (in.*f.in).value_or(false);  // an update stores a flag left out as false
    repo::UpdateScheduleColumns(tx, id, v, clock_);

    // Bank and class links are replaced wholesale, not diffed against the stored ones.
    repo::DeleteScheduleBanks(tx, {id});
    repo::InsertScheduleBanks(tx, id, in.bank_ids);
    repo::DeleteScheduleGroups(tx, {id});
    if (TargetsStudents(in)) {
      repo::InsertGroupsOfStudents(tx, id, in.student_ids);
      // Participants are removed only after the new class links are in place and before enrolment
      // re-adds the targets; the students of the new list are passed along.
      repo::DeleteUnstartedParticipants(tx, id, &in.student_ids);
      repo::EnrollStudents(tx, id, in.student_ids);
    } else {
      repo::InsertScheduleGroups(tx, id, in.group_ids);
      repo::DeleteUnstartedParticipants(tx, id, nullptr);
      repo::EnrollGroups(tx, id, in.group_ids, religion);
    }
  });
  // Runs only after the transaction has returned, so a failed update never reaches the callback.
  // strict_end_time uses the same value_or(false) the update stored.
  if (times_saved_) times_saved_(id, in.duration_minutes, in.strict_end_time.value_or(false), in.end_datetime);
}

void ScheduleService::ToggleActive(const Caller& caller, std::uint64_t id, bool active) {
  db_->Tx([&](pqxx::work& tx) {
    RequireVisible(tx, caller, id);
    auto s = repo::FindScheduleForUpdate(tx, id);
    if (!s) throw std::runtime_error(kRecordNotFound);
    if (s->is_archived) throw service::Refused("jadwal yang diarsipkan tidak dapat diaktifkan/dinonaktifkan");
    // Only switching off is blocked by running sessions; switching on needs no check.
    if (!active) {
      const auto ongoing = repo::CountOngoingSessions(tx, id);
      if (ongoing > 0)
        throw service::Refused("tidak dapat menonaktifkan jadwal: ada " + std::to_string(ongoing) +
                               " sesi ujian yang sedang berlangsung");
    }
    repo::UpdateScheduleColumns(tx, id, {{"is_active", active}}, clock_);
  });
}

void ScheduleService::Archive(const Caller& caller, std::uint64_t id) {
  db_->Tx([&](pqxx::work& tx) {
    RequireVisible(tx, caller, id);
    // The time is read once here and passed in, so the injected clock decides the archive time.
    repo::ArchiveSchedules(tx, {id}, caller.id, clock_(), false);
  });
}

void ScheduleService::Restore(const Caller& caller, std::uint64_t id) {
  db_->Tx([&](pqxx::work& tx) {
    RequireVisible(tx, caller, id);
    repo::RestoreSchedules(tx, {id}, clock_());
  });
}

std::int64_t ScheduleService::BulkArchive(const Caller& caller, const std::vector<std::uint64_t>& ids) {
  // An empty list returns 0 without opening a transaction.
  if (ids.empty()) return 0;
  return db_->Tx([&](pqxx::work& tx) {
    // Staff who see every schedule get their ids only deduplicated; others keep just the ids they
    // can see. Ids out of reach are passed over, not refused.
    const Ids reach = SeesEverySchedule(caller.role) ? Distinct(ids) : repo::VisibleIDs(tx, ids, caller.id);
    return repo::ArchiveSchedules(tx, reach, caller.id, clock_(), true);
  });
}

std::int64_t ScheduleService::BulkRestore(const Caller& caller, const std::vector<std::uint64_t>& ids) {
  if (ids.empty()) return 0;
  return db_->Tx([&](pqxx::work& tx) {
    const Ids reach = SeesEverySchedule(caller.role) ? Distinct(ids) : repo::VisibleIDs(tx, ids, caller.id);
    return repo::RestoreSchedules(tx, reach, clock_());
  });
}

void ScheduleService::Delete(const Caller& caller, std::uint64_t id, bool force) {
  db_->Tx([&](pqxx::work& tx) {
    RequireVisible(tx, caller, id);
    CheckDeletable(tx, id, force);
    DeleteChecked(tx, {id});
  });
}

std::int64_t ScheduleService::BulkDelete(const Caller& caller, const std::vector<std::uint64_t>& ids, bool force) {
  if (ids.empty()) return 0;
  return db_->Tx([&](pqxx::work& tx) {
    // Ids that do not exist or are out of reach drop out here and are not counted.
    const Ids found = repo::VisibleIDs(tx, ids, VisibilityOf(caller));
    // All checks run before anything is deleted; one refusal throws, and the whole transaction,
    // earlier checks included, rolls back.
    for (auto id : found) CheckDeletable(tx, id, force);
    DeleteChecked(tx, found);
    // The count is the number of ids that survived the visibility filter.
    return static_cast<std::int64_t>(found.size());
  });
}

model::Schedule ScheduleService::Duplicate(const Caller& caller, std::uint64_t id) {
  return db_->Tx([&](pqxx::work& tx) {
    RequireVisible(tx, caller, id);
    auto source = repo::FindSchedule(tx, id);
    if (!source) throw std::runtime_error(std::string("jadwal asal tidak ditemukan: ") + kRecordNotFound);
    Ids bank_ids;
    for (const auto& l : repo::FindScheduleBanks(tx, id)) bank_ids.push_back(l.bank_id);
    RequireBanks(tx, caller, bank_ids);

    // The title is cut on a UTF-8 character boundary to at most 250 bytes, prefix included.
    const std::string title = CutUtf8("[Salin] " + source->title, 250);
    // A caller id of 0 stores no creator rather than user 0.
    const std::optional<std::uint64_t> creator =
        caller.id != 0 ? std::optional<std::uint64_t>(caller.id) : std::nullopt;
    auto copy = Step("gagal membuat duplikasi jadwal: ",
                     [&] { return repo::InsertScheduleCopy(tx, id, title, creator, clock_()); });
    Step("gagal menyalin bank soal: ", [&] { repo::CopyScheduleBanks(tx, id, copy.id); });
    Step("gagal menyalin kelas rombel: ", [&] { repo::CopyScheduleGroups(tx, id, copy.id); });
    // Enrolment comes from the copy's own class links just copied, using the copy's target
    // religion, so only class-based enrolment is done here.
    Step("gagal mendaftarkan peserta: ",
         [&] { repo::EnrollGroups(tx, copy.id, repo::ScheduleGroupIDs(tx, copy.id), copy.target_religion); });
    return copy;
  });
}

// ---- queries ----

Stats ScheduleService::GetStats(const Caller& caller) {
  Stats out;
  try {
    // The time is read once so every count uses the same instant.
    const auto now = clock_();
    auto row = db_->Run([&](pqxx::nontransaction& n) { return repo::CountStats(n, now, VisibilityOf(caller)); });
    out.total = row.total;
    out.active = row.active;
    out.archived = row.archived;
    out.ongoing = row.ongoing;
    out.upcoming = row.upcoming;
    out.past = row.past;
  } catch (const std::exception&) {
    // The statistics never fail: a count that cannot be read shows 0.
  }
  return out;
}

Page ScheduleService::GetPaginated(const Caller& caller, const ListFilter& filter) {
  repo::ListQuery q;
  q.search = filter.search;
  q.event_id = filter.event_id;
  q.archived = filter.is_archived;
  // A per_page of 0 or below falls back to 15 rows; the offset is computed from that effective
  // limit.
  q.limit = filter.per_page <= 0 ? 15 : filter.per_page;
  q.offset = SaturatingOffset(filter.page, q.limit);
  q.visible_to = VisibilityOf(caller);
  return db_->Run([&](pqxx::nontransaction& n) {
    Page page;
    page.total = repo::CountSchedules(n, q);
    page.schedules = repo::FindSchedulesPage(n, q);
    LoadRelations(n, page.schedules, false);
    Ids ids;
    for (const auto& sc : page.schedules) ids.push_back(sc.id);
    // Only the schedules on this page are checked.
    for (const auto& r : repo::FindUnenrolledReligions(n, ids)) {
      // A student of the target religion outside the list joined the class
      // after the schedule was saved: not left out by the target.
      if (model::ReligionMatchesTarget(r.religion, r.target_religion)) continue;
      // operator[] creates an entry only for a schedule that leaves at least one student out,
      // which keeps the map to those schedules.
      LeftOut& out = page.left_out[r.schedule_id];
      if (model::KnownReligion(r.religion)) {
        out.other_religion += r.students;
      } else if (text::Trim(r.religion).empty()) {
        out.no_religion += r.students;
      } else {
        out.unknown_religion += r.students;
        // Counts keep growing past five, but only the first five spellings met are kept.
        if (out.unknown.size() < 5) out.unknown.push_back(r.religion);
      }
    }
    return page;
  });
}

model::Schedule ScheduleService::GetByID(const Caller& caller, std::uint64_t id) {
  return db_->Run([&](pqxx::nontransaction& n) {
    // A visible id whose row is gone still ends as NotFound on the next line.
    RequireVisible(n, caller, id);
    auto s = repo::FindSchedule(n, id);
    if (!s) throw service::NotFound(kScheduleNotFound);
    // LoadRelations works on a vector, so the single schedule is wrapped in one and moved back
    // out.
    std::vector<model::Schedule> one{std::move(*s)};
    LoadRelations(n, one, true);
    return std::move(one.front());
  });
}

FormData ScheduleService::GetFormData(const Caller& caller) {
  FormData out;
  db_->Run([&](pqxx::nontransaction& n) {
    // Only the guru role has the bank choices limited to banks tied to its id; every other role
    // gets all choices.
    const std::optional<std::uint64_t> owner =
        caller.role == model::role::kGuru ? std::optional<std::uint64_t>(caller.id) : std::nullopt;
    for (auto& b : repo::FindBankChoices(n, owner)) {
      out.banks.push_back(FormData::Bank{b.id, b.title, b.code, b.subject_name, b.total_questions, b.passing_grade});
    }
    for (auto& g : repo::FindGroupChoices(n)) out.groups.push_back(FormData::Group{g.id, g.name, g.code, g.level_name});
    for (auto& e : repo::FindEventChoices(n)) out.events.push_back(FormData::Event{e.id, e.name, e.code});
  });
  // Read outside the database call; the configured value is passed through
  // config::EffectiveTimezone, which gives the zone actually in effect.
  out.server_timezone = config::EffectiveTimezone(configured_timezone_);
  return out;
}

std::vector<model::Question> ScheduleService::GetScheduleQuestions(const Caller& caller, std::uint64_t id) {
  return db_->Run([&](pqxx::nontransaction& n) {
    RequireVisible(n, caller, id);
    if (!repo::FindSchedule(n, id)) throw std::runtime_error(std::string("jadwal tidak ditemukan: ") + kRecordNotFound);
    Ids bank_ids;
    for (const auto& l : repo::FindScheduleBanks(n, id)) bank_ids.push_back(l.bank_id);
    if (bank_ids.empty()) {
      // A schedule without bank links: the banks behind the first exam session
      // that has drawn its questions.
      for (const auto& text : repo::SessionSequences(n, id)) {
        Ids questions = SequenceIDs(text);
        // A session that has not drawn, or whose sequence cannot be read, is passed over; the
        // first usable one decides the banks.
        if (questions.empty()) continue;
        bank_ids = repo::BanksOfQuestions(n, questions);
        break;
      }
    }
    // No links and no usable session give an empty list, not an error.
    if (bank_ids.empty()) return std::vector<model::Question>{};
    return repo::FindQuestionsOfBanks(n, Distinct(bank_ids));
  });
}

// ---- voiding and rescoring ----

std::optional<std::string> ScheduleService::Rescore(std::uint64_t id) {
  try {
    // The rescored count is discarded; success is reported as nullopt.
    rescorer_(id);
    return std::nullopt;
  } catch (const std::exception& e) {
    // Any exception becomes a message; an exception that is not std::exception gets a fixed text.
    return response::ErrorText(e);
  } catch (...) {
    return std::string("kesalahan tidak dikenal");
  }
}

ScheduleService::VoidOutcome ScheduleService::VoidQuestion(const Caller& caller, std::uint64_t id,
                                                           std::uint64_t question_id, const std::string& policy,
                                                           const std::string& reason) {
  VoidOutcome out;
  out.item.question_id = question_id;
  out.item.policy = policy;
  out.item.reason = reason;
  const auto now = clock_();
  // Floored to whole seconds before formatting.
  out.item.voided_at = model::FormatRFC3339(std::chrono::floor<std::chrono::seconds>(now));
  // The caller's display name; "Admin" when it cannot be read.
  out.item.voided_by_name = "Admin";
  // The name is read in its own call before the transaction, so a failed read leaves "Admin" and
  // does not stop the void.
  try {
    auto name = db_->Run([&](pqxx::nontransaction& n) { return repo::FindUserName(n, caller.id); });
    if (name && !name->empty()) out.item.voided_by_name = *name;
  } catch (const std::exception&) {
  }

  // Visibility is checked here, after the name lookup; a refused caller gets NotFound with nothing
  // written.
  db_->Tx([&](pqxx::work& tx) {
    RequireVisible(tx, caller, id);
    auto s = repo::FindScheduleForUpdate(tx, id);
    if (!s) throw service::Unprocessable(std::string("jadwal tidak ditemukan: ") + kRecordNotFound);
    auto list = exam::ParseVoidedQuestions(s->voided_questions);
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const exam::VoidedQuestionItem& v) { return v.question_id == question_id; });
    // A question already voided has its entry replaced, so the list holds at most one entry per
    // question id when it is built here.
    if (it != list.end()) {
      *it = out.item;
    } else {
      list.push_back(out.item);
    }
    std::string text;
    // A failure to serialise the list becomes Unprocessable with the library's own text.
    try {
      text = exam::DumpVoidedQuestions(list);
    } catch (const std::exception& e) {
      throw service::Unprocessable(std::string("gagal memproses data anulir: ") + e.what());
    }
    // The same `now` as voided_at is written, so the entry and the write carry one instant.
    Step("gagal menyimpan status anulir soal: ", [&] { repo::WriteVoidedQuestions(tx, id, text, now); });
  });
  // Rescoring runs after the commit, so it sees the new list, and its failure cannot undo the
  // void.
  out.rescore_error = Rescore(id);
  return out;
}

std::optional<std::string> ScheduleService::UnvoidQuestion(const Caller& caller, std::uint64_t id,
                                                           std::uint64_t question_id) {
  db_->Tx([&](pqxx::work& tx) {
    RequireVisible(tx, caller, id);
    auto s = repo::FindScheduleForUpdate(tx, id);
    if (!s) throw service::Unprocessable(std::string("jadwal tidak ditemukan: ") + kRecordNotFound);
    auto list = exam::ParseVoidedQuestions(s->voided_questions);
    // Every entry for the question is removed; an id that is not voided still rewrites the list
    // unchanged and triggers a rescore.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const exam::VoidedQuestionItem& v) { return v.question_id == question_id; }),
               list.end());
    std::string text;
    try {
      text = exam::DumpVoidedQuestions(list);
    } catch (const std::exception& e) {
      throw service::Unprocessable(std::string("gagal memproses data anulir: ") + e.what());
    }
    Step("gagal membatalkan anulir soal: ", [&] { repo::WriteVoidedQuestions(tx, id, text, clock_()); });
  });
  // Runs after the commit, like VoidQuestion.
  return Rescore(id);
}

std::int64_t ScheduleService::RecalculateScores(const Caller& caller, std::uint64_t id) {
  // Staff who see every schedule skip the database round trip, since RequireVisible would return
  // at once for them anyway.
  if (!SeesEverySchedule(caller.role)) {
    db_->Run([&](pqxx::nontransaction& n) { RequireVisible(n, caller, id); });
  }
  // Unlike Rescore, a rescoring failure propagates to the caller here, and the count is returned
  // as is.
  return rescorer_(id);
}

}  // namespace schedule
