#include "computer/screenshot_jpeg.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h uses FILE without including it
#include <cstring>

#include "core/codec.h"

// clang-format off
#include <jpeglib.h>
// clang-format on

namespace computer {

NearestSampler::NearestSampler(const platform::PixelView& pixels, int width, int height)
    : pixels_(pixels), height_(height), columns_(static_cast<std::size_t>(width)) {
  for (int x = 0; x < width; ++x) {
    columns_[static_cast<std::size_t>(x)] =
        static_cast<std::size_t>(static_cast<std::int64_t>(x) * pixels.width / width) * 4;
  }
}

void NearestSampler::row(int y, std::uint32_t* out) const {
  const std::size_t source_row =
      static_cast<std::size_t>(static_cast<std::int64_t>(y) * pixels_.height / height_);
  const std::uint8_t* row = pixels_.bgra + source_row * pixels_.stride;
  for (std::size_t offset : columns_)
    std::memcpy(out++, row + offset, 4);  // one 4-byte load and store
}

namespace {

// JPEG's size for a screenshot of the model's size at quality 60 is 50–250 KB; the buffer is
// kept between shots and grown by libjpeg-turbo when a picture needs more.
constexpr std::size_t kFirstBuffer = 512 * 1024;

// libjpeg-turbo's compressor, kept per thread between shots: its tables are made once, and
// its output buffer is reused. Its errors come back here through longjmp; nothing between the
// jump and its landing owns anything.
struct Compressor {
  Compressor() {
    info.err = jpeg_std_error(&errors);
    errors.error_exit = [](j_common_ptr common) {
      auto* self = static_cast<Compressor*>(common->client_data);
      (*common->err->format_message)(common, self->message);
      std::longjmp(self->failed, 1);
    };
    info.client_data = this;
    jpeg_create_compress(&info);
    buffer.resize(kFirstBuffer);
  }
  ~Compressor() { jpeg_destroy_compress(&info); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  std::jmp_buf failed{};
  char message[JMSG_LENGTH_MAX] = {};
  std::vector<unsigned char> buffer;
  std::vector<std::uint32_t> row;
};

// Writes the sampled rows into `*jpeg` (`*size` bytes). False when libjpeg-turbo failed, its
// reason in `compressor.message`. A buffer of libjpeg-turbo's own (when the kept one was too
// small) is the caller's to free.
bool compress(Compressor& compressor, const NearestSampler& sampler, int quality,
              unsigned char** jpeg, unsigned long* size) {
  jpeg_compress_struct& info = compressor.info;
  if (setjmp(compressor.failed) != 0) {
    jpeg_abort_compress(&info);
    return false;
  }
  jpeg_mem_dest(&info, jpeg, size);
  info.image_width = static_cast<JDIMENSION>(sampler.width());
  info.image_height = static_cast<JDIMENSION>(sampler.height());
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::uint32_t* row = compressor.row.data();
  while (info.next_scanline < info.image_height) {
    sampler.row(static_cast<int>(info.next_scanline), row);
    auto* samples = reinterpret_cast<JSAMPROW>(row);
    jpeg_write_scanlines(&info, &samples, 1);
  }
  jpeg_finish_compress(&info);
  return true;
}

}  // namespace

std::expected<std::string, ComputerError> nearest_jpeg_base64(const platform::PixelView& pixels,
                                                              int width, int height, int quality) {
  if (width <= 0 || height <= 0 || pixels.width <= 0 || pixels.height <= 0)
    return std::unexpected(ComputerError::screenshot("Failed to create image"));
  thread_local Compressor compressor;
  const NearestSampler sampler(pixels, width, height);
  compressor.row.resize(static_cast<std::size_t>(width));
  unsigned char* jpeg = compressor.buffer.data();
  unsigned long size = compressor.buffer.size();
  const bool written = compress(compressor, sampler, quality, &jpeg, &size);
  std::string text;
  if (written) text = core::base64_encode(std::span<const std::uint8_t>(jpeg, size));
  if (jpeg != compressor.buffer.data()) {
    // libjpeg-turbo outgrew the kept buffer: keep a buffer of the size it needed instead.
    if (written) compressor.buffer.assign(jpeg, jpeg + size);
    std::free(jpeg);
  }
  if (!written)
    return std::unexpected(
        ComputerError::screenshot(std::string("JPEG encoding failed: ") + compressor.message));
  return text;
}

}  // namespace computer
