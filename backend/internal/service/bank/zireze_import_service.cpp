#include "internal/service/bank/zireze_import_service.h"

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>

#include "internal/database/database.h"
#include "internal/repository/bank/archive_repository.h"
#include "internal/repository/master_data/master_data_repository.h"
#include "internal/service/bank/archive_media.h"
#include "internal/service/bank/bank_media.h"
#include "internal/service/bank/zireze_dump.h"
#include "internal/service/bank/zireze_sql.h"
#include "internal/service/errors.h"
#include "internal/service/importing/import_budget.h"
#include "internal/service/importing/import_limits.h"
#include "internal/utils/html/sanitize.h"
#include "internal/utils/rate/sliding_windows.h"
#include "internal/utils/text/text.h"
#include "internal/utils/upload/staged_folder.h"
#include "internal/utils/zip/reader.h"

namespace bank {

namespace repo = repository::bank;
using ojson = nlohmann::ordered_json;

namespace {

// How a refusal names a question of the dump: by its id there.
std::string SoalName(std::int64_t id) { return "Soal id " + std::to_string(id); }

constexpr const char* kZyaNoSql = "file database SQL tidak ditemukan di dalam arsip ZIP";
constexpr const char* kZyaNoRows = "tidak ditemukan data topik / soal yang valid di dalam SQL";
constexpr const char* kZyaDefaultSubjectName = "Umum (ZirEZE)";
constexpr const char* kZyaDefaultSubjectCode = "SUBJ-ZYA-DEFAULT";

// A media entry of the backup: its topic and the name behind "topik_<n>/".
struct ZyaMedia {
  std::int64_t topic = 0;
  std::string name;
};

std::optional<ZyaMedia> ZyaMediaOf(std::string name) {
  for (char& ch : name) {
    if (ch == '\\') ch = '/';
  }
  constexpr std::string_view marker = "uploads/topik_";
  for (std::size_t at = name.find(marker); at != std::string::npos; at = name.find(marker, at + 1)) {
    std::size_t i = at + marker.size();
    const std::size_t digits = i;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
    if (i == digits || i >= name.size() || name[i] != '/' || i + 1 >= name.size()) continue;
    ZyaMedia m;
    try {
      m.topic = std::stoll(name.substr(digits, i - digits));
    } catch (const std::exception&) {
      return std::nullopt;  // a topic number that does not parse: skipped
    }
    m.name = name.substr(i + 1);
    return m;
  }
  return std::nullopt;
}

std::string LastSegment(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ZyaQuestionType(std::int64_t tipe, int correct) {
  if (tipe == 2) return "essay";
  if (tipe == 3) return "short_answer";
  return correct >= 2 ? "complex_multiple_choice" : "multiple_choice";
}

std::string ZyaDifficulty(std::string_view raw) {
  const std::string d = text::AsciiLower(text::TrimAscii(raw));
  if (d == "1" || d == "easy" || d == "mudah") return "mudah";
  if (d == "3" || d == "hard" || d == "sulit") return "sulit";
  return "sedang";
}

std::string SubjectNameOf(const std::string& nama) {
  const std::string name = text::Trim(nama);
  if (name.empty() || text::EqualsAsciiFold(name, "Default")) return kZyaDefaultSubjectName;
  return name;
}

// The subject with the code, created when missing (and allowed); created
// counts the subjects made.
std::uint64_t FindOrCreateSubject(pqxx::work& tx, const std::string& code, const std::string& name, bool may_create,
                                  const model::Clock& clock, std::int64_t& created) {
  if (auto id = repository::master_data::FindSubjectIDByCode(tx, code)) return *id;
  if (!may_create) {
    throw service::Forbidden("Mata pelajaran \"" + name + "\" (" + code +
                             ") belum ada, dan Anda tidak memiliki hak akses untuk membuat mata pelajaran. Minta "
                             "admin membuatnya terlebih dahulu atau memberi Anda hak akses Mata Pelajaran.");
  }
  model::Subject s;
  s.code = code;
  s.name = name;
  s.category = "Wajib";
  model::InsertOptions opts;
  opts.clock = clock;
  // Another import of the same dump may make it at the same moment: this
  // insert then waits for that import and skips the row once it has
  // committed, and its subject is taken.
  opts.on_conflict = "DO NOTHING";
  if (!model::Create(tx, s, opts)) {
    if (auto id = repository::master_data::FindSubjectIDByCode(tx, code)) return *id;
    throw std::runtime_error("kode mata pelajaran " + code + " sudah terpakai");
  }
  ++created;
  return s.id;
}

// Questions or options built and written at a time, and the text they may
// carry together.
constexpr std::size_t kBatchRows = 2000;
constexpr std::size_t kBatchBytes = 8u << 20;

}  // namespace

ojson ZyaMigrationSummary::ToJSON() const {
  ojson j;
  j["total_modules"] = total_modules;
  j["total_banks"] = total_banks;
  j["total_questions"] = total_questions;
  j["total_options"] = total_options;
  j["total_media_files"] = total_media_files;
  j["subjects_created"] = subjects_created;
  j["banks_created"] = banks_created;  // [] when none
  if (!errors.empty()) j["errors"] = errors;
  return j;
}

ZirEZEImportService::ZirEZEImportService(std::shared_ptr<database::DB> db, model::Clock clock, ZirEZELimits limits)
    : db_(std::move(db)), clock_(std::move(clock)), limits_(limits) {}

ZyaMigrationSummary ZirEZEImportService::ImportZirEZEZip(std::string_view zip, std::uint64_t caller_id,
                                                         bool may_create_subjects) {
  importing::ImportBudget& budget = limits_.budget ? *limits_.budget : importing::ImportBudget::Server();
  importing::ImportBudget::Ticket ticket = budget.Take(importing::ImportCost(zip.size()));
  zipfile::Limits limits;
  limits.max_entries = limits_.max_entries;
  limits.max_entry_bytes = limits_.max_media_bytes;
  limits.max_total_bytes = limits_.max_total_bytes;
  limits.skip_bad_names = true;
  limits.backslash_as_slash = true;  // backups made on Windows
  std::optional<zipfile::Reader> zr;
  try {
    zr.emplace(zipfile::Reader::OpenMemory(zip, limits));
  } catch (const zipfile::Error& e) {
    ThrowArchiveFailure(e, std::string("format file ZIP tidak valid: ") + e.what());
  }

  ZyaMigrationSummary summary;
  const zipfile::Entry* sql_entry = nullptr;
  // Media per topic: the last entry of each name.
  std::map<std::int64_t, std::map<std::string, const zipfile::Entry*>> media;
  for (const auto& e : zr->Entries()) {
    if (e.is_dir) continue;
    const std::string lower = text::AsciiLower(e.name);
    if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".sql") == 0) {
      sql_entry = &e;
    } else if (auto m = ZyaMediaOf(e.name)) {
      media[m->topic][m->name] = &e;
      ++summary.total_media_files;
    }
  }
  // The dump is read twice as it is unpacked, never whole: first its size
  // (refused past the cap) and separator, then its rows.
  zireze::DumpLimits dump_limits;
  dump_limits.max_sql_bytes = limits_.max_sql_bytes;
  dump_limits.max_row_bytes = limits_.max_row_bytes;
  dump_limits.chunk_bytes = limits_.chunk_bytes;
  zireze::DumpSize dump_size;
  if (sql_entry != nullptr) dump_size = zireze::MeasureDump(*zr, *sql_entry, dump_limits);
  if (dump_size.bytes == 0) throw service::BadRequest(kZyaNoSql);  // not a ZirEZE backup
  // The ticket grows with the dump, and to the bound of one import for a
  // large dump or as soon as its rows take as much memory as a large dump's
  // would (many tiny rows).
  ticket.Grow(importing::ImportCost(dump_size.bytes));
  if (dump_size.bytes >= limits_.large_sql_bytes) {
    ticket.Grow(importing::kImportMaxCost);
  } else {
    dump_limits.large_rows_at = std::min(limits_.large_row_bytes, limits_.max_row_bytes / 2);
    dump_limits.on_large_rows = [&] { ticket.Grow(importing::kImportMaxCost); };
  }

