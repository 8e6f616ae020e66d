/*
 * Exports one question bank as a ZIP archive and restores such an archive as a new bank. The
 * export checks the caller's access and reads the bank, its questions with options and its
 * passages in one transaction. It then writes data.json followed by the bank's media folder into a
 * temporary file. The import opens the archive under the configured caps and chooses data.json and
 * the media entries. It reserves import budget, parses data.json into an ArchivedBank, and stages
 * the media files that pass the media check. In one transaction it inserts the bank under a fresh
 * code, then the passages, questions, options and an audit row, rewriting media paths from the old
 * bank id to the new one. The staged files move into the new bank's folder only after the commit.
 */
#include "internal/service/bank/archive_service.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal/database/database.h"
#include "internal/repository/bank/archive_repository.h"
#include "internal/repository/bank/bank_repository.h"
#include "internal/repository/bank/passage_repository.h"
#include "internal/repository/bank/question_repository.h"
#include "internal/service/bank/archive_media.h"
#include "internal/service/bank/bank_access.h"
#include "internal/service/bank/bank_media.h"
#include "internal/service/errors.h"
#include "internal/service/importing/import_budget.h"
#include "internal/service/importing/import_limits.h"
#include "internal/utils/html/sanitize.h"
#include "internal/utils/jsontext/jsontext.h"
#include "internal/utils/tempfile/temp_file.h"
#include "internal/utils/text/text.h"
#include "internal/utils/upload/staged_folder.h"
#include "internal/utils/zip/reader.h"
#include "internal/utils/zip/writer.h"

namespace bank {

namespace repo = repository::bank;
namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

constexpr const char* kArchiveBankMissing = "bank soal tidak ditemukan";
constexpr const char* kArchiveMediaFailed = "gagal memasukkan folder media ke dalam archive";
constexpr const char* kArchiveFinishFailed = "gagal menyelesaikan pembuatan arsip zip";
constexpr const char* kArchiveNoData = "file data.json tidak ditemukan di dalam arsip";
constexpr const char* kArchiveBadData = "gagal membaca data bank dari file arsip";
constexpr const char* kMediaPrefix = "media/";

// ---- export ----

// Adds every regular file below folder as "media/<relative path>", each
// folder's names in byte order; links and other entries are passed over.
void AddMediaTree(zipfile::Writer& zw, const fs::path& folder, const std::string& prefix) {
  // Entries are collected and sorted by file name so the archive order does not depend on the
  // order the directory iterator yields them.
  std::vector<fs::directory_entry> entries;
  for (const auto& e : fs::directory_iterator(folder)) entries.push_back(e);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const auto& e : entries) {
    // symlink_status classes a link as a link rather than its target, so links are neither
    // descended into nor added.
    const auto st = e.symlink_status();
    const std::string name = prefix + e.path().filename().string();
    if (fs::is_directory(st)) {
      // Subfolders recurse with the extended prefix; a file "a.png" in folder "img" becomes
      // "media/img/a.png".
      AddMediaTree(zw, e.path(), name + "/");
    } else if (fs::is_regular_file(st)) {
      zw.AddFile(name, e.path());
    }
  }
}

// Keys are written in the order bank, questions, passages; ordered_json keeps that order, and the
// text is indented by 2.
std::string ArchiveDataText(const model::QuestionBank& bank, const std::vector<model::Question>& questions,
                            const std::vector<model::QuestionPassage>& passages) {
  ojson doc = ojson::object();
  doc["bank"] = bank;
  doc["questions"] = ojson::array();
  for (const auto& q : questions) doc["questions"].push_back(q);
  doc["passages"] = ojson::array();
  for (const auto& p : passages) doc["passages"].push_back(p);
  return jsontext::Dump(doc, 2);
}

// ---- the data record of an uploaded archive ----

struct ArchivedBank {
  model::QuestionBank bank;
  // The bank's flags the archive carries: restored as they stand (a bank
  // archived inactive comes back inactive); one it lacks takes the default.
  model::SentColumns carried;
  std::vector<model::Question> questions;  // each with its options
  std::vector<model::QuestionPassage> passages;
};

