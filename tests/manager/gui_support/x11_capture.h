#pragma once

#include <vector>

namespace gui_testing {

// Reads a rectangle of the X screen of this process's display (the part on
// the screen): RGB bytes, row by row. The rectangle is cut to the screen;
// width and height come back cut too. False when nothing could be read.
bool bReadScreen(int x, int y, int& width, int& height, std::vector<unsigned char>& rgb);

}  // namespace gui_testing
