/*
 * Hands out short references (e1, e2 and so on) for elements and turns them back into elements. A
 * begin call names the target: the same key keeps the references and the numbering, another key
 * drops both. References are then assigned while a list is built and looked up later from text
 * that may be spelled loosely. Each test has its own registry.
 */
#include "ui_snapshot/ref_registry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ui_snapshot::RefRegistry;

// An element handle whose equality is the platform's, not the handle's identity: two handles
// with the same `element` are the same element.
struct Handle {
  int element;
  int handle_id;
};
struct HandleHash {
  // Hashes the same field that HandleEq compares. Hashing handle_id would give equal handles
  // different hashes, and a hash table could then miss the earlier one.
  std::size_t operator()(const Handle& h) const { return std::hash<int>{}(h.element); }
};
struct HandleEq {
  bool operator()(const Handle& a, const Handle& b) const { return a.element == b.element; }
};

TEST(RefRegistry, SameTargetKeepsReferencesAndContinuesNumbering) {
  RefRegistry<std::int64_t> registry;
  registry.begin("cdp:T1:5");
  EXPECT_EQ(registry.assign(100), "e1");
  EXPECT_EQ(registry.assign(200), "e2");

  // Repeating the key starts a new round without forgetting: 200 is still e2 although it now comes
  // first, and e1 resolves again.
  registry.begin("cdp:T1:5");
  EXPECT_EQ(registry.assign(200), "e2");
  EXPECT_EQ(registry.assign(300), "e3");  // new element: next number
  EXPECT_EQ(registry.assign(100), "e1");
  EXPECT_EQ(registry.require("e1").value(), 100);
  EXPECT_EQ(registry.key(), "cdp:T1:5");
}

TEST(RefRegistry, AnotherTargetRestartsAtE1AndOldReferencesStopResolving) {
  RefRegistry<std::int64_t> registry;
  registry.begin("ax:10:1");
  registry.assign(1);
  registry.assign(2);
  registry.assign(3);

  registry.begin("ax:20:7");
  EXPECT_EQ(registry.key(), "ax:20:7");
  // Nothing has been assigned for the new target yet, so even a number that existed a moment ago
  // must not resolve to the old target's element.
  EXPECT_FALSE(registry.require("e3"));
  EXPECT_EQ(registry.assign(50), "e1");

  // Back to the first app: numbered afresh, its old elements get new numbers.
  registry.begin("ax:10:1");
  EXPECT_FALSE(registry.require("e2"));
  // Numbers follow the order of assignment within the round: element 3 was e3 before and is e1
  // now.
  EXPECT_EQ(registry.assign(3), "e1");
  EXPECT_EQ(registry.assign(1), "e2");
}

TEST(RefRegistry, AssignUsesThePlatformEquality) {
  RefRegistry<Handle, HandleHash, HandleEq> registry;
  registry.begin("ax:1:1");
  EXPECT_EQ(registry.assign({7, 1}), "e1");
  EXPECT_EQ(registry.assign({7, 2}), "e1");  // another handle of the same element
  EXPECT_EQ(registry.assign({8, 3}), "e2");
  EXPECT_EQ(registry.size(), 2u);
}

TEST(RefRegistry, RequireAcceptsTheUsualSpellings) {
  RefRegistry<std::int64_t> registry;
  registry.begin("k");
  for (std::int64_t id : {10, 20, 30})
    registry.assign(id);
  // All of these reduce to the number 3: outer white space, leading @ and e characters, one plus
  // sign and leading zeros are dropped.
  for (const char* ref : {"e3", " e3", "e3 \t", "@e3", "@@e3", "3", "ee3", "e+3", "+3", "e003"}) {
    auto found = registry.require(ref);
    ASSERT_TRUE(found) << ref;
    EXPECT_EQ(*found, 30) << ref;
  }
}

TEST(RefRegistry, UnresolvableReferencesQuoteTheTextAsPassed) {
  RefRegistry<std::int64_t> registry;
  registry.begin("k");
  for (std::int64_t id : {10, 20, 30})
    registry.assign(id);
  // One plus sign is accepted but two are not, a capital E is no prefix, and a number must follow.
  // The 20-digit case is 2 to the power 64, one more than an unsigned 64-bit integer holds.
  for (const char* ref : {"e0", "", "e", " e", "e3a", "E3", "e4", "e-3", "e++3", "+", "-",
                          "e18446744073709551616", "e 3", "#3"}) {
    auto found = registry.require(ref);
    ASSERT_FALSE(found) << ref;
    EXPECT_EQ(found.error().message(), "unknown ref " + std::string(ref) +
                                           "; take a fresh ui_snapshot and use a ref from it");
  }
  // The outer spaces are ignored for the lookup, yet the message keeps them.
  EXPECT_EQ(registry.require(" e9 ").error().message(),
            "unknown ref  e9 ; take a fresh ui_snapshot and use a ref from it");
  EXPECT_EQ(registry.size(), 3u);  // failures leave the registry as it was
}

}  // namespace
