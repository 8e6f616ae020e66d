#pragma once
// The emergency snapshot an update writes before it runs the new release's
// migration: every table of the database, one JSON line per row, in a ZIP
// archive under storage/backups of the working folder
// ("pre-update-20260315-071500.zip"), so the data as it was can be read back
// by hand if the migration goes wrong.
//
// This is a stand-in until the backup archive writer serves here; it is
// reached only through UpdateRunner::Options::snapshot.

#include <filesystem>
#include <memory>
#include <string>

namespace database {
class DB;
}

namespace sysadmin {

// Writes the snapshot into folder. Returns "" and the file's path, or the
// reason it failed (nothing is left behind then).
std::string WriteEmergencySnapshot(database::DB& db, const std::filesystem::path& folder,
                                   std::filesystem::path* written);

}  // namespace sysadmin
