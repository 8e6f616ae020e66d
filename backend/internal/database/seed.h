#pragma once
// Seeding: the first administrator, the school profile, the application
// settings, the starter master data (once per database), the language-model
// catalogue and the built-in help articles, then the sequence synchronisation.
// Runs on every start after AutoMigrate, and inside the factory reset's own
// transaction. Safe to run again: existing rows keep their values, only the
// built-in help articles are brought back to their built-in text.

#include <functional>
#include <string>
#include <string_view>

#include "internal/database/database.h"
#include "internal/model/timeutil.h"

namespace database {

// Credentials of the first administrator, also given to staff rows that have
// no password hash. An empty DEFAULT_ADMIN_PASSWORD never becomes an empty or
// guessable password: one random password is drawn per process instead and
// shown on the console (with the e-mail) only when it is actually stored.
struct AdminCredentials {
  std::string email;
  bool email_generated = false;  // DEFAULT_ADMIN_EMAIL was empty: kDefaultAdminEmail
  std::string password;
  bool password_generated = false;  // DEFAULT_ADMIN_PASSWORD was empty: random
};

inline constexpr const char* kDefaultAdminEmail = "admin@sekolah.local";

// From DEFAULT_ADMIN_EMAIL and DEFAULT_ADMIN_PASSWORD of the configuration store.
AdminCredentials AdminCredentialsFromConfig();
// The random administrator password of this process (drawn once).
const std::string& GeneratedAdminPassword();

// Whether key is one of the application settings every installation is
// seeded with.
bool IsBuiltInSettingKey(std::string_view key);

struct SeedOptions {
  AdminCredentials admin;
  // Time stamps of inserted rows; the system clock when empty.
  model::Clock clock;
  // Source of the exam token of a new installation; six random characters of
  // the exam-token alphabet when empty.
  std::function<std::string()> new_exam_token;
};

SeedOptions DefaultSeedOptions();

// Seeds with the configured options. Each step commits on its own; the first
// failure of the administrator, school or sequence step is thrown as
// std::runtime_error with its text (the later steps do not run).
void Seed(DB& db);
void Seed(DB& db, const SeedOptions& opts);

// Seeds inside the caller's transaction (the factory reset). Failures that the
// seeding ignores are rolled back to a savepoint, so the transaction stays usable.
void Seed(pqxx::work& tx);
void Seed(pqxx::work& tx, const SeedOptions& opts);

// The language-model catalogue alone (the schema migration calls it too):
// inserts each built-in model missing by code and provider. Never fails.
void SeedAiModels(DB& db);
void SeedAiModels(pqxx::transaction_base& tx, const model::Clock& clock = {});

// Sets every sequence of the schema to the larger of its column's greatest
// value and 1, so the next identifier follows rows inserted with explicit
// identifiers. Columns whose sequence cannot be set are passed over.
void SyncSequences(pqxx::transaction_base& tx);

// Six characters of the exam-token alphabet (A-Z without I, L, O; 2-9), from
// a cryptographically secure source.
std::string NewExamToken();

}  // namespace database
