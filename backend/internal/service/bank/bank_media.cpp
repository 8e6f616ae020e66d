/*
 * Works out which uploaded files will be left unused when rows are deleted, and puts off removing
 * them. The Collect functions run inside the deleting transaction, before the rows are gone. They
 * take locations from image sources and from "/uploads" path fields, and InsideFolder keeps only
 * those inside the bank's folder. Unreferenced then drops any file still named by a row outside
 * the exclusion. The caller runs the returned MediaRemoval after the commit.
 */
#include "internal/service/bank/bank_media.h"

#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "internal/utils/upload/upload.h"

namespace bank {

namespace fs = std::filesystem;

std::string MediaFolder(std::uint64_t bank_id) { return "uploads/banks/" + std::to_string(bank_id) + "/media"; }

void MediaRemoval::Run() const {
  for (const auto& f : files_) upload::RemoveInside(folder_, f);
}

std::vector<std::string> ImageSources(std::string_view html) {
  // The match is case-insensitive. Greedy [^>]+ backtracks to the last src= inside a tag, so each
  // tag yields at most one location, and a value ends at the first quote of either kind.
  static const RE2 pattern(R"re((?i)<img[^>]+src=["']([^"']+)["'])re");
  std::vector<std::string> out;
  re2::StringPiece input(html.data(), html.size());
  std::string src;
  while (RE2::FindAndConsume(&input, pattern, &src)) out.push_back(src);
  return out;
}

// With folder "uploads/banks/3/media", the location "/uploads/banks/3/media/../4/x.png" normalises
// to "uploads/banks/3/4/x.png" and is rejected. A surviving "..", the folder itself, or a second
// leading slash also give "".
std::string InsideFolder(std::string_view location, const std::string& folder) {
  std::string p(location);
  if (!p.empty() && p.front() == '/') p.erase(0, 1);
  if (p.empty()) return "";
  const fs::path rel = fs::path(p).lexically_normal();
  for (const auto& part : rel) {
    if (part == "..") return "";
  }
  const std::string out = rel.generic_string();
  const std::string prefix = folder + "/";
  if (out.size() <= prefix.size() || out.compare(0, prefix.size(), prefix) != 0) return "";
  return out;
}

// An empty list skips the query. In each text, every occurrence of the prefix is read up to a
// quote, bracket, blank, ? or #, so "/uploads/banks/3/media/a.png?v=2" names
// "uploads/banks/3/media/a.png". Normalising makes it compare equal to what InsideFolder produced.
std::vector<std::string> Unreferenced(pqxx::transaction_base& tx, const std::string& folder,
                                      const std::vector<std::string>& files,
                                      const repository::bank::MediaExclusion& exclusion) {
  if (files.empty()) return {};
  const std::string prefix = folder + "/";
  // Every file of the folder that some other row names, in whatever form.
  std::set<std::string> named;
  for (const auto& text : repository::bank::TextsContaining(tx, prefix, exclusion)) {
    std::size_t at = 0;
    while ((at = text.find(prefix, at)) != std::string::npos) {
      std::size_t end = at + prefix.size();
      while (end < text.size() && std::string_view("\"'<> \t\r\n?#)").find(text[end]) == std::string_view::npos) {
        ++end;
      }
      const std::string rel = fs::path(text.substr(at, end - at)).lexically_normal().generic_string();
      named.insert(rel);
      at = end;
    }
  }
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& f : files) {
    // Keeps the order of first appearance and drops duplicates.
    if (named.count(f) == 0 && seen.insert(f).second) out.push_back(f);
  }
  return out;
}

MediaRemoval CollectBankMedia(pqxx::transaction_base& tx, std::uint64_t bank_id) {
  const std::string folder = MediaFolder(bank_id);
  const auto fields = repository::bank::MediaFieldsOfBank(tx, bank_id);
  std::vector<std::string> files;
  auto take = [&](std::string_view location) {
    std::string rel = InsideFolder(location, folder);
    if (!rel.empty()) files.push_back(std::move(rel));
  };
  for (const auto& html : fields.html) {
    for (const auto& src : ImageSources(html)) take(src);
  }
  for (const auto& path : fields.paths) {
    if (path.rfind("/uploads", 0) == 0) take(path);
  }
  repository::bank::MediaExclusion exclusion;
  exclusion.bank_id = bank_id;
  // Excluding the whole bank means only rows of other banks can keep a file alive.
  return MediaRemoval(folder, Unreferenced(tx, folder, files, exclusion));
}

MediaRemoval CollectQuestionMedia(pqxx::transaction_base& tx, std::uint64_t bank_id,
                                  const std::vector<model::Question>& questions) {
  // Unlike ImageSources, this match is case-sensitive, accepts src on any tag, and takes only
  // values that start with "/uploads/".
  static const RE2 pattern(R"re(src=["'](/uploads/[^"']+)["'])re");
  const std::string folder = MediaFolder(bank_id);
  std::vector<std::string> files;
  auto take = [&](std::string_view location) {
    std::string rel = InsideFolder(location, folder);
    if (!rel.empty()) files.push_back(std::move(rel));
  };
  auto scan = [&](const std::string& html) {
    re2::StringPiece input(html);
    std::string src;
    while (RE2::FindAndConsume(&input, pattern, &src)) take(src);
  };
  auto path = [&](const std::string& p) {
    if (p.rfind("/uploads", 0) == 0) take(p);
  };
  repository::bank::MediaExclusion exclusion;
  for (const auto& q : questions) {
    // Only the deleted questions are excluded, so the remaining questions of the same bank still
    // protect any files they share.
    exclusion.question_ids.push_back(q.id);
    scan(q.content);
    scan(q.explanation);
    path(q.image_path);
    path(q.audio_path);
    path(q.video_url);
    for (const auto& o : q.options) {
      scan(o.option_text);
      scan(o.pair_text);
      path(o.option_image);
    }
  }
  return MediaRemoval(folder, Unreferenced(tx, folder, files, exclusion));
}

}  // namespace bank
