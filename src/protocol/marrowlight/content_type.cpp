/*
 * Maps a path to a MIME type by looking its lower-cased extension up in a small fixed table. The
 * decision rests on the path's text alone: the file is not opened, so its contents play no part.
 */
#include "marrowlight/content_type.h"

#include <array>
#include <string>
#include <utility>

namespace marrowlight {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kTypes{{
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
}};

constexpr std::string_view kFallback = "application/octet-stream";

}  // namespace

// "Scan.PDF" has its last dot at 4, so "PDF" is folded to "pdf" and matches; "a.tar.gz" yields
// "gz", which the table lacks, so it gets the fallback. The returned view points at string
// literals and therefore stays valid.
std::string_view content_type_for(const std::filesystem::path& path) {
  // The extension of the last component: after its last ".", but a leading dot alone (".pdf")
  // names a hidden file, not an extension.
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return kFallback;
  std::string extension = name.substr(dot + 1);
  if (extension.empty()) return kFallback;
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [ext, type] : kTypes) {
    if (ext == extension) return type;
  }
  return kFallback;
}

}  // namespace marrowlight
