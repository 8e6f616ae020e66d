#pragma once
// The logins part of bench_oversize: made-up and guessed logins from fifty
// addresses outside the school against the real server, its memory, and what
// the school's own logins get meanwhile (see oversize_logins.cpp).

#include <string>

#include "tests/support/pg.h"

namespace oversize_logins {

// Runs every login flood against a fresh server on db (the built one, or
// `binary` when given: the code before, for a comparison). Returns whether
// every target was met.
bool Run(testsupport::TestDatabase& db, const std::string& binary);

}  // namespace oversize_logins
