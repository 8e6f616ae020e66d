#pragma once
// LibreOffice without its GUI, as the tests use it: to open what the server
// writes the way a school's office suite opens it, and to write documents the
// way it writes them.

#include <chrono>
#include <map>
#include <string>

namespace testsupport {

// Converts files (name with its extension -> bytes) in one soffice run with a
// profile of its own and returns every file the run wrote (file name ->
// bytes). `filter` is soffice's --convert-to argument ("docx:MS Word 2007
// XML"). A run that ends with an error runs once more on a fresh profile (a
// first start on a new machine has been seen to crash); a second failure is a
// test failure that shows soffice's output.
std::map<std::string, std::string> OfficeConvert(const std::map<std::string, std::string>& files,
                                                 const std::string& filter,
                                                 std::chrono::seconds timeout = std::chrono::seconds(180));

}  // namespace testsupport
