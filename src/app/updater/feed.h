// The update feed: one static JSON document naming the newest version, where its package is
// and the package's minisign signature (the text of its .minisig file):
//
//   {"version": "0.3.0",
//    "url": "https://downloads.example.com/computer/marrowlight-computer-0.3.0.tar.gz",
//    "signature": "untrusted comment: ...\nRU...\ntrusted comment: version:0.3.0 ...\n...\n"}
//
// The signed trusted comment carries the version as a "version:<version>" word, which binds
// the package to the version the feed offers.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace updater {

struct FeedEntry {
  std::string version;
  std::string url;
  std::string signature;
};

// Strict: the three members as strings, the version a semantic version, the URL HTTPS.
std::expected<FeedEntry, std::string> parse_feed(std::string_view body);

// The version named by the trusted comment's "version:" word, if it has exactly one.
std::optional<std::string> signed_version(std::string_view trusted_comment);

}  // namespace updater
