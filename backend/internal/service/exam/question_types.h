#pragma once
// Question types: the default order in which the runner and the dashboard
// place them, a schedule's own order, and their display labels.

#include <string>
#include <string_view>
#include <vector>

namespace exam {

// multiple_choice, complex_multiple_choice, true_false, agree_disagree,
// matching, sorting, short_answer, essay, weighted_choice.
const std::vector<std::string>& DefaultTypeOrder();

// Where the order leaves types free (the entries of a bank configuration,
// the types a schedule's order does not list), types stand in the default
// order, and any type outside it after them in byte order. Less(a, b) is that
// order.
bool TypeLess(std::string_view a, std::string_view b);

// The schedule's `type_order` when it is not blank, "null" or "[]" and reads
// as a list naming at least one type (texts only, each once); otherwise the
// default order.
std::vector<std::string> ResolveTypeOrder(std::string_view type_order_json);

// "Pilihan Ganda (PG)" and the other labels; an unknown type is written with
// blanks for "_" and each word capitalised.
std::string QuestionTypeLabel(std::string_view type);

}  // namespace exam
