#pragma once
// The Safe Exam Browser settings template that SebService fills in: an XML
// property list (seb_template.plist beside this file) embedded at build time.

#include <string_view>

namespace admin {

std::string_view SebTemplate();

}  // namespace admin
