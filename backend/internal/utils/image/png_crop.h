#pragma once
// Cropping a PNG picture, as Word crops one it shows: the fractions given are
// cut away from each side. Only what the pictures of question documents need:
// 8-bit pictures that are not interlaced (grey, RGB, palette, with or without
// alpha); anything else is left to the caller (nullopt). The result is a new
// PNG of the same kind, its palette and transparency kept.

#include <optional>
#include <string>
#include <string_view>

namespace image {

// Whether CropPng can crop this picture (its header says so).
bool PngCroppable(std::string_view png);

// The picture with left, top, right and bottom (each 0..1 of its width or
// height) cut away; nullopt when it cannot be read or nothing would remain.
std::optional<std::string> CropPng(std::string_view png, double left, double top, double right, double bottom);

}  // namespace image