  const zireze::Dump dump = zireze::ReadDump(*zr, *sql_entry, dump_size, dump_limits);
  if (dump.topiks.empty() && dump.soals.empty()) throw std::runtime_error(kZyaNoRows);

  std::map<std::int64_t, std::vector<const zireze::Soal*>> by_topic;
  std::map<std::int64_t, std::vector<const zireze::Jawaban*>> by_question;
  for (const auto& s : dump.soals) by_topic[s.topik_id].push_back(&s);
  for (const auto& j : dump.jawabans) by_question[j.soal_id].push_back(&j);
  // What the bank may hold, before anything is cleaned or written: each
  // text, and the answers of each question that takes options.
  for (const auto& s : dump.soals) {
    importing::Named(SoalName(s.id), [&] {
      importing::CheckText(s.detail);
      importing::CheckText(s.kunci);
      if (s.tipe == 2) return;  // an essay keeps no options
      if (auto answers = by_question.find(s.id); answers != by_question.end()) {
        importing::CheckOptionCount(answers->second.size());
      }
    });
  }
  for (const auto& j : dump.jawabans) {
    importing::Named(SoalName(j.soal_id), [&] { importing::CheckText(j.detail); });
  }
  summary.total_modules = static_cast<std::int64_t>(dump.moduls.size());
  summary.total_questions = static_cast<std::int64_t>(dump.soals.size());
  summary.total_options = static_cast<std::int64_t>(dump.jawabans.size());

