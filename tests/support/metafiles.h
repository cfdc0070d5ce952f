#pragma once

#include <cstdint>
#include <vector>

namespace vx::test {

// A placeable Windows metafile whose box is width x height at 96 units per inch (so its natural
// size is width x height pixels) and that fills the rectangle (left, top)-(right, bottom) with
// `colour` (0x00BBGGRR), without outline. With `corner_dots` it also fills one-pixel dots in the
// top-left and bottom-right corners, so that what is drawn spans the whole box.
std::vector<uint8_t> MakeWmf(int width, int height, int left, int top, int right, int bottom,
                             uint32_t colour, bool corner_dots = true);

// An enhanced metafile with bounds 0, 0 to width x height and a filled rectangle without outline.
std::vector<uint8_t> MakeEmf(int width, int height, int left, int top, int right, int bottom,
                             uint32_t colour);

}  // namespace vx::test
