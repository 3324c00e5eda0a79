#pragma once
// stb_image's PNG reader compiled into the including test as static
// functions, without its warnings: tests decode the pictures the program
// answers with.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include "stb_image.h"
#pragma GCC diagnostic pop
