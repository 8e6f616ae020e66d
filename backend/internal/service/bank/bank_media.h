#pragma once
// Question media on disk: every uploaded file of bank n lives in
// uploads/banks/<n>/media. Deleting rows collects the files they name inside
// the transaction and removes them only after it has committed, and only
// files inside the bank's own folder that no row outside the deleted ones
// still names (copies of questions share their files with the originals).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/models.h"
#include "internal/repository/bank/media_repository.h"

namespace pqxx {
class transaction_base;
}

namespace bank {

// "uploads/banks/<id>/media", relative to the working folder.
std::string MediaFolder(std::uint64_t bank_id);

// Files to remove once the surrounding transaction has committed.
class MediaRemoval {
 public:
  MediaRemoval() = default;
  MediaRemoval(std::string folder, std::vector<std::string> files)
      : folder_(std::move(folder)), files_(std::move(files)) {}
  // Removes each file, only inside the folder; failures are ignored.
  void Run() const;
  const std::vector<std::string>& files() const { return files_; }

 private:
  std::string folder_;
  std::vector<std::string> files_;  // relative to the working folder
};

// The locations that image elements of html name (src in double or single quotes).
std::vector<std::string> ImageSources(std::string_view html);

// A stored location as a path relative to the working folder when it lies
// inside folder ("/uploads/banks/3/media/a.png" -> "uploads/banks/3/media/a.png");
// empty when it lies elsewhere or climbs out.
std::string InsideFolder(std::string_view location, const std::string& folder);

// Of files (paths inside folder), those that no row outside the exclusion
// still names, with or without a leading "/".
std::vector<std::string> Unreferenced(pqxx::transaction_base& tx, const std::string& folder,
                                      const std::vector<std::string>& files,
                                      const repository::bank::MediaExclusion& exclusion);

// The files that deleting the bank removes: those its questions' content,
// options and passages show in image elements, and the question and option
// path fields that begin with "/uploads"; inside the bank's folder and named
// by no other bank.
MediaRemoval CollectBankMedia(pqxx::transaction_base& tx, std::uint64_t bank_id);

// The files that deleting these questions (with their options loaded) removes:
// every src="/uploads/..." in content, explanation, option text and pair text,
// and the path fields that begin with "/uploads"; inside the bank's folder and
// named by no row outside the deleted questions.
MediaRemoval CollectQuestionMedia(pqxx::transaction_base& tx, std::uint64_t bank_id,
                                  const std::vector<model::Question>& questions);

}  // namespace bank
