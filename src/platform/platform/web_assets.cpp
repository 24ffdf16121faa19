/*
 * Looks a path up in the embedded file table and unpacks that file from Brotli. Nothing is cached,
 * so asking twice decompresses twice. An unknown path and damaged data both give nullopt.
 */
#include "platform/web_assets.h"

#include <brotli/decode.h>

#include <array>

namespace platform {

namespace {

// Streams the whole input through the decoder; none when the data is not one complete stream.
std::optional<std::string> decompress(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (decoder == nullptr) return std::nullopt;
  std::string out;
  std::array<std::uint8_t, 64 * 1024> buffer;
  const std::uint8_t* next_in = data;
  std::size_t available_in = size;
  // This starting value only lets the loop run its first pass. A file of 100 KiB needs at least
  // two passes through the 64 KiB buffer.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buffer.data();
    std::size_t available_out = buffer.size();
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    // available_out is now the space left unused, so the difference is what this pass wrote.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  BrotliDecoderDestroyInstance(decoder);
  // All input was handed over at once, so a decoder asking for more means a truncated stream;
  // bytes left after a finished stream are refused too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Asset> AssetTable::find(std::string_view path) const {
  // Paths are otherwise compared exactly, so a query string or a missing leading slash finds
  // nothing.
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& file : files_) {
    if (file.path != path) continue;
    auto bytes = decompress(file.brotli, file.brotli_size);
    if (!bytes) return std::nullopt;
    return Asset{std::string(file.content_type), std::move(*bytes)};
  }
  return std::nullopt;
}

}  // namespace platform
