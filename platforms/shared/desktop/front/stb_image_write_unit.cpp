// The one definition of the PNG/JPEG encoder for the whole program; its own
// warnings are not ours. This unit is built with -O3 (see CMakeLists.txt):
// the video recorder's JPEG frames take about a sixth less time that way,
// with the same bytes out.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"
#pragma GCC diagnostic pop
