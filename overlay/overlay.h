// Overlay pictures: the input with every occupied box of a level tinted and outlined.
#pragma once

#include <cstdint>
#include <string>

#include "analysis/box_counting.h"
#include "images/image.h"

// A new RGB picture of `in`'s size; boxes of side 2^level whose byte in `mask` is 0 get the fill
// colour args.box_colour and the outline args.border_colour.
image* draw_boxes(const image* in, const image* mask, std::int32_t level);

// "<prefix>.<level, two digits>.png", the whole prefix however long.
std::string output_filename(const char* prefix, std::int32_t level);

// Draws and writes one overlay per level, level 0 first, holding one at a time; the first
// failed write ends the run.
void write_overlays(const image* in, const mipmap* list, const char* prefix);
