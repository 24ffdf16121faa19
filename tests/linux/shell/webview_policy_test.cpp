/*
 * Checks the rules that decide what the web view may load and what the page is told. An address is
 * sorted as one of the program's own pages, a link for another program, or neither. Own addresses
 * are then mapped to asset paths, and content types are cut to the bare media type. The last tests
 * hold the exact content security policy and the script text that hands an event to the page.
 */
#include "linux_webkit/webview_policy.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace {

using namespace linux_webkit;

// Both flags may be false, which means the address is neither loaded as an own page nor handed on;
// no row sets both.
struct UriCase {
  const char* uri;
  bool app;
  bool external;
};

class UriRules : public ::testing::TestWithParam<UriCase> {};

TEST_P(UriRules, SortsAddressesIntoOwnPagesAndLinksForTheUsersPrograms) {
  EXPECT_EQ(is_app_uri(GetParam().uri), GetParam().app) << GetParam().uri;
  EXPECT_EQ(is_external_link(GetParam().uri), GetParam().external) << GetParam().uri;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, UriRules,
    ::testing::Values(
        UriCase{"marrowlight://app/index.html", true, false},
        UriCase{"marrowlight://app/index.html?voice=true", true, false},
        UriCase{"marrowlight://app", true, false}, UriCase{"marrowlight://app/", true, false},
        UriCase{"marrowlight://app.evil.example/index.html", false, false},
        UriCase{"marrowlight://apple/index.html", false, false},
        UriCase{"marrowlight://other/index.html", false, false},
        UriCase{"marrowlight-x://app/index.html", false, false},
        UriCase{"http://marrowlight://app/", false, true},
        UriCase{"https://example.com/how-to", false, true},
        UriCase{"http://example.com", false, true}, UriCase{"mailto:help@example.com", false, true},
        UriCase{"mailto:", false, false}, UriCase{"https://", false, false},
        UriCase{"https:example.com", false, false}, UriCase{"file:///etc/passwd", false, false},
        UriCase{"javascript:alert(1)", false, false}, UriCase{"about:blank", false, false},
        UriCase{"data:text/html,hi", false, false}, UriCase{"", false, false}));

TEST(AssetPath, IsThePathWithoutQueryOrFragmentAndTheRootIsTheEntryPage) {
  EXPECT_EQ(asset_path("marrowlight://app/index.html?voice=true"), "/index.html");
  EXPECT_EQ(asset_path("marrowlight://app/assets/index-x.js#top"), "/assets/index-x.js");
  EXPECT_EQ(asset_path("marrowlight://app/"), "/index.html");
  EXPECT_EQ(asset_path("marrowlight://app"), "/index.html");
  // The query is cut off before the path is looked at, so what remains is the bare host and gives
  // the entry page.
  EXPECT_EQ(asset_path("marrowlight://app?border=true"), "/index.html");
}

TEST(MediaType, DropsTheParameters) {
  EXPECT_EQ(media_type("text/css; charset=utf-8"), "text/css");
  EXPECT_EQ(media_type("text/javascript;charset=utf-8"), "text/javascript");
  EXPECT_EQ(media_type("font/woff2"), "font/woff2");
  EXPECT_EQ(media_type(""), "");
}

TEST(ContentSecurityPolicy, AllowsOnlyTheProgramsSchemeForCodeStylesFontsAndConnections) {
  // The whole text is compared, so a change to a directive, its order or its spacing has to be
  // made here too.
  EXPECT_EQ(kContentSecurityPolicy,
            "default-src 'none'; script-src marrowlight:; style-src marrowlight:; "
            "img-src marrowlight: data: blob:; font-src marrowlight:; connect-src marrowlight:; "
            "media-src marrowlight: data: blob:; object-src 'none'; base-uri 'none'; "
            "form-action 'none'; frame-ancestors 'none'");
}

TEST(EventScript, CarriesNameAndPayloadAsStringLiteralsThatCannotRunAsCode) {
  // The payload arrives at dispatch as a string of JSON text, not as an object, which is why each
  // quote in {"id":"c1"} gains a backslash.
  EXPECT_EQ(
      event_script("agent:started", R"({"id":"c1"})"),
      R"(window.__MARROWLIGHT__&&window.__MARROWLIGHT__.dispatch("agent:started","{\"id\":\"c1\"}");)");
  // A payload that tries to close the literal and call code stays one string.
  EXPECT_EQ(
      event_script("x\");alert(1);//", R"("\");alert(2);//")"),
      R"(window.__MARROWLIGHT__&&window.__MARROWLIGHT__.dispatch("x\");alert(1);//","\"\\\");alert(2);//\"");)");
}

}  // namespace
