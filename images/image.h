// The picture record as the program's stages make it: a record they cannot get ends the run.
#pragma once

#include <cstdint>

#include "core/image.h"

// A new record with every sample 0; ends the run when memory runs out.
image* alloc_image(std::int32_t width, std::int32_t height, std::int32_t channels);

// A new record with width x height x channels samples left unset, for stages that write all.
image* alloc_image_uninitialised(std::int32_t width, std::int32_t height, std::int32_t channels);
