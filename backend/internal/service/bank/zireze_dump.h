#pragma once
// The SQL dump of a ZirEZE backup, read from its ZIP entry as it is
// unpacked: never the whole text in memory, only the rows taken from it.
//
//   const auto size = zireze::MeasureDump(zr, *entry, limits);  // first reading
//   zireze::Dump rows = zireze::ReadDump(zr, *entry, size, limits);
//
// The first reading keeps nothing: it counts the unpacked bytes against
// max_sql_bytes (so a small ZIP that unpacks to gigabytes stops at the cap)
// and looks for the block separator, which decides how the second reading
// splits the statements. The second reading parses the text piece by piece
// and counts the memory of the rows against max_row_bytes (a dump of many
// tiny rows takes far more memory as rows than as text).

#include <cstddef>
#include <cstdint>
#include <functional>

#include "internal/service/bank/zireze_sql.h"

namespace zipfile {
class Reader;
struct Entry;
}  // namespace zipfile

namespace bank::zireze {

struct DumpLimits {
  std::uint64_t max_sql_bytes = 256ull << 20;  // the dump's text, unpacked
  std::uint64_t max_row_bytes = 256ull << 20;  // memory of the rows read from it
  std::size_t chunk_bytes = 64 * 1024;         // unpacked at a time
  // Called once when the rows' memory first passes large_rows_at (a dump of
  // tiny rows can be small as text and large as rows); it may throw to stop
  // the reading. Unset: not called.
  std::uint64_t large_rows_at = 0;
  std::function<void()> on_large_rows;
};

struct DumpSize {
  std::uint64_t bytes = 0;
  bool block_separator = false;  // the text holds ";**;**;"
};

// The dump's unpacked size and separator. A dump past max_sql_bytes (by the
// size its entry declares, or counted while unpacking) is refused with
// service::BadRequest naming the cap; an entry that cannot be read throws
// std::runtime_error "gagal membaca file sql: ...".
DumpSize MeasureDump(zipfile::Reader& reader, const zipfile::Entry& entry, const DumpLimits& limits);

// The dump's rows, read a chunk at a time. Rows past max_row_bytes, and a
// value longer than a question's text may be (importing::kMaxTextBytes)
// while it is read, are refused with service::BadRequest; on_large_rows is
// called as they pass large_rows_at; read failures as for MeasureDump.
Dump ReadDump(zipfile::Reader& reader, const zipfile::Entry& entry, const DumpSize& size, const DumpLimits& limits);

}  // namespace bank::zireze
