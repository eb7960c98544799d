// What the mixer reads of the host beyond core/render.h: the configured
// low-pass cutoff, which the libretro layer's core options provide
// (core/core_options.cpp). Component: render_audio.
#pragma once
#include <cstdint>

struct tern_node;

// The cutoff in Hz: the decimal value at "audio\0lowpass_cutoff", 3390 when absent.
uint32_t get_lowpass_cutoff(tern_node *config);
