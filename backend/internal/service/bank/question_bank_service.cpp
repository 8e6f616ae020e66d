/*
 * Implements QuestionBankService together with free helpers for slugs and JSON shapes. List and
 * statistics reads run through db_->Run on a nontransaction, while work on one bank runs in
 * db_->Tx, so the access check and the reads and writes share one transaction. The file-local
 * Reach throws Forbidden for a refused caller and returns false for a missing bank, and each
 * method decides whether missing means empty, NotFound or nothing. Deletions collect media files
 * inside the transaction and run the removal only after Tx returns. AttachListRelations loads
 * subjects, users and accesses for a whole list in batched calls and attaches them through maps.
 */
#include "internal/service/bank/question_bank_service.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>

#include "internal/database/database.h"
#include "internal/repository/bank/passage_repository.h"
#include "internal/repository/bank/question_repository.h"
#include "internal/service/audit/audit_log_service.h"
#include "internal/service/bank/bank_access.h"
#include "internal/service/bank/bank_media.h"
#include "internal/service/errors.h"

namespace bank {

namespace repo = repository::bank;

namespace {

constexpr const char* kCodeRequired = "kode bank soal wajib diisi";
constexpr const char* kTitleRequired = "judul bank soal wajib diisi";
constexpr const char* kSubjectRequired = "mata pelajaran wajib dipilih";
// Thrown as service::InUse by Delete while a schedule still uses the bank.
constexpr const char* kInUse =
    "Bank Soal tidak dapat dihapus karena sedang digunakan pada satu atau lebih Jadwal Ujian. Hapus relasi pada jadwal "
    "terlebih dahulu.";

// Strips leading and trailing whitespace as std::isspace sees it. The cast to unsigned char keeps
// bytes of 0x80 and above out of isspace's undefined negative range. Example: "  B01 \n" becomes
// "B01", and an all-blank string becomes "".
std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// The trimmed code is embedded in the message between quotes.
std::string CodeTakenMessage(const std::string& code) {
  return "kode bank soal '" + code + "' sudah digunakan, silakan gunakan kode lain";
}

// Keeps order and duplicates, dropping only the owner, so the owner never gets an access row.
// Example: {3,5,3} with owner 3 gives {5}.
std::vector<std::uint64_t> WithoutOwner(const std::vector<std::uint64_t>& ids, std::uint64_t owner) {
  std::vector<std::uint64_t> out;
  for (auto id : ids) {
    if (id != owner) out.push_back(id);
  }
  return out;
}

// Loads subject, owner and collaborators (with their users) of the banks.
void AttachListRelations(pqxx::transaction_base& tx, std::vector<model::QuestionBank>& banks, bool with_owner,
                         bool with_accesses) {
  // An empty list returns before any repository call is made with empty id lists.
  if (banks.empty()) return;
  std::vector<std::uint64_t> bank_ids, subject_ids, user_ids;
  for (const auto& b : banks) {
    bank_ids.push_back(b.id);
    if (b.subject_id) subject_ids.push_back(*b.subject_id);
    if (with_owner) user_ids.push_back(b.owner_id);
  }
  std::vector<model::QuestionBankAccess> accesses;
  if (with_accesses) {
    accesses = repo::AccessesOfBanks(tx, bank_ids);
    for (const auto& a : accesses) user_ids.push_back(a.user_id);
  }
  const auto subjects = repo::SubjectsByID(tx, subject_ids);
  const auto users = repo::UsersByID(tx, user_ids);
  std::map<std::uint64_t, std::shared_ptr<model::User>> user_ptrs;
  // One shared User per id, so an owner and an access that name the same user point at the same
  // object.
  for (const auto& [id, u] : users) user_ptrs[id] = std::make_shared<model::User>(u);
  std::map<std::uint64_t, std::vector<model::QuestionBankAccess>> by_bank;
  for (auto& a : accesses) {
    // An access whose user row was not found stays listed, with user left unset.
    if (auto it = user_ptrs.find(a.user_id); it != user_ptrs.end()) a.user = it->second;
    // Each access is moved out of accesses, which is not read again.
    by_bank[a.bank_id].push_back(std::move(a));
  }
  for (auto& b : banks) {
    if (b.subject_id) {
      if (auto it = subjects.find(*b.subject_id); it != subjects.end()) {
        b.subject = std::make_shared<model::Subject>(it->second);
      }
    }
    if (with_owner) {
      if (auto it = user_ptrs.find(b.owner_id); it != user_ptrs.end()) b.owner = it->second;
    }
    if (with_accesses) {
      if (auto it = by_bank.find(b.id); it != by_bank.end()) b.accesses = std::move(it->second);
    }
  }
}

// Refuses a caller outside the bank's reach; true when the bank exists.
bool Reach(pqxx::transaction_base& tx, const Caller& caller, std::uint64_t bank_id) {
  // All three outcomes are handled: Allowed returns true, Refused throws, and Missing breaks out
  // to return false.
  switch (CheckBankAccess(tx, caller.id, caller.role, bank_id)) {
    case BankReach::Allowed:
      return true;
    case BankReach::Refused:
      throw service::Forbidden(kNoBankAccess);
    case BankReach::Missing:
      break;
  }
  return false;
}

}  // namespace

// Only the space character becomes "-"; tabs and other blanks stay, and each byte is lowered
// separately. Example: "Bab 1  IPA" gives "bab-1--ipa".
std::string SlugOf(const std::string& title) {
  std::string out = title;
  for (char& c : out) {
    if (c == ' ') c = '-';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// The taken slugs come from SlugsWithPrefix, which leaves out the bank exclude_id so that a bank
// does not collide with its own slug.
std::string FreeSlug(pqxx::transaction_base& tx, const std::string& title, std::uint64_t exclude_id) {
  const std::string base = SlugOf(title);
  const auto taken_list = repo::SlugsWithPrefix(tx, base, exclude_id);
  const std::set<std::string> taken(taken_list.begin(), taken_list.end());
  // When the bare slug is free it is used as is, with no suffix.
  if (taken.count(base) == 0) return base;
  // Tries -2, -3 and so on against the taken set. Example: base "ujian" with {"ujian","ujian-2"}
  // taken gives "ujian-3". The set is finite, so the loop ends.
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = base + "-" + std::to_string(n);
    if (taken.count(candidate) == 0) return candidate;
  }
}

// ordered_json keeps the keys in insertion order in the output.
nlohmann::ordered_json BulkDeleteResult::ToJSON() const {
  nlohmann::ordered_json j;
  j["deleted_count"] = deleted_count;
  j["skipped_count"] = skipped_count;
  j["skipped_codes"] = skipped_codes;
  return j;
}

// Field names are turned into camelCase keys, in this fixed order.
nlohmann::ordered_json StatsJSON(const repo::BankStats& s) {
  nlohmann::ordered_json j;
  j["totalBanks"] = s.total_banks;
  j["totalQuestions"] = s.total_questions;
  j["activeBanks"] = s.active_banks;
  j["inactiveBanks"] = s.inactive_banks;
  j["totalMixBanks"] = s.total_mix_banks;
  j["totalRegularBanks"] = s.total_regular_banks;
  j["contributingTeachers"] = s.contributing_teachers;
  return j;
}

QuestionBankService::QuestionBankService(std::shared_ptr<database::DB> db,
                                         std::shared_ptr<audit::AuditLogService> audit, model::Clock clock)
    : db_(std::move(db)), audit_(std::move(audit)), clock_(std::move(clock)) {}

repo::BankStats QuestionBankService::GetStats() {
  try {
    // The counters are read on a nontransaction.
    return db_->Run([](pqxx::nontransaction& n) { return repo::CountStats(n); });
  } catch (const std::exception&) {
    // Any std::exception is swallowed and a value-initialised BankStats is returned, so a failing
    // read gives zeros rather than an error.
    return {};
  }
}

BankPage QuestionBankService::GetPaginated(const Caller& caller, const BankListQuery& query) {
  repo::BankFilter f;
  // Roles that ReachesEveryBank see all banks; every other role is limited to the banks of
  // caller.id.
  f.scoped = !ReachesEveryBank(caller.role);
  f.caller_id = caller.id;
  // The owner filter is honoured only for unscoped callers; for a scoped caller, query.owner_id is
  // ignored.
  if (!f.scoped) f.owner_id = query.owner_id;
  f.search = query.search;
  f.bank_type = query.bank_type;
  f.is_active = query.is_active;
  f.subject_id = query.subject_id;
  return db_->Run([&](pqxx::nontransaction& n) {
    BankPage page;
    // The total uses the same filter as the page, so it counts all matching banks, not just those
    // on this page.
    page.total = repo::CountBanks(n, f);
    page.banks = repo::ListBanks(n, f, query.limit, query.offset);
    // Both the owner and the accesses, with their users, are attached to the listed banks.
    AttachListRelations(n, page.banks, true, true);

    // Counter repair of the standard banks on the page; its failures change nothing.
    try {
      // Mix banks are left out, so their counters are never repaired here.
      std::vector<std::uint64_t> ids;
      for (const auto& b : page.banks) {
        if (b.bank_type != "mix") ids.push_back(b.id);
      }
      const auto counts = repo::CountQuestionsByBank(n, ids);
      for (auto& b : page.banks) {
        if (b.bank_type == "mix") continue;
        const auto it = counts.find(b.id);
        // A bank that is missing from counts has no questions, so its actual count is 0.
        const std::int64_t actual = it == counts.end() ? 0 : it->second;
        // Example: a bank stored with 12 but holding 10 questions is shown with 10, and its row is
        // set to 10.
        if (b.total_questions != actual) {
          b.total_questions = actual;
          // On a nontransaction each write stands alone. If a later step fails, the repairs
          // already written stay, and the page is still returned by the empty catch.
          repo::SetTotalQuestions(n, b.id, actual);
        }
      }
    } catch (const std::exception&) {
    }
    return page;
  });
}

std::vector<model::QuestionBank> QuestionBankService::GetAll(const Caller& caller) {
  repo::BankFilter f;
  f.scoped = !ReachesEveryBank(caller.role);
  f.caller_id = caller.id;
  return db_->Run([&](pqxx::nontransaction& n) {
    auto banks = repo::ListBanks(n, f, -1, 0);
    // Sorted by ascending id here, whatever order ListBanks returns.
    std::sort(banks.begin(), banks.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    // Only subjects are attached; the owner and accesses stay empty in this list.
    AttachListRelations(n, banks, false, false);
    return banks;
  });
}

model::QuestionBank QuestionBankService::GetByID(const Caller& caller, std::uint64_t id) {
  return db_->Tx([&](pqxx::work& tx) {
    // Reach runs first, so a refused caller gets Forbidden and a missing bank gets NotFound.
    if (!Reach(tx, caller, id)) throw service::NotFound(kRecordNotFound);
    auto found = repo::FindBank(tx, id);
    // FindBank gets its own check, and an empty result gives the same NotFound.
    if (!found) throw service::NotFound(kRecordNotFound);
    model::QuestionBank bank = std::move(*found);

    if (bank.subject_id) {
      const auto subjects = repo::SubjectsByID(tx, {*bank.subject_id});
      if (auto it = subjects.find(*bank.subject_id); it != subjects.end()) {
        bank.subject = std::make_shared<model::Subject>(it->second);
      }
    }
    // The bank is wrapped in a one-element vector so that AttachListRelations can load its
    // collaborators and their users.
    std::vector<model::QuestionBank> one;
    one.push_back(std::move(bank));
    AttachListRelations(tx, one, false, true);
    // The attached bank is moved out of the local vector.
    return std::move(one.front());
  });
}

repository::Page<model::Question> QuestionBankService::DetailQuestions(const Caller& caller, std::uint64_t id,
                                                                       std::uint64_t after,
                                                                       repository::PageBound bound) {
  return db_->Tx([&](pqxx::work& tx) {
    repository::Page<model::Question> page;
    // A missing bank gives an empty page.
    if (!Reach(tx, caller, id)) return page;
    page = repo::QuestionsOfBankAfter(tx, id, after, bound, true);
    std::vector<model::Question>& questions = page.items;
    repo::AttachOptions(tx, questions);
    std::vector<std::uint64_t> passage_ids;
    for (const auto& q : questions) {
      if (q.passage_id) passage_ids.push_back(*q.passage_id);
    }
    // Sorting and then unique leave each passage id once before the lookup.
    std::sort(passage_ids.begin(), passage_ids.end());
    passage_ids.erase(std::unique(passage_ids.begin(), passage_ids.end()), passage_ids.end());
    std::map<std::uint64_t, std::shared_ptr<model::QuestionPassage>> passages;
    // Only passages of this bank are fetched, so a question pointing at another bank's passage
    // keeps passage unset.
    for (auto& p : repo::PassagesOfBankByIDs(tx, id, passage_ids)) {
      const std::uint64_t pid = p.id;
      // The id is read before p is moved into the shared pointer.
      passages[pid] = std::make_shared<model::QuestionPassage>(std::move(p));
    }
    for (auto& q : questions) {
      if (!q.passage_id) continue;
      // Questions that use the same passage share one QuestionPassage object.
      if (auto it = passages.find(*q.passage_id); it != passages.end()) q.passage = it->second;
    }
    return page;
  });
}

repository::Page<model::QuestionPassage> QuestionBankService::DetailPassages(const Caller& caller, std::uint64_t id,
                                                                             std::uint64_t after,
                                                                             repository::PageBound bound) {
  return db_->Tx([&](pqxx::work& tx) {
    // The same rule as DetailQuestions applies: a missing bank gives an empty page.
    if (!Reach(tx, caller, id)) return repository::Page<model::QuestionPassage>{};
    return repo::PassagesOfBankAfter(tx, id, after, bound);
  });
}

model::QuestionBank QuestionBankService::Create(const Caller& caller, const CreateBankInput& in) {
  // Code and title are trimmed before the checks, so a value of only blanks counts as empty.
  const std::string code = Trim(in.code);
  const std::string title = Trim(in.title);
  if (code.empty()) throw service::BadRequest(kCodeRequired);
  if (title.empty()) throw service::BadRequest(kTitleRequired);
  // An absent subject_id and a subject_id of 0 are both refused.
  if (!in.subject_id || *in.subject_id == 0) throw service::BadRequest(kSubjectRequired);

  return db_->Tx([&](pqxx::work& tx) {
    // The uniqueness check runs in the same transaction as the insert below.
    if (repo::CodeTaken(tx, code, 0)) throw service::BadRequest(CodeTakenMessage(code));
    model::QuestionBank b;
    b.owner_id = caller.id;
    b.subject_id = in.subject_id;
    b.code = code;
    b.title = title;
    // The slug is built from the trimmed title.
    b.slug = FreeSlug(tx, title, 0);
    b.total_questions = in.total_questions;
    // A total_score of 0 becomes 100. Example: 0 sent gives 100, and 80 sent gives 80.
    b.total_score = in.total_score == 0 ? 100 : in.total_score;
    b.complex_scoring_mode = in.complex_scoring_mode;
    b.question_config = in.question_config;
    model::InsertOptions opts;
    opts.clock = clock_;
    // passing_grade and is_active are taken only when they were sent, and their names are recorded
    // in opts.sent.
    model::TakeSent(in.passing_grade, b.passing_grade, "passing_grade", opts.sent);
    model::TakeSent(in.is_active, b.is_active, "is_active", opts.sent);
    model::Create(tx, b, opts);
    // Access rows are written after the bank row, with the owner removed from the list.
    repo::InsertAccesses(tx, b.id, WithoutOwner(in.collaborators, b.owner_id));
    return b;
  });
}

void QuestionBankService::Update(const Caller& caller, std::uint64_t id, const UpdateBankInput& in) {
  db_->Tx([&](pqxx::work& tx) {
    auto bank = repo::FindBank(tx, id);
    // A missing bank is BadRequest here, not NotFound as in GetByID.
    if (!bank) throw service::BadRequest(kRecordNotFound);
    // A refusal is also BadRequest, with its own message, and nothing has been written yet.
    if (!CanAccessBank(tx, caller.id, caller.role, id)) throw service::BadRequest("unauthorized to update this bank");

    model::Values values;
    // A subject_id that is present but 0 is refused; an absent one leaves the subject unchanged.
    if (in.subject_id) {
      if (*in.subject_id == 0) throw service::BadRequest(kSubjectRequired);
      values["subject_id"] = *in.subject_id;
    }
    // The code is checked before trimming: a code of only blanks is sent, trims to empty, and
    // fails with kCodeRequired.
    if (!in.code.empty()) {
      const std::string code = Trim(in.code);
      if (code.empty()) throw service::BadRequest(kCodeRequired);
      // The bank's own id is excluded, so keeping the current code passes the check.
      if (repo::CodeTaken(tx, code, id)) throw service::BadRequest(CodeTakenMessage(code));
      values["code"] = code;
    }
    if (!in.title.empty()) {
      const std::string title = Trim(in.title);
      if (title.empty()) throw service::BadRequest(kTitleRequired);
      values["title"] = title;
      // The slug is recomputed whenever a title is sent, with this bank excluded from the taken
      // set.
      values["slug"] = FreeSlug(tx, title, id);
    }
    // The value is cast to long long before it is stored in Values.
    if (in.total_questions) values["total_questions"] = static_cast<long long>(*in.total_questions);
    // A total_score that is present is stored as sent, 0 included, with no default of 100 as in
    // Create.
    if (in.total_score) values["total_score"] = *in.total_score;
    if (in.passing_grade) values["passing_grade"] = *in.passing_grade;
    if (in.is_active) values["is_active"] = *in.is_active;
    if (!in.complex_scoring_mode.empty()) values["complex_scoring_mode"] = in.complex_scoring_mode;
    if (!in.question_config.empty()) values["question_config"] = in.question_config;
    model::Update(tx, model::QuestionBank::Table(), id, values, clock_);

    // A present list, even an empty one, replaces all access rows; an empty list removes every
    // collaborator.
    if (in.collaborators) {
      repo::DeleteAccesses(tx, id);
      // The owner is taken from the stored row, which this method never changes.
      repo::InsertAccesses(tx, id, WithoutOwner(*in.collaborators, bank->owner_id));
    }
  });
}

void QuestionBankService::Delete(const Caller& caller, std::uint64_t id) {
  MediaRemoval removal = db_->Tx([&](pqxx::work& tx) {
    // A missing bank returns an empty removal, and nothing is deleted.
    if (!Reach(tx, caller, id)) return MediaRemoval();
    // The schedule check comes before any media is collected or any row is deleted.
    if (repo::CountScheduleUses(tx, id) > 0) throw service::InUse(kInUse);
    // Media is collected before the rows are deleted.
    MediaRemoval r = CollectBankMedia(tx, id);
    repo::DeleteBankWithRows(tx, id);
    return r;
  });
  // Files are removed only after Tx has returned. If the transaction throws, this line is never
  // reached and the files stay.
  removal.Run();
}

BulkDeleteResult QuestionBankService::BulkDelete(const Caller& caller, const std::vector<std::uint64_t>& ids,
                                                 const std::string& client_ip) {
  BulkDeleteResult result;
  // Each id gets its own transaction, so one failure does not undo the banks already deleted.
  for (const auto id : ids) {
    try {
      enum class Outcome { kPassed, kSkipped, kDeleted };
      std::string skipped_code;
      MediaRemoval removal;
      const Outcome outcome = db_->Tx([&](pqxx::work& tx) {
        // A missing bank and a refused bank are both passed over, and they are counted nowhere.
        if (CheckBankAccess(tx, caller.id, caller.role, id) != BankReach::Allowed) return Outcome::kPassed;
        if (repo::CountScheduleUses(tx, id) > 0) {
          const auto bank = repo::FindBank(tx, id);
          // The code is used, or the title when the code is empty. If the bank is not found, an
          // empty string is reported.
          if (bank) skipped_code = bank->code.empty() ? bank->title : bank->code;
          return Outcome::kSkipped;
        }
        removal = CollectBankMedia(tx, id);
        repo::DeleteBankWithRows(tx, id);
        return Outcome::kDeleted;
      });
      // Counting happens after Tx returns, so a transaction that throws changes no count.
      if (outcome == Outcome::kSkipped) {
        ++result.skipped_count;
        result.skipped_codes.push_back(skipped_code);
      } else if (outcome == Outcome::kDeleted) {
        ++result.deleted_count;
        // Files are removed after the count. An exception from Run falls into the catch below, but
        // the bank is already counted as deleted.
        removal.Run();
      }
    } catch (const std::exception&) {
      // A bank whose deletion failed is counted nowhere.
    }
  }
  // The audit entry is written even when nothing was deleted; a caller.id of 0 or a null audit_
  // skips it.
  if (caller.id != 0 && audit_) {
    audit_->LogActivity(caller.id, std::nullopt, "BULK_DELETE_BANK", "bank", std::nullopt, "Hapus massal bank soal",
                        client_ip);
  }
  return result;
}

void QuestionBankService::BulkToggleStatus(const Caller& caller, const std::vector<std::uint64_t>& ids, bool active) {
  // An empty list returns at once, without opening a transaction.
  if (ids.empty()) return;
  db_->Tx([&](pqxx::work& tx) {
    const bool scoped = !ReachesEveryBank(caller.role);
    // When scoped is true, SetActive is limited to the caller's banks, and changed is the count it
    // reports.
    const std::size_t changed = repo::SetActive(tx, ids, active, scoped, caller.id, clock_());
    // A bank outside the caller's reach in the list refuses the whole change
    // (rolled back); ids that name no bank are passed over. Only a change
    // that left some id aside needs the count.
    const std::size_t distinct = std::set<std::uint64_t>(ids.begin(), ids.end()).size();
    // Example: for ids {4,9}, scoped, with 9 missing, changed is 1 and the existing count is 1, so
    // nothing throws. If 9 exists but is out of reach, the existing count is 2, so Forbidden rolls
    // back the change to 4.
    if (scoped && changed < distinct && changed < repo::CountExistingBanks(tx, ids)) {
      throw service::Forbidden(kNoBankAccess);
    }
  });
}

void QuestionBankService::ToggleActive(const Caller& caller, std::uint64_t id, bool active) {
  db_->Tx([&](pqxx::work& tx) {
    // A missing bank gives this NotFound; a refused caller gets Forbidden from Reach.
    if (!Reach(tx, caller, id)) throw service::NotFound("question bank not found");
    // scoped is false because Reach has already checked access to this one bank.
    repo::SetActive(tx, {id}, active, false, caller.id, clock_());
  });
}

}  // namespace bank
