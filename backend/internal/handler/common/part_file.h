#pragma once
// An uploaded file of a form as a file on disk, however it arrived: the
// large uploads (restores, bank archives, update packages) were written to
// disk while they arrived and name their file; a file that came in memory is
// written to a temporary file here. Either way the file is read from disk
// and lives as long as this object (and the request).

#include <filesystem>
#include <memory>
#include <string_view>

#include "internal/httpx/http.h"

namespace tempfile {
class TempFile;
}

namespace handler {

class PartFile {
 public:
  // Throws std::runtime_error when the bytes cannot be written to disk.
  static PartFile Of(const httpx::MultipartPart& part, std::string_view prefix);

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::shared_ptr<tempfile::TempFile> temp_;
};

}  // namespace handler
