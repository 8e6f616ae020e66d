#pragma once
// HTML character references to text: the common named ones (amp, lt, gt, quot,
// apos, nbsp, dashes, quotes, math signs, ...) and numeric ones (&#39;,
// &#x3b1;). A reference that is not known stays as written.

#include <string>
#include <string_view>

namespace html {

std::string DecodeEntities(std::string_view s);

}  // namespace html
