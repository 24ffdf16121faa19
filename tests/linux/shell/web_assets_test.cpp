/*
 * Checks that files embedded as Brotli data are found by request path and come back decompressed
 * with their content type. The table holds one sound entry and two damaged ones.
 */
#include "platform/web_assets.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// "<!doctype html><title>x</title>" compressed with Brotli.
constexpr std::array<unsigned char, 19> kPage = {27, 30,  0,  248, 37, 95, 120, 240, 178, 16,
                                                 78, 132, 73, 6,   48, 80, 225, 114, 7};
constexpr std::array<unsigned char, 4> kGarbage = {1, 2, 3, 4};

// The entries point into the arrays above. The last one stops after 16 of the 19 bytes, so its
// stream starts well but never ends.
const platform::EmbeddedFile kFiles[] = {
    {"/index.html", "text/html; charset=utf-8", kPage.data(), kPage.size()},
    {"/assets/broken.js", "text/javascript", kGarbage.data(), kGarbage.size()},
    {"/assets/cut.css", "text/css", kPage.data(), kPage.size() - 3},
};

TEST(AssetTable, FindsFilesByPathDecompressed) {
  const platform::AssetTable table(kFiles);
  // The root and the empty path both stand for the entry page.
  for (const auto* path : {"/index.html", "/", ""}) {
    const auto page = table.find(path);
    ASSERT_TRUE(page) << path;
    EXPECT_EQ(page->bytes, "<!doctype html><title>x</title>");
    EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  }
}

TEST(AssetTable, FindsNothingForUnknownPathsOrDataThatDoesNotDecompress) {
  const platform::AssetTable table(kFiles);
  // Paths are compared as they stand: a missing leading slash or a "/../" is not tidied up. A
  // damaged entry gives the same empty answer as an unknown path.
  for (const auto* path :
       {"/index.htm", "index.html", "/../index.html", "/assets/broken.js", "/assets/cut.css"}) {
    EXPECT_FALSE(table.find(path)) << path;
  }
}

}  // namespace