// Thrown on any type or shape mismatch; Restore turns it into a runtime_error with
// kArchiveBadData.
struct BadArchiveData {};

// The members of one JSON object, keys matched without regard to letter case
// as the archive's writer may have spelled them; null counts as absent.
// Texts are moved out of the value, which is read once.
class ArchivedFields {
 public:
  explicit ArchivedFields(nlohmann::json& obj) {
    if (!obj.is_object()) throw BadArchiveData{};
    // Keys are lowercased; when two keys differ only in case, the one iterated last overwrites the
    // other.
    for (auto& [key, value] : obj.items()) fields_[text::AsciiLower(key)] = &value;
  }
  nlohmann::json* Get(const char* key) const {
    auto it = fields_.find(key);
    // A null value returns nullptr, so every Read leaves its output at the value it already held.
    return it == fields_.end() || it->second->is_null() ? nullptr : it->second;
  }
  void Read(const char* key, std::uint64_t& out) const {
    // Only a non-negative integer passes; -1 or 2.5 throws BadArchiveData.
    if (const auto* v = Get(key)) out = Unsigned(*v);
  }
  void Read(const char* key, std::optional<std::uint64_t>& out) const {
    if (const auto* v = Get(key)) out = Unsigned(*v);
  }
  void Read(const char* key, std::int64_t& out) const {
    if (const auto* v = Get(key)) {
      // A float such as 3.0 is refused, even though its value is whole.
      if (!v->is_number_integer()) throw BadArchiveData{};
      out = v->get<std::int64_t>();
    }
  }
  void Read(const char* key, double& out) const {
    if (const auto* v = Get(key)) {
      // Integers are accepted here too, since is_number covers both kinds.
      if (!v->is_number()) throw BadArchiveData{};
      out = v->get<double>();
    }
  }
  void Read(const char* key, bool& out) const {
    if (const auto* v = Get(key)) {
      if (!v->is_boolean()) throw BadArchiveData{};
      out = v->get<bool>();
    }
  }
  // As Read, and names the key in carried when the object holds it.
  void ReadCarried(const char* key, bool& out, model::SentColumns& carried) const {
    // An absent or null key adds nothing to carried, so the insert gives that column its default.
    if (Get(key) == nullptr) return;
    Read(key, out);
    carried.insert(key);
  }
  void Read(const char* key, std::string& out) const {
    if (auto* v = Get(key)) {
      if (!v->is_string()) throw BadArchiveData{};
      // The text is moved out of the JSON value, so reading the same key a second time yields an
      // empty string.
      out = std::move(v->get_ref<std::string&>());
    }
  }
  void Read(const char* key, std::optional<model::Time>& out) const {
    const auto* v = Get(key);
    if (v == nullptr) return;
    if (!v->is_string()) throw BadArchiveData{};
    auto t = model::ParseRFC3339(v->get<std::string>());
    if (!t) throw BadArchiveData{};
    // The zero time of the archive format is no time at all.
    static const model::Time zero = *model::ParseRFC3339(model::kZeroTimeText);
    // Only times later than the format's zero time are kept; the zero time itself leaves out
    // empty.
    if (*t > zero) out = *t;
  }
  // The array under key (empty when absent; the empty one is never written to).
  nlohmann::json& Array(const char* key) const {
    // Returned by reference when the key is absent, so callers iterate over it but never write to
    // it.
    thread_local nlohmann::json empty = nlohmann::json::array();
    auto* v = Get(key);
    if (v == nullptr) return empty;
    if (!v->is_array()) throw BadArchiveData{};
    return *v;
  }

 private:
  static std::uint64_t Unsigned(const nlohmann::json& v) {
    // Requires an unsigned number; see the examples at the integer Read.
    if (!v.is_number_unsigned()) throw BadArchiveData{};
    return v.get<std::uint64_t>();
  }
  std::map<std::string, nlohmann::json*> fields_;
};

// The limits of data.json: its texts are those of questions, so one string
// is bounded like a text; the value count bounds the tree built of it.
importing::JsonLimits DataLimits(std::uint64_t max_bytes) {
  // The caller's byte cap covers the whole document. Each single value is held to the text cap,
  // and the count of values bounds the tree.
  importing::JsonLimits limits;
  limits.max_bytes = max_bytes;
  limits.max_value_bytes = importing::kMaxTextBytes;
  limits.max_values = 500000;
  return limits;
}