  // Media of the topics that become banks, staged per topic under the last
  // segment of their name before anything is written to the database.
  std::map<std::int64_t, std::unique_ptr<upload::StagedFolder>> staged;
  std::size_t skipped_media = 0;
  for (const auto& [topic, files] : media) {
    if (!by_topic.count(topic)) continue;  // no bank: counted, not copied
    auto& folder = staged[topic];
    for (const auto& [name, entry] : files) {
      const auto rel = upload::ConfinedName(LastSegment(name));
      if (!folder) folder = std::make_unique<upload::StagedFolder>();
      try {
        if (rel && StageQuestionMedia(*zr, *entry, *rel, *folder, limits_.max_media_bytes)) continue;
      } catch (const zipfile::Error& e) {
        ThrowArchiveFailure(e, std::string("format file ZIP tidak valid: ") + e.what());
      }
      ++skipped_media;
    }
  }
  if (skipped_media > 0) {
    summary.errors.push_back(std::to_string(skipped_media) +
                             " file media dilewati: bukan gambar, video atau audio yang didukung");
  }

  std::map<std::int64_t, std::uint64_t> bank_of_topic;
  db_->Tx([&](pqxx::work& tx) {
    std::map<std::int64_t, std::uint64_t> subject_of_module;
    std::optional<std::uint64_t> default_subject;
    for (const auto& m : dump.moduls) {
      const std::string name = SubjectNameOf(m.nama);
      const std::string code = "SUBJ-ZYA-" + std::to_string(m.id);
      std::uint64_t id = 0;
      try {
        id = FindOrCreateSubject(tx, code, name, may_create_subjects, clock_, summary.subjects_created);
      } catch (const service::Error&) {
        throw;
      } catch (const std::exception& e) {
        throw std::runtime_error("gagal membuat mata pelajaran " + name + ": " + e.what());
      }
      subject_of_module.emplace(m.id, id);
      if (!default_subject) default_subject = id;  // the first module of the dump
    }
    if (!default_subject) {
      default_subject = FindOrCreateSubject(tx, kZyaDefaultSubjectCode, kZyaDefaultSubjectName, may_create_subjects,
                                            clock_, summary.subjects_created);
    }

    const std::string t =
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(clock_().time_since_epoch()).count());
    std::vector<std::pair<const zireze::Topik*, std::uint64_t>> banks;
    for (const auto& topik : dump.topiks) {
      auto qs = by_topic.find(topik.id);
      if (qs == by_topic.end()) continue;
      model::QuestionBank bank;
      bank.title = text::Trim(topik.nama);
      if (bank.title.empty()) bank.title = "Bank Soal Topik " + std::to_string(topik.id);
      bank.owner_id = caller_id;
      auto sub = subject_of_module.find(topik.modul_id);
      bank.subject_id = sub != subject_of_module.end() ? sub->second : *default_subject;
      bank.total_questions = static_cast<std::int64_t>(qs->second.size());
      bank.total_score = 100;
      bank.passing_grade = 75;
      bank.question_config = "{}";
      bank.complex_scoring_mode = "strict";
      bank.bank_type = "standard";
      bank.is_active = true;
      try {
        // "-2", "-3", ... after T while another bank holds the pair (the same
        // dump imported within one second, or a topic listed twice).
        const std::string topic = std::to_string(topik.id);
        InsertBankUnderFreeCode(tx, bank, "BNK-ZYA-" + topic + "-" + t, "bank-zya-" + topic + "-" + t, "-", clock_);
        // The insert rule stores false as the column default (true).
        if (topik.aktif != 1) model::Update(tx, model::QuestionBank::Table(), bank.id, {{"is_active", false}}, clock_);
      } catch (const std::exception& e) {
        throw std::runtime_error("gagal membuat bank soal " + bank.title + ": " + e.what());
      }
      // A topic listed twice makes two banks; its media go to the first.
      bank_of_topic.emplace(topik.id, bank.id);
      banks.emplace_back(&topik, bank.id);
      summary.banks_created.push_back(bank.title + " (" + std::to_string(qs->second.size()) + " Soal)");
    }
    summary.total_banks = static_cast<std::int64_t>(banks.size());

    std::size_t count = 0;
    for (const auto& [topik, bank_id] : banks) count += by_topic[topik->id].size();
    const auto ids = repo::ReserveQuestionIDs(tx, count);
    // Every question first, then every option, as one list each would be
    // written, but built and written a batch at a time.
    std::vector<char> takes_options(count, 0);
    std::vector<model::Question> questions;
    std::size_t batch_bytes = 0;
    std::size_t next = 0;
    for (const auto& [topik, bank_id] : banks) {
      const std::string address = "/uploads/banks/" + std::to_string(bank_id) + "/media";
      for (const zireze::Soal* s : by_topic[topik->id]) {
        const auto answers = by_question.find(s->id);
        int correct = 0;
        if (answers != by_question.end()) {
          for (const auto* a : answers->second) correct += a->benar == 1 ? 1 : 0;
        }
        model::Question q;
        q.id = ids[next];
        q.bank_id = bank_id;
        q.type = ZyaQuestionType(s->tipe, correct);
        q.difficulty_level = ZyaDifficulty(s->difficulty);
        q.content = importing::Named(
            SoalName(s->id), [&] { return importing::CleanText(zireze::RewriteZyaMediaHTML(s->detail, address)); });
        const std::string audio = text::TrimAscii(s->audio);
        if (!audio.empty()) q.audio_path = address + "/" + LastSegment(audio);
        q.answer_key = "[]";
        const std::string key = text::Trim(s->kunci);
        if (q.type == "short_answer" && !key.empty()) {
          q.answer_key = nlohmann::json::array({key}).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
        q.weight = 1;
        takes_options[next] = q.type != "essay" && answers != by_question.end();
        ++next;
        batch_bytes += q.content.size() + q.answer_key.size();
        questions.push_back(std::move(q));
        if (questions.size() == kBatchRows || batch_bytes >= kBatchBytes) {
          repo::InsertQuestionsAndOptions(tx, questions, {}, clock_);
          questions.clear();
          batch_bytes = 0;
        }
      }
    }
    repo::InsertQuestionsAndOptions(tx, questions, {}, clock_);
    questions.clear();
    questions.shrink_to_fit();

    std::vector<model::QuestionOption> options;
    batch_bytes = 0;
    next = 0;
    for (const auto& [topik, bank_id] : banks) {
      const std::string address = "/uploads/banks/" + std::to_string(bank_id) + "/media";
      for (const zireze::Soal* s : by_topic[topik->id]) {
        const std::size_t at = next++;
        if (!takes_options[at]) continue;
        for (const auto* a : by_question.find(s->id)->second) {
          model::QuestionOption o;
          o.question_id = ids[at];
          o.option_text = importing::Named(
              SoalName(s->id), [&] { return importing::CleanText(zireze::RewriteZyaMediaHTML(a->detail, address)); });
          o.is_correct = a->benar == 1;
          batch_bytes += o.option_text.size();
          options.push_back(std::move(o));
          if (options.size() == kBatchRows || batch_bytes >= kBatchBytes) {
            repo::InsertQuestionsAndOptions(tx, {}, options, clock_);
            options.clear();
            batch_bytes = 0;
          }
        }
      }
    }
    repo::InsertQuestionsAndOptions(tx, {}, options, clock_);
    ojson details;
    details["banks_created"] = summary.total_banks;
    details["message"] = "Imported ZirEZE backup archive";
    details["total_media"] = summary.total_media_files;
    details["total_questions"] = summary.total_questions;
    repo::InsertBankImportAudit(tx, caller_id, "IMPORT_ZIREZE", std::nullopt,
                                details.dump(-1, ' ', false, ojson::error_handler_t::replace), clock_);
  });

  for (auto& [topic, folder] : staged) {
    auto bank = bank_of_topic.find(topic);
    if (folder && bank != bank_of_topic.end()) folder->CommitInto(MediaFolder(bank->second));
  }
  return summary;
}

}  // namespace bank
