/*
 * Checks uploaded pictures, videos and sounds by both their extension and their leading bytes, and
 * manages the files they become. DetectImage and DetectMedia read signatures, QuestionMediaCap
 * pairs each accepted extension with its detected kind and size cap, and CheckImage does the same
 * against an allowed list. WriteFile writes through a temporary name and a rename, and
 * RemoveInside deletes a stored file only after lexical and resolved-path checks keep it inside
 * its folder. StagedFile combines them: Write stages the new file, Commit keeps it and removes the
 * replaced one, and destruction before Commit discards it.
 */
#include "internal/utils/upload/upload.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace upload {

namespace fs = std::filesystem;

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

ImageType TypeOfExtension(const std::string& ext) {
  if (ext == ".png") return ImageType::kPng;
  if (ext == ".jpg" || ext == ".jpeg") return ImageType::kJpeg;
  if (ext == ".webp") return ImageType::kWebp;
  if (ext == ".gif") return ImageType::kGif;
  return ImageType::kNone;
}

const char* UsualExtension(ImageType t) {
  switch (t) {
    case ImageType::kPng:
      return ".png";
    case ImageType::kJpeg:
      return ".jpg";
    case ImageType::kWebp:
      return ".webp";
    case ImageType::kGif:
      return ".gif";
    case ImageType::kNone:
      break;
  }
  return "";
}

// The stored path as a path relative to the working folder, or empty when it
// climbs out of it.
fs::path RelativeStoredPath(std::string_view stored) {
  // Leading "./" and "/" are stripped repeatedly, so ".//./uploads/a.png" becomes "uploads/a.png"
  // and an absolute path is read relative to the working folder.
  std::string p(stored);
  for (;;) {
    if (StartsWith(p, "./")) {
      p.erase(0, 2);
    } else if (StartsWith(p, "/")) {
      p.erase(0, 1);
    } else {
      break;
    }
  }
  if (p.empty()) return {};
  // lexically_normal folds "a/../b" into "b", so a ".." survives only when it climbs above the
  // start: "uploads/../../etc" becomes "../etc" and is refused.
  fs::path rel = fs::path(p).lexically_normal();
  for (const auto& part : rel) {
    if (part == "..") return {};
  }
  return rel;
}

// Whether inner lies strictly below outer (component by component).
bool Below(const fs::path& outer, const fs::path& inner) {
  // The comparison is component by component, so "uploads/avatars" is no parent of
  // "uploads/avatarsX/a.png". An inner path equal to outer returns false because nothing follows
  // it.
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *o != *i) return false;
  }
  return i != inner.end() && !i->empty();
}

}  // namespace

// Only the leading bytes matter, so a short head of the file is enough. The WebP test needs 12
// bytes because its tag sits at offset 8, after the RIFF header.
ImageType DetectImage(std::string_view b) {
  if (StartsWith(b, std::string_view("\x89PNG\r\n\x1a\n", 8))) return ImageType::kPng;
  if (StartsWith(b, std::string_view("\xFF\xD8\xFF", 3))) return ImageType::kJpeg;
  if (b.size() >= 12 && StartsWith(b, "RIFF") && b.substr(8, 4) == "WEBP") return ImageType::kWebp;
  if (StartsWith(b, "GIF87a") || StartsWith(b, "GIF89a")) return ImageType::kGif;
  return ImageType::kNone;
}

MediaType DetectMedia(std::string_view b) {
  if (b.size() >= 12 && b.substr(4, 4) == "ftyp") return MediaType::kIsoMedia;
  if (StartsWith(b, std::string_view("\x1A\x45\xDF\xA3", 4))) return MediaType::kWebm;
  if (b.size() >= 12 && StartsWith(b, "RIFF") && b.substr(8, 4) == "WAVE") return MediaType::kWav;
  if (StartsWith(b, "OggS")) return MediaType::kOgg;
  if (StartsWith(b, "ID3")) return MediaType::kMp3;
  // An MPEG audio frame: 11 sync bits, a valid version and layer.
  if (b.size() >= 4 && static_cast<unsigned char>(b[0]) == 0xFF && (static_cast<unsigned char>(b[1]) & 0xE0) == 0xE0 &&
      (static_cast<unsigned char>(b[1]) & 0x18) != 0x08 && (static_cast<unsigned char>(b[1]) & 0x06) != 0) {
    return MediaType::kMp3;
  }
  return MediaType::kNone;
}

namespace {

CheckedMedia Refused(ImageError e) {
  CheckedMedia out;
  out.error = e;
  return out;
}

}  // namespace

