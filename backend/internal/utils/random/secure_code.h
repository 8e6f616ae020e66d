#pragma once
// Codes people type: the exam token, the proctor code, generated passwords.
// Every character is drawn independently and uniformly from the alphabet with
// the operating system's secure source (RAND_bytes); bytes that would favour
// the first characters of the alphabet are drawn again (rejection sampling),
// so no character is likelier than another.

#include <cstddef>
#include <string>
#include <string_view>

namespace random_order {

// The alphabet of exam tokens and proctor codes: capital letters without I, L
// and O, then the digits 2 to 9 (31 characters).
inline constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

// `length` characters of `alphabet` (1 to 256 characters). Throws
// std::runtime_error when the secure source fails.
std::string SecureCode(std::string_view alphabet, std::size_t length);

}  // namespace random_order
