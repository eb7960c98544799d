// PNG pictures written by the test and trying-out tools (the stand-in front
// end and the headless host); never part of the shipped program. Component: tools.
#pragma once
#include <cstdint>

// An 8-bit RGB PNG of `width` x `height` packed RGB pixels; false when the
// file could not be written.
bool png_write_rgb(char const *path, uint32_t width, uint32_t height, uint8_t const *rgb);
