#pragma once
// A ZIP writer for tests that must lie: it writes exactly the bytes asked for,
// so a test can build packages that no honest tool makes (declared sizes that
// are false, unknown compression methods, unsafe names, damaged headers).
//
//   testsupport::RawZip z;
//   z.Add("word/document.xml", xml);                        // deflated, honest
//   z.Add("bomb.bin", std::string(1 << 30, 'a'), {.declared_size = 100});
//   z.Add("odd.bin", "x", {.method = 98});                  // PPMd: libzip cannot inflate it
//   std::string bytes = z.Bytes();

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct RawZipEntryOptions {
  std::uint16_t method = 8;                    // 8 deflate, 0 stored, anything else as given
  std::optional<std::uint32_t> declared_size;  // uncompressed size written in both headers
  bool break_local_header = false;             // a local header with a wrong signature and name length
};

class RawZip {
 public:
  // data is the uncompressed content; it is deflated for method 8 and written as
  // it stands for every other method.
  void Add(const std::string& name, const std::string& data, RawZipEntryOptions options = {});
  // A deflated entry of size bytes of one repeated character, made without
  // holding the uncompressed text (for packages that inflate to gigabytes).
  void AddRepeated(const std::string& name, std::uint64_t size, char ch, RawZipEntryOptions options = {});
  // The same with a text repeated (cut at size), for bombs that are real rows.
  void AddRepeated(const std::string& name, std::uint64_t size, const std::string& unit,
                   RawZipEntryOptions options = {});
  std::string Bytes() const;

 private:
  struct Item {
    std::string name;
    std::string payload;  // as stored
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    RawZipEntryOptions options;
  };
  std::vector<Item> items_;
};

}  // namespace testsupport
