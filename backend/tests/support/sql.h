#pragma once
// Reading a test database with plain SQL written by the test itself.

#include <pqxx/pqxx>
#include <string>

#include "tests/support/pg.h"

namespace testsupport {

// The rows of a query, run outside any transaction.
pqxx::result Query(TestDatabase& db, const std::string& sql);
// The first column of the first row as a number (for count(*) and the like).
long long Count(TestDatabase& db, const std::string& sql);
// The first column of the first row as text; "<null>" for NULL or no row.
std::string One(TestDatabase& db, const std::string& sql);

}  // namespace testsupport