namespace {

// The size cap of a question medium whose extension and content agree; 0 when
// they do not or the extension is not one the editor takes. pictures_and_video
// and sound choose the editor's two uploads.
std::size_t QuestionMediaCap(const std::string& ext, std::string_view data, bool pictures_and_video, bool sound) {
  // Picture extensions return here even when the content does not match. So with both flags on
  // (IsQuestionMedia), a ".png" holding sound is refused rather than tried as audio, while other
  // extensions fall through to the sound branch.
  if (pictures_and_video) {
    if (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp" || ext == ".gif") {
      return DetectImage(data) == TypeOfExtension(ext) ? kQuestionImageMaxBytes : 0;
    }
    if (ext == ".mp4") return DetectMedia(data) == MediaType::kIsoMedia ? kQuestionVideoMaxBytes : 0;
    if (ext == ".webm") return DetectMedia(data) == MediaType::kWebm ? kQuestionVideoMaxBytes : 0;
  }
  if (sound) {
    const MediaType kind = DetectMedia(data);
    bool matches = false;
    if (ext == ".mp3") matches = kind == MediaType::kMp3;
    if (ext == ".wav") matches = kind == MediaType::kWav;
    if (ext == ".ogg") matches = kind == MediaType::kOgg;
    if (ext == ".m4a") matches = kind == MediaType::kIsoMedia;
    return matches ? kQuestionAudioMaxBytes : 0;
  }
  return 0;
}

// Format refusal comes before the size check: "Clip.MP4" with ISO media bytes and 120 MiB of data
// gets ".mp4" and a cap of 100 MiB, then kTooLarge.
CheckedMedia CheckQuestionMedia(std::string_view filename, std::string_view data, bool pictures_and_video, bool sound) {
  const std::string ext = LowerExtension(filename);
  const std::size_t cap = QuestionMediaCap(ext, data, pictures_and_video, sound);
  if (cap == 0) return Refused(ImageError::kFormat);
  if (data.size() > cap) return Refused(ImageError::kTooLarge);
  CheckedMedia out;
  out.extension = ext;
  return out;
}

}  // namespace

CheckedMedia CheckQuestionImageOrVideo(std::string_view filename, std::string_view data) {
  return CheckQuestionMedia(filename, data, true, false);
}

CheckedMedia CheckQuestionAudio(std::string_view filename, std::string_view data) {
  return CheckQuestionMedia(filename, data, false, true);
}

// Only whether a cap exists is used, so no size limit applies and the first bytes of the file are
// enough.
bool IsQuestionMedia(std::string_view filename, std::string_view head) {
  return QuestionMediaCap(LowerExtension(filename), head, true, true) != 0;
}

// "Photo.JPG" gives ".jpg" and "a.tar.gz" gives ".gz", but "dir.v2/file" gives "" because a
// separator follows the last dot.
std::string LowerExtension(std::string_view filename) {
  auto dot = filename.rfind('.');
  if (dot == std::string_view::npos) return "";
  auto tail = filename.substr(dot);
  if (tail.find('/') != std::string_view::npos || tail.find('\\') != std::string_view::npos) return "";
  std::string out(tail);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return out;
}

const std::vector<std::string>& WebImageExtensions() {
  static const std::vector<std::string> exts = {".jpg", ".jpeg", ".png", ".webp"};
  return exts;
}

const std::vector<std::string>& ArchiveImageExtensions() {
  static const std::vector<std::string> exts = {".jpg", ".jpeg", ".png"};
  return exts;
}

CheckedImage CheckImage(std::string_view filename, std::string_view data, std::size_t max_bytes,
                        const std::vector<std::string>& allowed) {
  CheckedImage out;
  const std::string ext = LowerExtension(filename);
  if (std::find(allowed.begin(), allowed.end(), ext) == allowed.end()) {
    out.error = ImageError::kFormat;
    return out;
  }
  const ImageType content = DetectImage(data);
  const bool content_allowed =
      std::any_of(allowed.begin(), allowed.end(), [&](const std::string& e) { return TypeOfExtension(e) == content; });
  // The content must itself be an allowed kind: GIF bytes named "a.png" fail because no web
  // extension maps to kGif. The explicit kNone test keeps unrecognized bytes out whatever allowed
  // holds.
  if (content == ImageType::kNone || !content_allowed) {
    out.error = ImageError::kFormat;
    return out;
  }
  if (data.size() > max_bytes) {
    out.error = ImageError::kTooLarge;
    return out;
  }
  // Within the allowed kinds, the content wins over the name: "p.jpg" holding PNG bytes is stored
  // as ".png", while "p.jpeg" holding JPEG keeps ".jpeg".
  out.extension = TypeOfExtension(ext) == content ? ext : UsualExtension(content);
  return out;
}

