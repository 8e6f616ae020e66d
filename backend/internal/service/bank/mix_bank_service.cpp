/*
 * Checks and stores mixed banks. Create and update each run in one transaction: CheckReach refuses
 * any named bank outside the caller's reach, and CheckAvailability counts the parents' questions,
 * collects every shortfall and returns the planned total. MixConfig then turns the request into
 * the question_config text, and the planned total becomes total_questions.
 */
#include "internal/service/bank/mix_bank_service.h"

#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "internal/database/database.h"
#include "internal/repository/bank/bank_repository.h"
#include "internal/service/bank/bank_access.h"
#include "internal/service/bank/question_bank_service.h"
#include "internal/service/errors.h"

namespace bank {

namespace repo = repository::bank;

namespace {

// Every bank the request names must be within reach; ids that name no bank are
// left to the availability check.
void CheckReach(pqxx::transaction_base& tx, const Caller& caller, const MixBankInput& in) {
  // Parent ids and composition keys are merged without duplicates. Only Refused throws, so an id
  // that names no bank passes here.
  std::set<std::uint64_t> ids(in.parent_bank_ids.begin(), in.parent_bank_ids.end());
  for (const auto& [id, comp] : in.bank_compositions) ids.insert(id);
  for (const auto id : ids) {
    if (CheckBankAccess(tx, caller.id, caller.role, id) == BankReach::Refused) {
      throw service::Forbidden(kNoBankAccess);
    }
  }
}

// Checks the parents' questions against the request; returns the planned total.
std::int64_t CheckAvailability(pqxx::transaction_base& tx, const MixBankInput& in) {
  std::map<std::uint64_t, std::string> titles;
  // Titles come from the parent list only. A composition bank outside that list, or one with an
  // empty title, is named "Bank ID <id>".
  for (const auto& [id, bank] : repo::FindBanks(tx, in.parent_bank_ids)) titles[id] = bank.title;
  nlohmann::ordered_json errors = nlohmann::ordered_json::object();
  std::int64_t planned = 0;
  for (const auto& [id, comp] : in.bank_compositions) {
    std::string name = titles.count(id) ? titles[id] : "";
    if (name.empty()) name = "Bank ID " + std::to_string(id);
    // Any other mode, the empty one included, is checked per type.
    if (comp.mode == "random") {
      const std::int64_t available = repo::CountQuestionsByBank(tx, {id})[id];
      // Example: bank "Math" asked for 10 random questions with 6 available adds the key "Math
      // (Acak)". Checking goes on, so every shortfall is reported at once.
      if (available < static_cast<std::int64_t>(comp.total_random)) {
        errors[name + " (Acak)"] = "Dari bank '" + name + "' hanya tersedia " + std::to_string(available) +
                                   " soal, Anda meminta " + std::to_string(comp.total_random) + " soal acak.";
      }
      planned += static_cast<std::int64_t>(comp.total_random);
    } else {
      const auto by_type = repo::CountQuestionsByType(tx, id);
      for (const auto& [type, wanted] : comp.type_compositions) {
        const auto it = by_type.find(type);
        // A type the parent lacks counts as 0 available, so asking for any of it fails.
        const std::int64_t available = it == by_type.end() ? 0 : it->second;
        if (static_cast<std::int64_t>(wanted) > available) {
          errors[name + " (" + type + ")"] = "Dari bank '" + name + "' hanya tersedia " + std::to_string(available) +
                                             " soal untuk tipe " + type + ", Anda meminta " + std::to_string(wanted) +
                                             " soal.";
        }
        planned += static_cast<std::int64_t>(wanted);
      }
    }
  }
  if (!errors.empty()) throw service::Unprocessable("validation failed", errors);
  // The sum of the requests; it is returned only when no request exceeds what exists.
  return planned;
}

}  // namespace

// Composition keys come out in ascending numeric id order, because std::map sorts the ids and
// ordered_json keeps insertion order, so "7" precedes "10". Invalid UTF-8 is replaced rather than
// thrown on.
std::string MixConfig(const MixBankInput& in) {
  nlohmann::ordered_json cfg;
  cfg["parent_bank_ids"] = in.parent_bank_ids;
  nlohmann::ordered_json comps = nlohmann::ordered_json::object();
  for (const auto& [id, comp] : in.bank_compositions) {
    nlohmann::ordered_json c;
    c["mode"] = comp.mode;
    if (comp.total_random != 0) c["total_random"] = comp.total_random;
    if (!comp.type_compositions.empty()) c["type_compositions"] = comp.type_compositions;
    comps[std::to_string(id)] = c;
  }
  cfg["bank_compositions"] = comps;
  return cfg.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

MixBankService::MixBankService(std::shared_ptr<database::DB> db, model::Clock clock)
    : db_(std::move(db)), clock_(std::move(clock)) {}

// Both checks run in the inserting transaction, so a failure leaves nothing behind. Defaults:
// passing grade 0 becomes 75 and an empty scoring mode becomes "strict"; total_score is always
// 100, and a slug is made only for a non-empty title.
model::QuestionBank MixBankService::CreateMixBank(const Caller& caller, const MixBankInput& in) {
  return db_->Tx([&](pqxx::work& tx) {
    CheckReach(tx, caller, in);
    const std::int64_t planned = CheckAvailability(tx, in);
    model::QuestionBank b;
    b.owner_id = caller.id;
    b.subject_id = in.subject_id;
    b.code = in.code;
    b.title = in.title;
    if (!in.title.empty()) b.slug = FreeSlug(tx, in.title, 0);
    b.total_questions = planned;
    b.total_score = 100;
    b.passing_grade = in.passing_grade == 0 ? 75 : in.passing_grade;
    b.complex_scoring_mode = in.complex_scoring_mode.empty() ? "strict" : in.complex_scoring_mode;
    b.bank_type = "mix";
    b.question_config = MixConfig(in);
    model::InsertOptions opts;
    opts.clock = clock_;
    model::TakeSent(in.is_active, b.is_active, "is_active", opts.sent);
    model::Create(tx, b, opts);
    return b;
  });
}

model::QuestionBank MixBankService::UpdateMixBank(const Caller& caller, std::uint64_t id, const MixBankInput& in) {
  return db_->Tx([&](pqxx::work& tx) {
    auto bank = repo::FindBank(tx, id);
    // The kind is checked before reach, so a bank that is not mixed is reported as "record not
    // found", never as Forbidden.
    if (!bank || bank->bank_type != "mix") throw std::runtime_error(kRecordNotFound);
    if (!CanAccessBank(tx, caller.id, caller.role, id)) throw service::Forbidden(kNoBankAccess);
    CheckReach(tx, caller, in);
    const std::int64_t planned = CheckAvailability(tx, in);
    model::QuestionBank& b = *bank;
    b.subject_id = in.subject_id;
    b.code = in.code;
    b.title = in.title;
    b.slug = in.title.empty() ? std::string() : FreeSlug(tx, in.title, id);
    b.total_questions = planned;
    b.passing_grade = in.passing_grade == 0 ? 75 : in.passing_grade;
    b.complex_scoring_mode = in.complex_scoring_mode.empty() ? "strict" : in.complex_scoring_mode;
    b.question_config = MixConfig(in);
    b.is_active = in.is_active.value_or(false);
    // Only these columns are written; the owner, total_score and bank_type keep their stored
    // values. The bank is read again, so the result is the row as stored.
    model::UpdateColumns(tx, b,
                         {"subject_id", "code", "title", "slug", "total_questions", "passing_grade",
                          "complex_scoring_mode", "question_config", "is_active"},
                         clock_);
    return *repo::FindBank(tx, id);
  });
}

}  // namespace bank
