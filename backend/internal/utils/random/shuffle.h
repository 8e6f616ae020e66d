#pragma once
// Reproducible shuffles: the same seed gives the same order on every build and
// every standard library. std::shuffle and std::uniform_int_distribution do
// not promise that, so the bounded draw and Fisher-Yates are our own.
//
// Question and option orders, seat allocation and anything else that must be
// replayed from a stored seed shuffles through here. Seeds that must be
// unpredictable come from SecureSeed().

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace random_order {

using Engine = std::mt19937_64;

// A uniform whole number in [0, bound) (bound > 0), by rejection so that no
// value is favoured.
inline std::uint64_t Bounded(Engine& rng, std::uint64_t bound) {
  if (bound <= 1) return 0;
  // The first (2^64 mod bound) values are drawn again, so every remainder
  // has the same number of sources.
  const std::uint64_t threshold = (0 - bound) % bound;
  for (;;) {
    std::uint64_t x = rng();
    if (x >= threshold) return x % bound;
  }
}

// Fisher-Yates from the last element down.
template <class T>
void Shuffle(std::vector<T>& items, Engine& rng) {
  for (std::size_t i = items.size(); i > 1; --i) {
    std::size_t j = static_cast<std::size_t>(Bounded(rng, i));
    std::swap(items[i - 1], items[j]);
  }
}

template <class T>
void Shuffle(std::vector<T>& items, std::uint64_t seed) {
  Engine rng(seed);
  Shuffle(items, rng);
}

// 64 bits from the operating system's secure source.
std::uint64_t SecureSeed();

}  // namespace random_order
