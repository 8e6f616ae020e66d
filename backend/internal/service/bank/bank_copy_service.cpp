// Duplicating and emptying a bank.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <system_error>

#include "internal/database/database.h"
#include "internal/repository/bank/bank_repository.h"
#include "internal/repository/bank/passage_repository.h"
#include "internal/repository/bank/question_repository.h"
#include "internal/service/bank/bank_access.h"
#include "internal/service/bank/bank_media.h"
#include "internal/service/bank/question_bank_service.h"
#include "internal/service/errors.h"
#include "internal/utils/text/text.h"

namespace bank {

namespace repo = repository::bank;
namespace fs = std::filesystem;

namespace {

// Streams the whole source into the target, truncating any target that already exists; a failure
// to open, create or write throws a runtime_error naming the path.
void CopyFile(const fs::path& source, const fs::path& target) {
  std::ifstream in(source, std::ios::binary);
  if (!in) throw std::runtime_error("gagal membuka " + source.generic_string());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("gagal membuat " + target.generic_string());
  out << in.rdbuf();
  out.flush();
  if (!out) throw std::runtime_error("gagal menyalin " + source.generic_string());
}

}  // namespace

// A source that cannot be read or does not exist is a no-op that creates no target, while one that
// exists but is not a directory throws. symlink_status is used throughout, so links are neither
// followed nor copied; only directories and regular files reach the target.
void CopyDir(const std::string& source, const std::string& target) {
  const fs::path src = fs::path(source).lexically_normal();
  const fs::path dst = fs::path(target).lexically_normal();
  std::error_code ec;
  const auto st = fs::symlink_status(src, ec);
  if (ec || !fs::exists(st)) return;
  if (!fs::is_directory(st)) throw std::runtime_error("source is not a directory");
  fs::create_directories(dst, ec);
  if (ec) throw std::runtime_error(ec.message());
  fs::permissions(dst, st.permissions(), ec);
  std::vector<fs::directory_entry> entries;
  for (const auto& e : fs::directory_iterator(src)) entries.push_back(e);
  // Entries are copied in filename order, so the sequence is the same on every run whatever order
  // the directory iteration gives.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& e : entries) {
    const auto es = e.symlink_status();
    if (fs::is_directory(es)) {
      CopyDir(e.path().string(), (dst / e.path().filename()).string());
    } else if (fs::is_regular_file(es)) {
      CopyFile(e.path(), dst / e.path().filename());
    }
  }
}

// Builds the copy inside one transaction, in this order: bank row, passages, questions with their
// options, then the media on disk. A missing source throws a plain runtime_error, not NotFound.
// Text and path fields are rewritten to the new folder, e.g. for bank 3 copied as 9,
// "/uploads/banks/3/media/a.png" becomes "/uploads/banks/9/media/a.png"; video_url and answer_key
// are copied unchanged.
model::QuestionBank QuestionBankService::DuplicateBank(const Caller& caller, std::uint64_t id) {
  std::string new_folder;
  try {
    return db_->Tx([&](pqxx::work& tx) {
      const BankReach reach = CheckBankAccess(tx, caller.id, caller.role, id);
      if (reach == BankReach::Missing) throw std::runtime_error("bank soal tidak ditemukan");
      if (reach == BankReach::Refused) throw service::Forbidden(kNoBankAccess);
      const model::QuestionBank source = *repo::FindBank(tx, id);

      model::QuestionBank copy;
      copy.code = source.code + "-COPY";
      copy.title = source.title + " (Copy)";
      copy.slug = source.slug + "-copy";
      copy.owner_id = caller.id;
      copy.subject_id = source.subject_id;
      copy.total_questions = source.total_questions;
      copy.total_score = source.total_score;
      copy.passing_grade = source.passing_grade;
      copy.complex_scoring_mode = source.complex_scoring_mode;
      copy.question_config = source.question_config;
      copy.bank_type = source.bank_type;
      model::InsertOptions opts;
      opts.clock = clock_;
      model::Create(tx, copy, opts);

      const std::string from = MediaFolder(id);
      const std::string to = MediaFolder(copy.id);
      auto rewrite = [&](const std::string& s) { return text::ReplaceAll(s, from, to); };

      // Maps each source passage id to its copy's id, so that the copied questions can be linked
      // to the new passages.
      std::map<std::uint64_t, std::uint64_t> passage_ids;
      for (const auto& p : repo::PassagesOfBank(tx, id)) {
        model::QuestionPassage pc;
        pc.bank_id = copy.id;
        pc.title = p.title;
        pc.content = rewrite(p.content);
        repo::InsertPassage(tx, pc, clock_);
        passage_ids[p.id] = pc.id;
      }
      auto questions = repo::QuestionsOfBank(tx, id);
      repo::AttachOptions(tx, questions);
      for (const auto& q : questions) {
        model::Question qc;
        qc.bank_id = copy.id;
        // A question whose passage is not among this bank's passages is inserted with no passage.
        if (q.passage_id) {
          if (auto it = passage_ids.find(*q.passage_id); it != passage_ids.end()) qc.passage_id = it->second;
        }
        qc.type = q.type;
        qc.content = rewrite(q.content);
        qc.image_path = rewrite(q.image_path);
        qc.audio_path = rewrite(q.audio_path);
        qc.video_url = q.video_url;
        qc.weight = q.weight;
        qc.explanation = rewrite(q.explanation);
        qc.answer_key = q.answer_key;
        qc.chapter = q.chapter;
        qc.material = q.material;
        qc.difficulty_level = q.difficulty_level;
        repo::InsertQuestion(tx, qc, clock_);
        for (const auto& o : q.options) {
          model::QuestionOption oc;
          oc.question_id = qc.id;
          oc.option_text = rewrite(o.option_text);
          oc.option_image = rewrite(o.option_image);
          oc.pair_text = rewrite(o.pair_text);
          oc.is_correct = o.is_correct;
          oc.score = o.score;
          repo::InsertOption(tx, oc, clock_);
        }
      }
      // This is set just before the file copy, so a failure before this point leaves it empty and
      // the cleanup removes nothing.
      new_folder = to;
      CopyDir(from, to);
      return copy;
    });
  } catch (...) {
    // The rows rolled back; so do the files.
    if (!new_folder.empty()) {
      std::error_code ec;
      // Removes the parent of the media folder, i.e. all of uploads/banks/<new id>. Errors are
      // swallowed so that the original exception is the one that propagates.
      fs::remove_all(fs::path(new_folder).parent_path(), ec);
    }
    throw;
  }
}

// Media is collected before the delete because it is read from the rows being deleted. Run comes
// only after Tx returns, so files go only once the deletion has committed. A missing bank is
// NotFound here.
void QuestionBankService::EmptyQuestions(const Caller& caller, std::uint64_t id) {
  MediaRemoval removal = db_->Tx([&](pqxx::work& tx) {
    const BankReach reach = CheckBankAccess(tx, caller.id, caller.role, id);
    if (reach == BankReach::Missing) throw service::NotFound(kRecordNotFound);
    if (reach == BankReach::Refused) throw service::Forbidden(kNoBankAccess);
    MediaRemoval r = CollectBankMedia(tx, id);
    repo::DeleteQuestionsAndPassages(tx, id);
    model::Update(tx, model::QuestionBank::Table(), id, {{"total_questions", 0}}, clock_);
    return r;
  });
  removal.Run();
}

}  // namespace bank
