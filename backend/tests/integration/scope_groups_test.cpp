// The classes an operator is limited to.

#include <gtest/gtest.h>

#include "internal/database/migrate.h"
#include "internal/utils/scope/scope.h"
#include "tests/support/pg.h"

namespace {

// Checks that scope::GetAssignedGroupIDs returns class ids only for a user whose role is exactly
// "operator" and who has user_groups rows. Administrators, teachers, user id 0, a role spelled
// "Operator" and an operator with no rows all get an empty list. The second test requires a
// failing query to throw for an operator instead of returning that same empty list, while other
// roles get their empty result without reading any table.
TEST(AssignedGroupIDs, OnlyOperatorsAreLimited) {
  testsupport::TestDatabase db;
  database::AutoMigrate(db.db());
  db.Exec(
      "INSERT INTO levels (id, code, name) VALUES (1, 'X', 'Kelas 10');"
      "INSERT INTO groups (id, level_id, code, name) VALUES (3, 1, '3', 'X-3'), (7, 1, '7', 'X-7'), (9, 1, '9', 'X-9');"
      "INSERT INTO users (id, name, email, password_hash, role) VALUES "
      "(1, 'A', 'a@x.id', 'h', 'admin'), (2, 'G', 'g@x.id', 'h', 'guru'), (3, 'O', 'o@x.id', 'h', 'operator'), "
      "(4, 'P', 'p@x.id', 'h', 'operator');"
      "INSERT INTO user_groups (user_id, group_id) VALUES (1, 3), (2, 9), (3, 7), (3, 3);");

  struct Case {
    const char* name;
    std::uint64_t user;
    const char* role;
    std::vector<std::uint64_t> want;
  };
  const std::vector<Case> cases = {
      {"administrator with rows", 1, "admin", {}},     {"teacher with rows", 2, "guru", {}},
      {"role in other case", 3, "Operator", {}},       {"user id 0", 0, "operator", {}},
      {"operator without classes", 4, "operator", {}},
  };
  // Users 1 and 2 do have user_groups rows, yet get nothing because of their role. User 3 also has
  // rows but passes "Operator", and the comparison is case-sensitive.
  for (const auto& c : cases) EXPECT_EQ(scope::GetAssignedGroupIDs(db.db(), c.user, c.role), c.want) << c.name;

  auto ids = scope::GetAssignedGroupIDs(db.db(), 3, "operator");
  // The order of ids is not part of the contract, so sort before comparing. User 3's rows were
  // inserted as 7 then 3.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{3, 7}));
}

TEST(AssignedGroupIDs, AFailingQueryIsNeverNoLimit) {
  testsupport::TestDatabase db;  // no tables at all
  // With no tables the operator lookup fails, and that must surface as an exception.
  EXPECT_THROW(scope::GetAssignedGroupIDs(db.db(), 3, "operator"), std::exception);
  EXPECT_TRUE(scope::GetAssignedGroupIDs(db.db(), 3, "guru").empty());  // no query for other roles
}

}  // namespace
