#pragma once
// Readers of result fields shared by the analytics statements.

#include <pqxx/field>
#include <string>

namespace repository::analytics {

// The field's text; NULL reads as "".
inline std::string Text(const pqxx::field& f) { return f.is_null() ? std::string() : std::string(f.c_str()); }

}  // namespace repository::analytics
