/*
 * Checks how a drop on the web view is turned into data for the page. A URI list is first reduced
 * to the paths of local files, in list order, and unsuitable lines are left out without spoiling
 * the rest. Paths and pointer position are then written as compact JSON.
 */
#include "linux_webkit/webview_drop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using linux_webkit::dropped_paths;

struct DropCase {
  // Used as the gtest name of the case, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  const char* uri_list;
  std::vector<std::string> paths;
};

class DroppedPaths : public ::testing::TestWithParam<DropCase> {};

TEST_P(DroppedPaths, KeepsTheLocalFilesOfAUriList) {
  EXPECT_EQ(dropped_paths(GetParam().uri_list), GetParam().paths);
}

// Escapes are decoded byte by byte: %20 gives a space, and %C3%A9 gives the two UTF-8 bytes of one
// "é". The last line may lack its CRLF.
INSTANTIATE_TEST_SUITE_P(
    UriLists, DroppedPaths,
    ::testing::Values(
        DropCase{"two_files_crlf",
                 "file:///home/u/a.pdf\r\nfile:///home/u/b.png\r\n",
                 {"/home/u/a.pdf", "/home/u/b.png"}},
        DropCase{"escapes_decoded",
                 "file:///home/u/Lab%20results%20%C3%A9.pdf",
                 {"/home/u/Lab results é.pdf"}},
        DropCase{"comments_and_blank_lines", "# copied\r\n\r\nfile:///tmp/x\r\n", {"/tmp/x"}},
        DropCase{"localhost_host", "file://localhost/tmp/x", {"/tmp/x"}},
        DropCase{"remote_and_web_addresses_left_out",
                 "https://example.org/a.pdf\r\nfile://otherhost/tmp/y\r\nfile:///tmp/z",
                 {"/tmp/z"}},
        DropCase{"not_an_address", "/tmp/plain path", {}}, DropCase{"empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DropPayloads, CarryThePathsAndThePosition) {
  // A quote inside a path is escaped, so it cannot end the JSON string early.
  EXPECT_EQ(linux_webkit::drop_payload({"/tmp/a b", "/tmp/\"q\""}, 12, 30),
            R"({"paths":["/tmp/a b","/tmp/\"q\""],"x":12,"y":30})");
  EXPECT_EQ(linux_webkit::drag_position_payload(3, 4), R"({"x":3,"y":4})");
}

}  // namespace
