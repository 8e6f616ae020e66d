#pragma once
// Uploaded images and the files they become.
//
// Every picture that reaches the server (student photos, staff avatars, the
// school's logos and signature, photos inside a ZIP archive) passes CheckImage:
// the file name must end in an allowed extension and the first bytes must be
// those of a PNG, JPEG or WebP picture of an allowed kind, within a size cap.
// Stored files get names the server makes (a fresh UUID or a fixed pattern)
// with the checked, lower-cased extension; nothing of the client's name or path
// ever becomes part of a file path. Removing an earlier file goes through
// RemoveInside, which stays inside the file's own folder.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace upload {

// The answer to a picture that is not one of the allowed kinds.
inline constexpr const char* kUnsupportedFormat = "Format file tidak didukung (jpg, jpeg, png, webp)";

// Size caps.
inline constexpr std::size_t kMiB = 1024 * 1024;
inline constexpr std::size_t kAvatarMaxBytes = 2 * kMiB;
inline constexpr std::size_t kPhotoMaxBytes = 5 * kMiB;        // student photos, also inside a ZIP
inline constexpr std::size_t kInstitutionMaxBytes = 5 * kMiB;  // logos and signature

// Folders under the working folder.
inline constexpr const char* kStudentPhotoDir = "uploads/photos/students";
inline constexpr const char* kAvatarDir = "uploads/avatars";
inline constexpr const char* kInstitutionImageDir = "uploads/images/institutions";

enum class ImageType { kNone, kPng, kJpeg, kWebp, kGif };

// The kind of picture the bytes start with; kNone for anything else (SVG, HTML, ...).
ImageType DetectImage(std::string_view bytes);

// The extension of a file name, lower-cased, with its dot: the part from the
// last "." provided no "/" or "\" follows it; "" when there is none.
std::string LowerExtension(std::string_view filename);

// Extensions accepted for pictures uploaded through forms.
const std::vector<std::string>& WebImageExtensions();  // .jpg .jpeg .png .webp
// Extensions of the pictures taken from a photo archive.
const std::vector<std::string>& ArchiveImageExtensions();  // .jpg .jpeg .png

enum class ImageError { kNone, kFormat, kTooLarge };

struct CheckedImage {
  ImageError error = ImageError::kNone;
  // The extension to store the file under (lower case, with its dot): the
  // name's own when it names the detected kind, else the detected kind's usual one.
  std::string extension;
  bool ok() const { return error == ImageError::kNone; }
};

// Checks one picture: extension in allowed, content of an allowed kind, at most max_bytes.
CheckedImage CheckImage(std::string_view filename, std::string_view data, std::size_t max_bytes,
                        const std::vector<std::string>& allowed = WebImageExtensions());

// Audio and video files by their first bytes.
enum class MediaType {
  kNone,
  kIsoMedia,  // MP4 family ("ftyp" box): .mp4 video, .m4a audio
  kWebm,      // Matroska/WebM (EBML header)
  kMp3,       // ID3 tag or an MPEG audio frame
  kWav,       // RIFF ... WAVE
  kOgg,       // OggS
};
MediaType DetectMedia(std::string_view bytes);

// Question media of a bank: pictures and videos through the image upload,
// sounds through the audio upload. Each takes only the extensions listed, and
// only when the content is of that kind.
inline constexpr std::size_t kQuestionImageMaxBytes = 5 * kMiB;
inline constexpr std::size_t kQuestionVideoMaxBytes = 100 * kMiB;
inline constexpr std::size_t kQuestionAudioMaxBytes = 20 * kMiB;
inline constexpr const char* kUnsupportedQuestionMedia =
    "Format file tidak didukung (jpg, jpeg, png, webp, gif, mp4, webm)";
inline constexpr const char* kUnsupportedQuestionAudio = "Format audio tidak didukung (hanya mp3, wav, ogg, m4a)";

struct CheckedMedia {
  ImageError error = ImageError::kNone;
  std::string extension;  // lower case, with its dot
  bool ok() const { return error == ImageError::kNone; }
};
// .png .jpg .jpeg .webp .gif (5 MiB) and .mp4 .webm (100 MiB).
CheckedMedia CheckQuestionImageOrVideo(std::string_view filename, std::string_view data);
// .mp3 .wav .ogg .m4a (20 MiB).
CheckedMedia CheckQuestionAudio(std::string_view filename, std::string_view data);
// Whether a file unpacked from an archive is one the question editor takes,
// by its name's extension and its first bytes (at least the first 12): the
// kinds of both uploads above, without their size caps. SVG, HTML and
// everything else is refused.
bool IsQuestionMedia(std::string_view filename, std::string_view head);

// "Ukuran file maksimal 2MB" for a cap of 2 MiB.
std::string TooLargeMessage(std::size_t max_bytes);

// A random version-4 UUID, 36 lower-case characters.
std::string NewUUID();

// Writes data to dir/name, creating dir (mode 0755) with its parents. The data
// goes to a temporary file in dir first and is renamed into place, so a reader
// never sees half a file. Throws std::runtime_error.
void WriteFile(const std::filesystem::path& dir, const std::string& name, std::string_view data);

// Removes the regular file a stored path names, but only when that path lies
// inside folder (both taken relative to the working folder after any leading
// "./" or "/" of the stored path is dropped; ".." and symbolic links cannot lead
// out). Returns whether a file was removed; failures are not reported.
bool RemoveInside(const std::filesystem::path& folder, std::string_view stored_path);

// One change of a stored file (a photo, an avatar, a logo): the new file is
// written aside under a fresh name before the change is saved, and is removed
// again unless the change commits; on commit the file it replaces is removed,
// but only inside this kind of file's own folder (RemoveInside).
//
//   upload::StagedFile photo(upload::kStudentPhotoDir);
//   photo.Write(upload::NewUUID() + ".jpg", data);      // throws; nothing left behind
//   photo.Replaces(current.photo_path);
//   db_->Tx([&](pqxx::work& tx) { ...store photo.StoredPath()...; });
//   photo.Commit();                                     // new kept, old removed
//
// A change that only drops the stored file calls Replaces and Commit without
// Write. Leaving the scope before Commit (an exception, an early return)
// removes the new file and keeps the old one.
class StagedFile {
 public:
  explicit StagedFile(std::filesystem::path folder);
  ~StagedFile();
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Writes data as folder/name (WriteFile); a file staged before is removed
  // first. Throws std::runtime_error.
  void Write(const std::string& name, std::string_view data);

  // The stored path of the file this change replaces ("" for none), removed
  // on commit when it lies inside the folder and is not the new file itself.
  void Replaces(std::string stored_path);

  // Keeps the new file and removes the replaced one. Never throws.
  void Commit() noexcept;

  // Removes the new file now, keeping the replaced one.
  void Discard() noexcept;

  bool written() const { return !name_.empty(); }
  const std::string& name() const { return name_; }
  const std::filesystem::path& folder() const { return folder_; }
  // "folder/name" (generic separators), the form student photos are stored in.
  std::string StoredPath() const;

 private:
  std::filesystem::path folder_;
  std::string name_;      // the new file, "" when none is staged
  std::string replaces_;  // the stored path of the old file
  bool committed_ = false;
};

}  // namespace upload
