#pragma once
// What the two bank imports from uploaded archives (a bank archive, a ZirEZE
// backup) share: media unpacked into a staged folder, the answers to archives
// that break a cap or cannot be read, and new banks under codes that no
// other bank holds.

#include <cstdint>
#include <string>

#include "internal/model/models.h"

namespace zipfile {
class Reader;
struct Entry;
class Error;
}  // namespace zipfile
namespace upload {
class StagedFolder;
}
namespace pqxx {
class dbtransaction;
}

namespace bank {

// Streams the entry into the staged folder under rel (a name that passed
// upload::ConfinedName) when its first bytes make it a picture, video or
// sound the question editor takes (upload::IsQuestionMedia). Returns false,
// with nothing of it staged, when it is not one or the staged folder cannot
// hold the name. Read failures (caps, damaged data) throw zipfile::Error.
bool StageQuestionMedia(zipfile::Reader& reader, const zipfile::Entry& entry, const std::string& rel,
                        upload::StagedFolder& staged, std::uint64_t max_bytes);

// Throws the answer to a read failure of an uploaded archive: past a cap,
// service::BadRequest with the reader's sentence naming the limit; a file
// that is not a ZIP, service::BadRequest with not_readable (the importer's
// own sentence for it); anything else (a damaged entry), std::runtime_error
// with not_readable.
[[noreturn]] void ThrowArchiveFailure(const zipfile::Error& e, const std::string& not_readable);

// Inserts the bank under code and slug; while another bank holds either, under
// code + sep + n and slug + "-" + n for n = 2, 3, ... A bank inserted at the
// same moment by another request is met on the unique index and the next
// pair tried. The insert rule of the data model applies (zero values take the
// column defaults, except in the columns named in `sent`, stored as they
// stand). Throws when no free pair is found.
void InsertBankUnderFreeCode(pqxx::dbtransaction& tx, model::QuestionBank& bank, const std::string& code,
                             const std::string& slug, const std::string& sep, const model::Clock& clock,
                             const model::SentColumns& sent = {});

}  // namespace bank
