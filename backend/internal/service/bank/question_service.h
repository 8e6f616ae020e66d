#pragma once
// Questions of a bank and their answer options: listing, creating and
// updating, with the stored layout of the nine types.
//
// Stored layout per type (every reader of questions relies on it):
//   multiple_choice          one row per option; is_correct where the position
//                            equals correct_option_index or the option says so;
//                            none correct -> the first stored option is
//   complex_multiple_choice  one row per option; is_correct where the position
//                            is in correct_options or the option says so
//   true_false,              one row per statement; pair_text is the label:
//   agree_disagree           "true"/"Benar"/"Setuju" true, "false"/"Salah"/
//                            "Tidak Setuju" false, any other keeps the flag
//   weighted_choice          one row per option, never correct, score = points
//   sorting                  one row per item in the correct order, all correct
//   matching                 a premise (option_text) with its answer (pair_text)
//                            is correct; a row without premise is a distractor
//   short_answer             no rows; answer_key = accepted answers (JSON list)
//   essay                    no rows; the rubric is the explanation
// Options are stored in the order sent, so ascending id is that order.
//
// Option ids stay stable across an edit: an option sent with the id of one of
// the question's options, greater than the last id kept, is updated in place;
// from the first option that is new, foreign or out of order on, the rest are
// new rows; stored options not kept are deleted. So answers given to an
// option keep pointing at it when its text or key is edited, options are
// removed or appended; only a reorder renews the moved ones.
//
// HTML fields are cleaned (utils/html) and media addresses must be http(s)
// addresses or paths. A passage must belong to the question's bank.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/models.h"
#include "internal/repository/page.h"
#include "internal/service/bank/caller.h"

namespace database {
class DB;
}

namespace bank {

struct OptionInput {
  std::optional<std::uint64_t> id;  // the stored option this one continues
  std::string text;
  std::string option_text;  // used when text is blank
  std::string image;
  std::string pair;
  std::string pair_text;  // used when pair is blank
  bool is_correct = false;
  double score = 0;
};

struct QuestionInput {
  std::optional<std::uint64_t> passage_id;
  std::string type;
  std::string content;
  double weight = 0;
  std::string explanation;
  std::string audio_path;
  std::string video_url;
  std::string chapter;
  std::string material;
  std::string difficulty_level;
  std::string short_answer_key;
  std::string correct_option_index;
  std::vector<std::string> correct_options;
  std::vector<OptionInput> options;
};

inline constexpr const char* kBadMediaAddress = "Alamat media tidak valid";
inline constexpr const char* kPassageMissing = "Wacana/Bacaan yang dipilih tidak ditemukan di database.";

// A question as an update saved it: its type, its option ids (ascending)
// and the options that continue a stored one under a new id (old, new):
// moving an option gives it a new id, since ascending id is the order.
struct SavedQuestion {
  std::uint64_t id = 0;
  std::string type;
  std::vector<std::uint64_t> options;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> renamed;
};

class QuestionService {
 public:
  explicit QuestionService(std::shared_ptr<database::DB> db, model::Clock clock = model::SystemClock());

  // Told of every question an update saved, after its commit (the running
  // exams take it at once). Set once while wiring.
  void OnSaved(std::function<void(const SavedQuestion&)> f) { saved_ = std::move(f); }

  // A page of the bank's questions with their options, by ascending id, with
  // an id above after (0: from the first), bounded as repository/page.h says.
  // Empty for a bank that does not exist. Forbidden outside the caller's
  // reach (checked for every page).
  repository::Page<model::Question> GetByBankID(const Caller& caller, std::uint64_t bank_id, std::uint64_t after,
                                                repository::PageBound bound);
  // The stored question without its options; raises the bank's counter.
  model::Question Create(const Caller& caller, std::uint64_t bank_id, const QuestionInput& in);
  // Replaces the editable columns and the options. NotFound "record not found".
  model::Question Update(const Caller& caller, std::uint64_t question_id, const QuestionInput& in);

  // Deletes the question, its options and its media files (after commit); a
  // missing question deletes nothing.
  void Delete(const Caller& caller, std::uint64_t question_id);
  // Deletes the listed questions that belong to the bank; returns how many.
  std::int64_t BulkDelete(const Caller& caller, std::uint64_t bank_id, const std::vector<std::uint64_t>& ids);
  // A copy in the same bank (options by ascending id). NotFound "record not found".
  model::Question Duplicate(const Caller& caller, std::uint64_t question_id);
  // Copies the listed questions of the source bank into the target bank, without
  // passages; returns how many. A missing target: "record not found".
  std::int64_t BulkCopyToBank(const Caller& caller, std::uint64_t source_bank_id, std::uint64_t target_bank_id,
                              const std::vector<std::uint64_t>& ids);

  // Refuses (Forbidden) a bank outside the caller's reach or that does not exist.
  void CheckUploadAccess(const Caller& caller, std::uint64_t bank_id);
  // Stores an uploaded picture or video in the bank's media folder; returns its
  // location with a leading "/". Forbidden also for a bank that does not exist;
  // BadRequest for a refused file.
  std::string UploadImage(const Caller& caller, std::uint64_t bank_id, const std::string& filename,
                          std::string_view data);
  // The same for sounds; the location has no leading "/".
  std::string UploadAudio(const Caller& caller, std::uint64_t bank_id, const std::string& filename,
                          std::string_view data);

 private:
  std::shared_ptr<database::DB> db_;
  model::Clock clock_;
  std::function<void(const SavedQuestion&)> saved_;
};

}  // namespace bank