// The data record of the archive's data.json, built as it is read under the
// limits (the tree stops growing at the first one passed). Text that is not
// JSON: BadArchiveData.
ArchivedBank ReadArchivedBank(zipfile::Reader& reader, const zipfile::Entry& entry, std::uint64_t max_bytes) {
  // The entry is inflated as it is parsed, under max_bytes, so cap and damage failures surface as
  // zipfile::Error.
  zipfile::EntryStream in(reader, entry, max_bytes);
  std::optional<nlohmann::json> parsed = importing::CheckedParse(in, DataLimits(max_bytes));
  // A document that is not JSON yields no value and becomes BadArchiveData.
  if (!parsed) throw BadArchiveData{};
  nlohmann::json& doc = *parsed;
  const ArchivedFields top(doc);
  ArchivedBank out;
  // An archive without a bank object leaves the bank at its defaults.
  if (auto* b = top.Get("bank")) {
    const ArchivedFields f(*b);
    auto& bank = out.bank;
    f.Read("id", bank.id);
    f.Read("owner_id", bank.owner_id);
    f.Read("subject_id", bank.subject_id);
    f.Read("code", bank.code);
    f.Read("title", bank.title);
    f.Read("slug", bank.slug);
    f.Read("total_questions", bank.total_questions);
    f.Read("total_score", bank.total_score);
    f.Read("passing_grade", bank.passing_grade);
    f.Read("complex_scoring_mode", bank.complex_scoring_mode);
    f.Read("bank_type", bank.bank_type);
    f.Read("question_config", bank.question_config);
    // is_active is the only bank flag that goes through carried.
    f.ReadCarried("is_active", bank.is_active, out.carried);
    f.Read("created_at", bank.created_at);
    f.Read("updated_at", bank.updated_at);
    f.Read("deleted_at", bank.deleted_at);
  }
  for (auto& item : top.Array("questions")) {
    const ArchivedFields f(item);
    model::Question q;
    f.Read("id", q.id);
    f.Read("bank_id", q.bank_id);
    f.Read("passage_id", q.passage_id);
    f.Read("type", q.type);
    f.Read("content", q.content);
    f.Read("audio_path", q.audio_path);
    f.Read("video_url", q.video_url);
    f.Read("image_path", q.image_path);
    f.Read("weight", q.weight);
    f.Read("explanation", q.explanation);
    f.Read("answer_key", q.answer_key);
    f.Read("chapter", q.chapter);
    f.Read("material", q.material);
    f.Read("difficulty_level", q.difficulty_level);
    f.Read("created_at", q.created_at);
    f.Read("updated_at", q.updated_at);
    auto& archived_options = f.Array("options");
    // The option count is checked against the import cap before any option is read.
    importing::CheckOptionCount(archived_options.size());
    for (auto& opt : archived_options) {
      const ArchivedFields of(opt);
      model::QuestionOption o;
      of.Read("id", o.id);
      of.Read("question_id", o.question_id);
      of.Read("option_text", o.option_text);
      of.Read("option_image", o.option_image);
      of.Read("pair_text", o.pair_text);
      of.Read("is_correct", o.is_correct);
      of.Read("score", o.score);
      of.Read("created_at", o.created_at);
      of.Read("updated_at", o.updated_at);
      q.options.push_back(std::move(o));
    }
    // Failures are labelled by position, counting from 1; the third question reads "Soal #3".
    importing::Named("Soal #" + std::to_string(out.questions.size() + 1), [&] {
      for (const std::string* t : {&q.content, &q.explanation}) importing::CheckText(*t);
      for (const auto& o : q.options) {
        importing::CheckText(o.option_text);
        importing::CheckText(o.pair_text);
      }
    });
    out.questions.push_back(std::move(q));
  }
  for (auto& item : top.Array("passages")) {
    const ArchivedFields f(item);
    model::QuestionPassage p;
    f.Read("id", p.id);
    f.Read("bank_id", p.bank_id);
    f.Read("title", p.title);
    f.Read("content", p.content);
    f.Read("created_at", p.created_at);
    f.Read("updated_at", p.updated_at);
    // Passages are labelled "Wacana #n" the same way, numbered separately from questions.
    importing::Named("Wacana #" + std::to_string(out.passages.size() + 1), [&] { importing::CheckText(p.content); });
    out.passages.push_back(std::move(p));
  }
  return out;
}

