#pragma once
// How code outside the pool tells that the database is away (a light header:
// answers, middleware and the flusher include it, not the pool's).

#include <exception>
#include <pqxx/except>

namespace database {

// The database cannot be reached or the connection to it broke. Raised by the
// pool while the database is away (with the reason the last attempt gave);
// libpqxx raises its own broken_connection, which this extends.
class Unavailable : public pqxx::broken_connection {
 public:
  using pqxx::broken_connection::broken_connection;
};

// Whether a failure means the database is away rather than that a statement
// was refused: a broken or refused connection, a server shutting down or
// starting up, a commit whose outcome was lost with the connection.
bool IsUnavailable(const std::exception& e);

}  // namespace database
