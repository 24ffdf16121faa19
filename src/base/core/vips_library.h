// libvips, opened when the first image is handled rather than when the program starts: it and
// the ~35 format libraries it needs (OpenEXR, HDF5, TIFF, FFTW, ...) would otherwise be loaded
// and have their symbols bound before `main`, on every start, for a program that may handle no
// image for minutes. Only image.cpp includes this.
#pragma once

#include <vips/vips.h>

#include "core/error.h"

namespace core::vips {

// The functions of libvips (and of GLib, reached through it) that the images use.
struct Library {
  decltype(&::vips_init) init;
  decltype(&::vips_cache_set_max) cache_set_max;
  decltype(&::vips_error_buffer) error_buffer;
  decltype(&::vips_error_clear) error_clear;
  decltype(&::vips_image_get_width) image_get_width;
  decltype(&::vips_image_get_height) image_get_height;
  decltype(&::vips_image_get_bands) image_get_bands;
  decltype(&::vips_image_get_format) image_get_format;
  decltype(&::vips_foreign_find_load_buffer) foreign_find_load_buffer;
  decltype(&::vips_image_new_from_buffer) image_new_from_buffer;
  decltype(&::vips_image_new_from_memory_copy) image_new_from_memory_copy;
  decltype(&::vips_image_new_from_source) image_new_from_source;
  decltype(&::vips_image_copy_memory) image_copy_memory;
  decltype(&::vips_resize) resize;
  decltype(&::vips_gravity) gravity;
  decltype(&::vips_extract_area) extract_area;
  decltype(&::vips_extract_band) extract_band;
  decltype(&::vips_colourspace) colourspace;
  decltype(&::vips_cast) cast;
  decltype(&::vips_jpegsave_buffer) jpegsave_buffer;
  decltype(&::vips_pngsave_buffer) pngsave_buffer;
  decltype(&::vips_pngsave_target) pngsave_target;
  decltype(&::vips_source_new_from_file) source_new_from_file;
  decltype(&::vips_target_new_to_file) target_new_to_file;
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_free) free;
};

// Opens libvips and starts it, once per process; later calls return the same table. Fails with
// the loader's or the library's own reason, e.g. when the library is not installed.
Result<const Library*> library();

// The table after a successful `library()`; only code that holds an image calls it.
const Library& loaded();

}  // namespace core::vips
