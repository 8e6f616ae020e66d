#include "tests/support/sql.h"

namespace testsupport {

pqxx::result Query(TestDatabase& db, const std::string& sql) {
  return db.db().Run([&](pqxx::nontransaction& n) { return n.exec(sql); });
}

long long Count(TestDatabase& db, const std::string& sql) { return Query(db, sql)[0][0].as<long long>(); }

std::string One(TestDatabase& db, const std::string& sql) {
  auto r = Query(db, sql);
  return r.empty() || r[0][0].is_null() ? "<null>" : r[0][0].c_str();
}

}  // namespace testsupport
