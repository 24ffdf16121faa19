#include "core/vips_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "core/text.h"

namespace core::vips {
namespace {

// The file name the library is installed under, from the version of the headers built against
// (the major number of a libtool-style version is current - age: libvips.so.42).
std::string file_name() {
  return "libvips.so." + std::to_string(VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE);
}

template <typename Function>
void bind(void* handle, const char* name, Function& out, std::string& missing) {
  out = reinterpret_cast<Function>(dlsym(handle, name));
  if (out == nullptr && missing.empty()) missing = name;
}

Library the_library;

// Loads and starts the library; an empty string means it is ready.
std::string open() {
  // Never closed: the library's types stay registered with GLib for the life of the process.
  void* handle = dlopen(file_name().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    return reason != nullptr ? reason : file_name() + " could not be loaded";
  }
  std::string missing;
  Library& l = the_library;
  bind(handle, "vips_init", l.init, missing);
  bind(handle, "vips_cache_set_max", l.cache_set_max, missing);
  bind(handle, "vips_error_buffer", l.error_buffer, missing);
  bind(handle, "vips_error_clear", l.error_clear, missing);
  bind(handle, "vips_image_get_width", l.image_get_width, missing);
  bind(handle, "vips_image_get_height", l.image_get_height, missing);
  bind(handle, "vips_image_get_bands", l.image_get_bands, missing);
  bind(handle, "vips_image_get_format", l.image_get_format, missing);
  bind(handle, "vips_foreign_find_load_buffer", l.foreign_find_load_buffer, missing);
  bind(handle, "vips_image_new_from_buffer", l.image_new_from_buffer, missing);
  bind(handle, "vips_image_new_from_memory_copy", l.image_new_from_memory_copy, missing);
  bind(handle, "vips_image_new_from_source", l.image_new_from_source, missing);
  bind(handle, "vips_image_copy_memory", l.image_copy_memory, missing);
  bind(handle, "vips_resize", l.resize, missing);
  bind(handle, "vips_gravity", l.gravity, missing);
  bind(handle, "vips_extract_area", l.extract_area, missing);
  bind(handle, "vips_extract_band", l.extract_band, missing);
  bind(handle, "vips_colourspace", l.colourspace, missing);
  bind(handle, "vips_cast", l.cast, missing);
  bind(handle, "vips_jpegsave_buffer", l.jpegsave_buffer, missing);
  bind(handle, "vips_pngsave_buffer", l.pngsave_buffer, missing);
  bind(handle, "vips_pngsave_target", l.pngsave_target, missing);
  bind(handle, "vips_source_new_from_file", l.source_new_from_file, missing);
  bind(handle, "vips_target_new_to_file", l.target_new_to_file, missing);
  // GLib's, found among the libraries libvips itself needs.
  bind(handle, "g_object_unref", l.object_unref, missing);
  bind(handle, "g_free", l.free, missing);
  if (!missing.empty()) return file_name() + " has no " + missing;

  if (l.init("marrowlight") != 0) {
    std::string detail(core::trim_end(l.error_buffer()));
    l.error_clear();
    return detail.empty() ? "vips_init failed" : detail;
  }
  // Loads read from caller-owned buffers; a cached operation keyed by a buffer address could
  // hand back an image decoded from earlier bytes at the same address.
  l.cache_set_max(0);
  return {};
}

}  // namespace

Result<const Library*> library() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] { failure = open(); });
  if (!failure.empty()) return fail("could not start the image library: " + failure);
  return &the_library;
}

const Library& loaded() {
  return the_library;
}

}  // namespace core::vips
