#pragma once
// Files unpacked from an archive that comes from outside (a bank archive, a
// ZirEZE backup, a system backup), written so that nothing lands outside the
// folder it belongs to and nothing stays behind when the import fails.
//
//   upload::StagedFolder staged;                       // storage/tmp/staged-XXXXXX
//   for (each media entry) {
//     auto rel = upload::ConfinedName(entry_name);     // nullopt: skip the entry
//     if (!rel) continue;
//     auto file = staged.Create(*rel);                 // never follows a link
//     reader.Stream(entry, [&](auto chunk) { file.Write(chunk); });
//     file.Close();
//   }
//   db_->Tx([&](pqxx::work& tx) { ... });              // the rows
//   staged.CommitInto(bank::MediaFolder(new_id));      // only after the commit
//   // leaving the scope without CommitInto removes every staged file
//
// Names: ConfinedName takes an entry's path relative to its folder and
// refuses empty names, names ending in "/" (folders), absolute paths,
// backslashes, ":" and NUL, and empty, "." and ".." segments. A name that
// passes is joined to the folder one segment at a time with openat and
// O_NOFOLLOW, so neither a ".." nor a symbolic link can lead out, and the
// commit checks again that each target's resolved parent lies inside the
// target folder. Which files are media at all is upload::IsQuestionMedia
// (upload.h).

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace upload {

// Where staged folders are made, relative to the working folder.
inline constexpr const char* kStagingRoot = "storage/tmp";

// The relative path an archive entry may be written to, or nullopt (see above).
std::optional<std::string> ConfinedName(std::string_view name);

// Removes what work cut short by a crash or a kill left in `folder`: the
// entries whose name `matches`, folders (with their content) when `folders`
// is set, else regular files, last changed before `before` (links are never
// followed). Returns how many were removed.
std::size_t RemoveStaleEntries(const std::filesystem::path& folder,
                               const std::function<bool(std::string_view name)>& matches, bool folders,
                               std::chrono::sys_time<std::chrono::nanoseconds> before);
// The staged folders under root (staged-*) from before `before`: called once
// at start, with the start's time.
std::size_t RemoveStaleStagedFolders(const std::filesystem::path& root,
                                     std::chrono::sys_time<std::chrono::nanoseconds> before);

class StagedFolder {
 public:
  // A fresh private folder (mode 0700) under root, which is created when
  // missing. Throws std::runtime_error.
  explicit StagedFolder(const std::filesystem::path& root = kStagingRoot);
  // Removes the staged folder with whatever was not committed.
  ~StagedFolder();
  StagedFolder(const StagedFolder&) = delete;
  StagedFolder& operator=(const StagedFolder&) = delete;

  // A staged file being written.
  class File {
   public:
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();
    // Throws std::runtime_error.
    void Write(std::string_view chunk);
    // Closes the file; throws when the last bytes cannot be written.
    void Close();
    std::uint64_t size() const { return size_; }

   private:
    friend class StagedFolder;
    explicit File(int fd) : fd_(fd) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
  };

  // Creates the staged file at the relative path rel (which must pass
  // ConfinedName; std::invalid_argument otherwise), making its sub-folders
  // (0755). A file staged before under the same name is replaced. Throws
  // std::runtime_error when it cannot be made (for example when a staged file
  // stands where a folder of rel should be).
  File Create(std::string_view rel);
  // Create, Write and Close in one.
  void Write(std::string_view rel, std::string_view data);
  // Drops a staged file again (an entry refused after it was written).
  void Remove(std::string_view rel);

  // Moves every staged file to target/<its relative path> (target and the
  // sub-folders made with mode 0755, files 0644), replacing files of the same
  // name. Call it once, after the database commit. Files that cannot be moved
  // are left out and removed with the staged folder. Returns the number of
  // files moved. Never throws.
  std::size_t CommitInto(const std::filesystem::path& target) noexcept;

  // The relative paths staged so far.
  const std::set<std::string>& files() const { return files_; }
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
  int dir_fd_ = -1;
  std::set<std::string> files_;
};

}  // namespace upload
