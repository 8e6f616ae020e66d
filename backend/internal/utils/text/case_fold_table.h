#pragma once
// The generated table of Unicode simple case folding (case_fold_table.cpp).

#include <cstddef>

namespace text::detail {

struct FoldPair {
  char32_t from;
  char32_t to;
};

// Sorted by `from`.
extern const FoldPair kSimpleFold[];
extern const std::size_t kSimpleFoldCount;

}  // namespace text::detail
