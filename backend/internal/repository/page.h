#pragma once
// Lists read a page at a time (a bank's questions and passages, a schedule's
// results): each page is bounded by rows and by bytes, so that a page of
// large rows is as small as a page of small ones, from the first page on.
//
// A page's statement looks at the next `rows` + 1 rows in the list's order,
// with the size of each row's stored text, and takes them while the text
// taken before a row stays under `bytes` (so the row that passes it is the
// page's last, and a page holds at least one row however large) and no more
// than `rows`. It also says how many rows it looked at (`page_found`): when
// that is more than it took, the list goes on.

#include <cstddef>
#include <vector>

namespace repository {

struct PageBound {
  std::size_t rows = 1;
  std::size_t bytes = 256 << 10;
};

template <class T>
struct Page {
  std::vector<T> items;
  bool more = false;  // rows follow the last one
};

}  // namespace repository
