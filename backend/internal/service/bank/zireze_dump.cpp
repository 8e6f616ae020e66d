#include "internal/service/bank/zireze_dump.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "internal/service/errors.h"
#include "internal/service/importing/import_limits.h"
#include "internal/utils/zip/reader.h"

namespace bank::zireze {

namespace {

[[noreturn]] void TooLarge(const zipfile::Entry& entry, std::uint64_t cap) {
  throw service::BadRequest("File SQL \"" + entry.name + "\" di dalam backup ZirEZE melebihi batas " +
                            zipfile::FormatBytes(cap) + " setelah diekstrak");
}

// Reads the entry in chunks into each; the dump's cap and the archive's own
// caps turn into their answers.
void EachChunk(zipfile::Reader& reader, const zipfile::Entry& entry, const DumpLimits& limits,
               const std::function<void(std::string_view)>& each) {
  try {
    auto cursor = reader.Open(entry, limits.max_sql_bytes);
    std::unique_ptr<char[]> buf(new char[limits.chunk_bytes]);
    while (const std::size_t n = cursor.Read(buf.get(), limits.chunk_bytes)) each(std::string_view(buf.get(), n));
  } catch (const zipfile::Error& e) {
    if (e.kind() == zipfile::ErrorKind::kEntryTooLarge) TooLarge(entry, limits.max_sql_bytes);
    if (e.IsLimit()) throw service::BadRequest(e.what());
    throw std::runtime_error(std::string("gagal membaca file sql: ") + e.what());
  }
}

}  // namespace

DumpSize MeasureDump(zipfile::Reader& reader, const zipfile::Entry& entry, const DumpLimits& limits) {
  // A size that the entry declares is not trusted to let a dump in, but one
  // above the cap is either true or damage: refused before anything is unpacked.
  if (entry.declared_size > limits.max_sql_bytes) TooLarge(entry, limits.max_sql_bytes);
  DumpSize size;
  BlockSeparatorScan separator;
  EachChunk(reader, entry, limits, [&](std::string_view chunk) {
    size.bytes += chunk.size();
    separator.Feed(chunk);
  });
  size.block_separator = separator.found();
  return size;
}

Dump ReadDump(zipfile::Reader& reader, const zipfile::Entry& entry, const DumpSize& size, const DumpLimits& limits) {
  DumpReader rows(size.block_separator);
  bool large = false;
  auto check = [&] {
    // One value longer than any text a question may hold: refused while it
    // is read, before it is cleaned or kept.
    if (rows.ValueBytes() > importing::kMaxTextBytes) throw service::BadRequest(importing::TextTooLong());
    if (!large && limits.on_large_rows && rows.RowBytes() >= limits.large_rows_at) {
      large = true;
      limits.on_large_rows();
    }
    if (rows.RowBytes() <= limits.max_row_bytes) return;
    throw service::BadRequest(
        "Data di dalam file SQL backup ZirEZE terlalu banyak untuk diimpor sekaligus (lebih dari " +
        zipfile::FormatBytes(limits.max_row_bytes) + " setelah dibaca). Bagi backup menjadi beberapa bagian.");
  };
  EachChunk(reader, entry, limits, [&](std::string_view chunk) {
    rows.Feed(chunk);
    check();
  });
  Dump dump = rows.Finish();
  check();
  return dump;
}

}  // namespace bank::zireze
