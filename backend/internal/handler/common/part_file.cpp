/*
 * Gives a multipart part as a file path. A part already spooled to disk is used in place.
 * Otherwise its in-memory data is written to a new temp file, which the shared_ptr in the result
 * keeps alive.
 */
#include "internal/handler/common/part_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "internal/utils/tempfile/temp_file.h"

namespace handler {

PartFile PartFile::Of(const httpx::MultipartPart& part, std::string_view prefix) {
  PartFile out;
  if (!part.spooled_path.empty()) {
    out.path_ = part.spooled_path;
    return out;
  }
  out.temp_ = std::make_shared<tempfile::TempFile>(tempfile::TempFile::Create(prefix));
  out.path_ = out.temp_->path();
  const int fd = ::open(out.path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("gagal menulis file sementara: ") + std::strerror(errno));
  std::string_view rest = part.data;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    // Interrupted writes are retried, and partial writes advance rest until every byte is out.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      ::close(fd);
      throw std::runtime_error(std::string("gagal menulis file sementara: ") + std::strerror(err));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // close can report a deferred write error, so its failure is treated as a failed write.
  if (::close(fd) != 0) throw std::runtime_error(std::string("gagal menulis file sementara: ") + std::strerror(errno));
  return out;
}

}  // namespace handler