// A media address the editor would take; others are dropped.
std::string SafeAddress(std::string address) {
  // An empty address stays empty; an unsafe one is cleared instead of rejecting the archive.
  if (!address.empty() && !html::IsSafeURL(address)) address.clear();
  return address;
}

}  // namespace

ArchiveService::ArchiveService(std::shared_ptr<database::DB> db, model::Clock clock, ArchiveLimits limits)
    : db_(std::move(db)), clock_(std::move(clock)), limits_(limits) {}

std::shared_ptr<tempfile::TempFile> ArchiveService::ExportZorva(const Caller& caller, std::uint64_t bank_id) {
  // The data text is built inside the transaction and returned; the archive file is written after
  // it ends.
  const std::string data = db_->Tx([&](pqxx::work& tx) {
    const BankReach reach = CheckBankAccess(tx, caller.id, caller.role, bank_id);
    if (reach == BankReach::Refused) throw service::Forbidden(kNoBankAccess);
    // A Missing reach skips the lookup, so both a missing bank and a failed lookup throw
    // kArchiveBankMissing.
    const auto bank = reach == BankReach::Missing ? std::nullopt : repo::FindBank(tx, bank_id);
    if (!bank) throw std::runtime_error(kArchiveBankMissing);
    return ArchiveDataText(*bank, repo::QuestionsOfBankWithOptions(tx, bank_id), repo::PassagesOfBank(tx, bank_id));
  });

  auto out = std::make_shared<tempfile::TempFile>(tempfile::TempFile::Create("bank-archive"));
  zipfile::Writer zw(out->path());
  zw.AddBytes("data.json", data);
  const fs::path media = MediaFolder(bank_id);
  std::error_code ec;
  // An error while checking the folder counts as no folder, and an archive with only data.json is
  // written.
  if (fs::is_directory(fs::symlink_status(media, ec))) {
    try {
      AddMediaTree(zw, media, kMediaPrefix);
    } catch (const std::exception&) {
      throw std::runtime_error(kArchiveMediaFailed);
    }
  }
  try {
    // Finish completes the ZIP; until it succeeds the file is not a readable archive.
    zw.Finish();
  } catch (const std::exception&) {
    throw std::runtime_error(kArchiveFinishFailed);
  }
  return out;
}

zipfile::Limits ArchiveService::ReaderLimits() const {
  zipfile::Limits limits;
  limits.max_entries = limits_.max_entries;
  // Every entry, data.json included, is held to the media cap per entry. skip_bad_names makes
  // entries with unusable names get passed over instead of failing the whole archive.
  limits.max_entry_bytes = limits_.max_media_bytes;
  limits.max_total_bytes = limits_.max_total_bytes;
  limits.skip_bad_names = true;
  return limits;
}

ArchiveRestoreResult ArchiveService::ImportZorva(std::string_view archive, std::uint64_t caller_id) {
  std::optional<zipfile::Reader> zr;
  try {
    zr.emplace(zipfile::Reader::OpenMemory(archive, ReaderLimits()));
  } catch (const zipfile::Error& e) {
    // ThrowArchiveFailure never returns, so zr is always set when Restore is reached.
    ThrowArchiveFailure(e, kNotAnArchive);
  }
  return Restore(*zr, caller_id);
}

ArchiveRestoreResult ArchiveService::ImportZorvaFile(const std::filesystem::path& archive, std::uint64_t caller_id) {
  std::optional<zipfile::Reader> zr;
  try {
    zr.emplace(zipfile::Reader::OpenFile(archive, ReaderLimits()));
  } catch (const zipfile::Error& e) {
    ThrowArchiveFailure(e, kNotAnArchive);
  }
  return Restore(*zr, caller_id);
}