std::string TooLargeMessage(std::size_t max_bytes) {
  return "Ukuran file maksimal " + std::to_string(max_bytes / kMiB) + "MB";
}

std::string NewUUID() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("random source unavailable");
  // Sets the version and variant bits of a version-4 UUID; the other 122 bits stay random.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 0x0F]);
  }
  return out;
}

void WriteFile(const fs::path& dir, const std::string& name, std::string_view data) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw std::runtime_error("gagal membuat folder " + dir.generic_string() + ": " + ec.message());
  fs::permissions(dir,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  ec);
  // Staying in the same folder keeps the rename within one file system, and the UUID keeps
  // concurrent writes from sharing a temporary name.
  const fs::path tmp = dir / (".tmp-" + NewUUID());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("gagal membuat file " + (dir / name).generic_string());
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // close flushes buffered data, so a failed final write is caught here and the temporary file
    // is removed rather than renamed.
    out.close();
    if (!out) {
      fs::remove(tmp, ec);
      throw std::runtime_error("gagal menulis file " + (dir / name).generic_string());
    }
  }
  // rename replaces an existing dir/name in one step, so readers see either the old file or all of
  // the new one.
  fs::rename(tmp, dir / name, ec);
  if (ec) {
    fs::remove(tmp, ec);
    throw std::runtime_error("gagal menyimpan file " + (dir / name).generic_string());
  }
}

bool RemoveInside(const fs::path& folder, std::string_view stored_path) {
  const fs::path rel = RelativeStoredPath(stored_path);
  if (rel.empty()) return false;
  const fs::path base = folder.lexically_normal();
  // The lexical check comes first: "uploads/avatars/../photos/x.png" normalizes to
  // "uploads/photos/x.png" and fails for the folder "uploads/avatars".
  if (!Below(base, rel)) return false;

  std::error_code ec;
  // Symbolic links on the way must not lead out of the folder, and a link
  // itself is never followed to its target.
  const fs::path real_base = fs::weakly_canonical(base, ec);
  if (ec) return false;
  const fs::path real_parent = fs::weakly_canonical(rel.parent_path(), ec);
  if (ec) return false;
  // The parent may be the folder itself or lie below it once links on the way are resolved. A link
  // inside the folder that points elsewhere moves real_parent out, and the removal is refused.
  if (real_parent != real_base && !Below(real_base, real_parent)) return false;
  auto st = fs::symlink_status(rel, ec);
  // symlink_status does not follow a final link, so a link named like the file is left alone, and
  // so is a folder.
  if (ec || !fs::is_regular_file(st)) return false;
  return fs::remove(rel, ec) && !ec;
}

StagedFile::StagedFile(fs::path folder) : folder_(std::move(folder)) {}

StagedFile::~StagedFile() {
  if (!committed_) Discard();
}

// The source is left committed and without a name, so neither its destructor nor its Discard
// touches the file it handed over.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::exchange(other.name_, std::string())),
      replaces_(std::exchange(other.replaces_, std::string())),
      committed_(std::exchange(other.committed_, true)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    if (!committed_) Discard();
    folder_ = std::move(other.folder_);
    name_ = std::exchange(other.name_, std::string());
    replaces_ = std::exchange(other.replaces_, std::string());
    committed_ = std::exchange(other.committed_, true);
  }
  return *this;
}

void StagedFile::Write(const std::string& name, std::string_view data) {
  // Discard removes any earlier staged file, and committed_ is reset so an object reused after
  // Commit discards again on scope exit. name_ is set only once WriteFile succeeds, and WriteFile
  // removes its own temporary on failure, so a throw leaves nothing recorded.
  Discard();
  committed_ = false;
  WriteFile(folder_, name, data);
  name_ = name;
}

void StagedFile::Replaces(std::string stored_path) { replaces_ = std::move(stored_path); }

std::string StagedFile::StoredPath() const { return (folder_ / name_).generic_string(); }

void StagedFile::Commit() noexcept {
  if (committed_) return;
  // Set before removing, so repeat calls return at once and the destructor keeps the new file
  // whatever RemoveInside does.
  committed_ = true;
  if (replaces_.empty()) return;
  // A change that stores the same file again keeps it.
  if (written() && RelativeStoredPath(replaces_) == (folder_ / name_).lexically_normal()) return;
  try {
    RemoveInside(folder_, replaces_);
  } catch (...) {
    // The old file stays; the change itself is saved.
  }
}

void StagedFile::Discard() noexcept {
  // An empty name means nothing is staged, so repeat calls do nothing. committed_ is not
  // consulted, so an explicit call after Commit still removes the new file.
  if (name_.empty()) return;
  std::error_code ec;
  fs::remove(folder_ / name_, ec);
  name_.clear();
}

}  // namespace upload
