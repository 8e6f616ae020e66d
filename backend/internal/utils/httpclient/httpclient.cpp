/*
 * Performs blocking HTTP exchanges on libcurl. NewEasy sets the shared limits: http and https
 * only, also after redirects, at most five redirects, and no signals. PostJSON or Download then
 * add their own body handling before a single curl_easy_perform. AppendText collects a capped
 * answer in memory, and WriteFile streams into a descriptor through a FileSink that records why it
 * stopped; either one stops a transfer by returning 0.
 */
#include "internal/utils/httpclient/httpclient.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace httpclient {

namespace {

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

Easy NewEasy(const std::string& url) {
  // libcurl's global setup runs once, on the first NewEasy, through this function-local static.
  static CurlGlobal global;
  Easy e(curl_easy_init(), &curl_easy_cleanup);
  if (!e) return e;
  curl_easy_setopt(e.get(), CURLOPT_URL, url.c_str());
  // Without NOSIGNAL libcurl may use signals for its timeouts, which do not mix with several
  // threads.
  curl_easy_setopt(e.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e.get(), CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(e.get(), CURLOPT_CONNECTTIMEOUT, 10L);
  return e;
}

std::size_t AppendText(char* data, std::size_t size, std::size_t n, void* user) {
  auto* out = static_cast<std::string*>(user);
  constexpr std::size_t kMaxAnswer = 4 * 1024 * 1024;
  // An answer past 4 MiB aborts the transfer, and PostJSON then reports libcurl's write error
  // instead of a body.
  if (out->size() + size * n > kMaxAnswer) return 0;
  out->append(data, size * n);
  return size * n;
}

struct FileSink {
  int fd = -1;
  std::uint64_t written = 0, max = 0;
  bool too_large = false, failed = false;
};

std::size_t WriteFile(char* data, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  const std::size_t len = size * n;
  // Checked before writing, so the file never holds more than max bytes.
  if (sink->written + len > sink->max) {
    sink->too_large = true;
    return 0;
  }
  std::size_t done = 0;
  // write may store fewer bytes than asked, so the loop retries the rest; 0 or -1 marks the sink
  // failed.
  while (done < len) {
    const ssize_t w = ::write(sink->fd, data + done, len - done);
    if (w <= 0) {
      sink->failed = true;
      return 0;
    }
    done += static_cast<std::size_t>(w);
  }
  sink->written += len;
  return len;
}

}  // namespace

Result PostJSON(const std::string& url, const std::string& json_body, std::chrono::milliseconds timeout) {
  Result r;
  Easy e = NewEasy(url);
  if (!e) {
    r.error = "curl unavailable";
    return r;
  }
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: application/json");
  // libcurl reads the header list during perform, so it is freed only when the function returns.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> hold(headers, &curl_slist_free_all);
  curl_easy_setopt(e.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e.get(), CURLOPT_POSTFIELDS, json_body.c_str());
  // With an explicit size the body is sent whole, even if it holds NUL bytes.
  curl_easy_setopt(e.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(json_body.size()));
  curl_easy_setopt(e.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(e.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(e.get(), CURLOPT_WRITEFUNCTION, &AppendText);
  curl_easy_setopt(e.get(), CURLOPT_WRITEDATA, &r.body);
  const CURLcode rc = curl_easy_perform(e.get());
  if (rc != CURLE_OK) {
    r.error = curl_easy_strerror(rc);
    return r;
  }
  curl_easy_getinfo(e.get(), CURLINFO_RESPONSE_CODE, &r.status);
  r.ok = true;
  return r;
}

Result Download(const std::string& url, const std::filesystem::path& target, std::uint64_t max_bytes,
                std::chrono::seconds stall) {
  Result r;
  Easy e = NewEasy(url);
  if (!e) {
    r.error = "curl unavailable";
    return r;
  }
  FileSink sink;
  sink.max = max_bytes;
  sink.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (sink.fd < 0) {
    r.error = "cannot create " + target.string();
    return r;
  }
  curl_easy_setopt(e.get(), CURLOPT_WRITEFUNCTION, &WriteFile);
  curl_easy_setopt(e.get(), CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(e.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e.get(), CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall.count()));
  // This stops early when the server announces a larger size; WriteFile catches sizes that come
  // late or not at all.
  curl_easy_setopt(e.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
  const CURLcode rc = curl_easy_perform(e.get());
  // The file is synced and closed on every path, but a failed sync counts only once the transfer
  // itself succeeded.
  const bool synced = ::fsync(sink.fd) == 0;
  ::close(sink.fd);
  // The size check comes first because a sink that refuses data also makes curl return a write
  // error.
  if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    r.too_large = true;
    r.error = "the package is larger than allowed";
    return r;
  }
  if (rc != CURLE_OK) {
    r.error = sink.failed ? "cannot write " + target.string() : curl_easy_strerror(rc);
    return r;
  }
  if (!synced) {
    r.error = "cannot write " + target.string();
    return r;
  }
  // Any HTTP status counts as ok; judging the status is left to the caller.
  curl_easy_getinfo(e.get(), CURLINFO_RESPONSE_CODE, &r.status);
  r.ok = true;
  return r;
}

}  // namespace httpclient