ArchiveRestoreResult ArchiveService::Restore(zipfile::Reader& reader, std::uint64_t caller_id) {
  zipfile::Reader* zr = &reader;

  // The last data.json at the top, and the last entry of each media name.
  const zipfile::Entry* data_entry = nullptr;
  std::vector<std::pair<std::string, const zipfile::Entry*>> media;
  std::map<std::string, std::size_t> media_at;
  ArchiveRestoreResult result;
  for (const auto& e : zr->Entries()) {
    // A later data.json replaces an earlier one; only the exact top-level name counts.
    if (e.name == "data.json") {
      data_entry = &e;
    } else if (e.name.rfind(kMediaPrefix, 0) == 0) {
      // Directory entries under media/ are ignored.
      if (e.is_dir) continue;
      const std::string rel = e.name.substr(std::string_view(kMediaPrefix).size());
      // A repeated name keeps its first position but points at the later entry. "media/a.png"
      // twice gives one slot holding the second entry.
      if (auto it = media_at.find(rel); it != media_at.end()) {
        media[it->second].second = &e;
      } else {
        media_at[rel] = media.size();
        media.emplace_back(rel, &e);
      }
    }
  }
  if (data_entry == nullptr) throw service::BadRequest(kArchiveNoData);  // not a bank archive
  // The document's tree is built whole: counted at the most it can unpack
  // to (deflate packs at most ~1032 to 1), or the size given, if larger.
  importing::ImportBudget::Ticket ticket = importing::ImportBudget::Server().Take(
      importing::ImportCost(std::max(data_entry->declared_size, data_entry->compressed_size * 1032)));

  ArchivedBank archived;
  try {
    // Cap and damage failures map through ThrowArchiveFailure, and malformed data becomes
    // kArchiveBadData. Errors from the text and option checks pass through unchanged.
    archived = ReadArchivedBank(*zr, *data_entry, limits_.max_data_bytes);
  } catch (const zipfile::Error& e) {
    ThrowArchiveFailure(e, kNotAnArchive);
  } catch (const BadArchiveData&) {
    throw std::runtime_error(kArchiveBadData);
  }

  upload::StagedFolder staged;
  for (const auto& [rel, entry] : media) {
    try {
      // A name that fails ConfinedName, or content that is not question media, is counted in
      // skipped_media. A read failure aborts the whole import.
      if (upload::ConfinedName(rel) && StageQuestionMedia(*zr, *entry, rel, staged, limits_.max_media_bytes)) {
        continue;
      }
    } catch (const zipfile::Error& e) {
      ThrowArchiveFailure(e, kNotAnArchive);
    }
    ++result.skipped_media;
  }

  // The archived id is kept only to rewrite media paths that name the old bank.
  const std::uint64_t old_id = archived.bank.id;
  db_->Tx([&](pqxx::work& tx) {
    model::QuestionBank bank = archived.bank;
    // Zero lets the insert assign a new id instead of reusing the archived one.
    bank.id = 0;
    bank.title += " (Restored)";
    // The owner is the caller when one is given. With no caller, the archived owner is kept if it
    // exists, otherwise the first admin is used. If no admin exists either, the archived owner is
    // left as it is.
    if (caller_id != 0) {
      bank.owner_id = caller_id;
    } else if (!repo::UserExists(tx, bank.owner_id)) {
      if (auto admin = repo::FirstAdminID(tx)) bank.owner_id = *admin;
    }
    // A subject that no longer exists is cleared rather than failing the insert.
    if (bank.subject_id && !repo::SubjectExists(tx, *bank.subject_id)) bank.subject_id.reset();
    // "_restored_T" / "-restored-T"; "_2" / "-2" after T while another bank
    // holds either (the same archive restored twice within one second).
    const std::string t =
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(clock_().time_since_epoch()).count());
    // Passing carried stores is_active as archived. Restoring code "IPA" twice in second T gives
    // "IPA_restored_T", then "IPA_restored_T_2".
    InsertBankUnderFreeCode(tx, bank, bank.code + "_restored_" + t, bank.slug + "-restored-" + t, "_", clock_,
                            archived.carried);
    result.bank_id = bank.id;

    // With an old id of 7 and a new id of 12, every "/uploads/banks/7/media" in the texts becomes
    // "/uploads/banks/12/media".
    const std::string from = "/uploads/banks/" + std::to_string(old_id) + "/media";
    const std::string to = "/uploads/banks/" + std::to_string(bank.id) + "/media";
    auto rewrite = [&](const std::string& s) { return text::ReplaceAll(s, from, to); };
    // HTML fields are rewritten first and then cleaned, so the cleaner sees the final paths.
    auto rewrite_html = [&](const std::string& s) { return importing::CleanText(rewrite(s)); };

    // Maps archived passage ids to new ones; if two passages share an archived id, the later one
    // wins.
    std::map<std::uint64_t, std::uint64_t> passage_ids;
    for (const auto& p : archived.passages) {
      model::QuestionPassage np;
      np.bank_id = bank.id;
      np.title = p.title;
      np.content = importing::Named("Wacana #" + std::to_string(passage_ids.size() + 1),
                                    [&] { return rewrite_html(p.content); });
      repo::InsertPassage(tx, np, clock_);
      passage_ids[p.id] = np.id;
    }

    // One id is reserved per question up front, so options can name their question before the
    // batch insert.
    const auto ids = repo::ReserveQuestionIDs(tx, archived.questions.size());
    std::vector<model::Question> questions;
    std::vector<model::QuestionOption> options;
    questions.reserve(archived.questions.size());
    for (std::size_t i = 0; i < archived.questions.size(); ++i) {
      const model::Question& q = archived.questions[i];
      model::Question nq;
      nq.id = ids[i];
      nq.bank_id = bank.id;
      if (q.passage_id) {
        // A passage id not found among the restored passages leaves the question without a
        // passage.
        if (auto it = passage_ids.find(*q.passage_id); it != passage_ids.end()) nq.passage_id = it->second;
      }
      nq.type = q.type;
      const std::string named = "Soal #" + std::to_string(i + 1);
      nq.content = importing::Named(named, [&] { return rewrite_html(q.content); });
      nq.explanation = importing::Named(named, [&] { return rewrite_html(q.explanation); });
      // Audio and option images are path-rewritten and then checked. image_path and video_url are
      // only checked.
      nq.audio_path = SafeAddress(rewrite(q.audio_path));
      nq.image_path = SafeAddress(q.image_path);
      nq.video_url = SafeAddress(q.video_url);
      nq.weight = q.weight;
      nq.answer_key = q.answer_key;
      nq.chapter = q.chapter;
      nq.material = q.material;
      nq.difficulty_level = q.difficulty_level;
      nq.created_at = q.created_at;
      nq.updated_at = q.updated_at;
      for (const auto& o : q.options) {
        model::QuestionOption no;
        // Options take the new question id; their archived ids and question ids are not used.
        no.question_id = nq.id;
        no.option_text = importing::Named(named, [&] { return rewrite_html(o.option_text); });
        no.pair_text = importing::Named(named, [&] { return rewrite_html(o.pair_text); });
        no.option_image = SafeAddress(rewrite(o.option_image));
        no.is_correct = o.is_correct;
        no.score = o.score;
        options.push_back(std::move(no));
      }
      questions.push_back(std::move(nq));
      // The archived question is replaced by an empty one so memory is not held twice while the
      // batch is built.
      archived.questions[i] = model::Question();  // its cleaned copy replaces it
    }
    repo::InsertQuestionsAndOptions(tx, questions, options, clock_);
    // The audit row keeps the archived id. The dump replaces invalid UTF-8 instead of throwing, so
    // the audit cannot fail the restore.
    repo::InsertBankImportAudit(
        tx, caller_id, "RESTORE_ARCHIVE", bank.id,
        ojson{{"message", "Restored question bank from archive (original ID: " + std::to_string(old_id) + ")"}}.dump(
            -1, ' ', false, ojson::error_handler_t::replace),
        clock_);
  });
  // Runs only after the transaction has committed; a failed transaction throws before this point,
  // leaving nothing moved into the bank's folder.
  result.media_files = staged.CommitInto(MediaFolder(result.bank_id));
  return result;
}

}  // namespace bank
