/*
 * Checks how sites that blocked automation are counted in a JSON file, read back and turned into a
 * warning. The fixture tests go through the disk: a recording starts from whatever the file holds,
 * changes one site's entry, trims the map to 50 sites and writes it again, so one call's output is
 * the next call's input. Loading is tolerant, dropping single bad records but giving an empty map
 * when the file as a whole can't be used. The last two tests need no file: one picks the
 * remembered sites that a task's words point to, the other phrases the note from such names.
 */
#include "pause/blocked_sites.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include "core/log.h"
#include "run/run_report/scratch_dir.h"

namespace {

using pauses::BlockedSites;
using pauses::BlockerKind;
using pauses::SiteRecord;

class BlockedSitesFile : public ::testing::Test {
 protected:
  // Has to stay above `file`: members are initialised in declaration order, and the path below is
  // built from this folder.
  test::ScratchDir dir;
  std::filesystem::path file = dir.path() / "blocked_sites.json";
};

TEST_F(BlockedSitesFile, WrittenSortedIndentedWithoutFinalNewline) {
  pauses::remember_blocked_site(file, "www.zeta.org", BlockerKind::HumanCheck);
  pauses::remember_blocked_site(file, "Alpha.com", BlockerKind::SignIn);
  pauses::remember_blocked_site(file, "www.zeta.org", BlockerKind::TwoFactor);
  pauses::remember_blocked_site(file, "www.zeta.org", BlockerKind::HumanCheck);
  // Comparing the whole text pins the two-space indent, `kind` before `count`, and the closing
  // brace as the last byte.
  EXPECT_EQ(test::read_file(file),
            "{\n"
            "  \"Alpha.com\": {\n"
            "    \"kind\": \"sign_in\",\n"
            "    \"count\": 1\n"
            "  },\n"
            "  \"www.zeta.org\": {\n"
            "    \"kind\": \"human_check\",\n"
            "    \"count\": 3\n"
            "  }\n"
            "}");
  EXPECT_EQ(pauses::load_blocked_sites(file),
            (BlockedSites{{"Alpha.com", {BlockerKind::SignIn, 1}},
                          {"www.zeta.org", {BlockerKind::HumanCheck, 3}}}));
}

TEST_F(BlockedSitesFile, FiftyOneSitesEvictTheLeastCountedFirstInKeyOrder) {
  BlockedSites sites;
  // Gives site10.com to site59.com, all with two digits, so key order is the same as number order.
  // The map is then exactly at the limit of 50.
  for (int i = 0; i < 50; ++i)
    sites[fmt::format("site{:02}.com", i + 10)] = {BlockerKind::HumanCheck, 1};
  sites["site10.com"].count = 2;  // no longer among the least counted
  test::write_file(file, pauses::blocked_sites_text(sites));

  // "site05.com" sorts first among the sites at count 1, so the new site itself is evicted.
  pauses::remember_blocked_site(file, "site05.com", BlockerKind::HumanCheck);
  // The map grows to 51 and loses the entry just added, so the text is the same as before the
  // call.
  EXPECT_EQ(test::read_file(file), pauses::blocked_sites_text(sites));

  // A later key: the first site at count 1 in key order ("site11.com") goes instead.
  pauses::remember_blocked_site(file, "site99.com", BlockerKind::HumanCheck);
  // site10.com sorts before site11.com but is kept by its count of 2. The newcomer also has count
  // 1 and survives because it sorts last.
  BlockedSites expected = sites;
  expected.erase("site11.com");
  expected["site99.com"] = {BlockerKind::HumanCheck, 1};
  // Guards the expectation itself: erasing a key that isn't there would do nothing and leave 51
  // entries.
  ASSERT_EQ(expected.size(), 50u);
  EXPECT_EQ(test::read_file(file), pauses::blocked_sites_text(expected));
  EXPECT_EQ(pauses::load_blocked_sites(file), expected);
}

TEST_F(BlockedSitesFile, ABadRecordIsDroppedAndTheOthersKept) {
  std::vector<std::string> lines;
  // The sink holds a reference to the local `lines`, so it has to be replaced before this test
  // returns.
  core::set_log_sink([&](core::LogStream, const std::string& line) { lines.push_back(line); });
  // One fault per record: b.com has no count, c.com an unknown kind, d.com a count of 2^32, one
  // more than 32 bits can hold, and e.com a fraction. f.com is good, as member order doesn't
  // matter.
  test::write_file(file, R"({
  "a.com": {"kind": "human_check", "count": 2},
  "b.com": {"kind": "human_check"},
  "c.com": {"kind": "captcha", "count": 1},
  "d.com": {"kind": "sign_in", "count": 4294967296},
  "e.com": {"kind": "sign_in", "count": 1.5},
  "f.com": {"count": 7, "kind": "two_factor", "note": "extra members are ignored"}
})");
  EXPECT_EQ(pauses::load_blocked_sites(file),
            (BlockedSites{{"a.com", {BlockerKind::HumanCheck, 2}},
                          {"f.com", {BlockerKind::TwoFactor, 7}}}));
  // The checks before this point are EXPECTs, which carry on after a failure. An ASSERT there
  // could return early and leave the sink pointing at a dead vector.
  core::set_log_sink({});
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[pause] Dropped a bad record for b.com in blocked_sites.json: missing "
                       "field `count`",
                       "[pause] Dropped a bad record for c.com in blocked_sites.json: unknown kind",
                       "[pause] Dropped a bad record for d.com in blocked_sites.json: count is not "
                       "an unsigned 32-bit integer",
                       "[pause] Dropped a bad record for e.com in blocked_sites.json: count is not "
                       "an unsigned 32-bit integer",
                   }));

  // The next recording keeps the good records.
  pauses::remember_blocked_site(file, "g.com", BlockerKind::HumanCheck);
  // a.com and f.com from the damaged file, plus the new g.com.
  EXPECT_EQ(pauses::load_blocked_sites(file).size(), 3u);
}

TEST_F(BlockedSitesFile, UnreadableFilesGiveAnEmptyMap) {
  EXPECT_TRUE(pauses::load_blocked_sites(file).empty());        // missing
  EXPECT_TRUE(pauses::load_blocked_sites(dir.path()).empty());  // a folder
  // In order: no text, valid JSON that isn't an object, a cut-off object, and a repeated key. The
  // repeated key voids the whole file, even though both of its records would be good alone.
  for (const char* text : {"", "[]", "{\"a.com\":",
                           "{\"a.com\":{\"kind\":\"sign_in\",\"count\":1},"
                           "\"a.com\":{\"kind\":\"sign_in\",\"count\":2}}"}) {
    test::write_file(file, text);
    EXPECT_TRUE(pauses::load_blocked_sites(file).empty()) << text;
  }
  // A damaged file is replaced by the next recording.
  pauses::remember_blocked_site(file, "x.org", BlockerKind::HumanCheck);
  EXPECT_EQ(test::read_file(file),
            "{\n  \"x.org\": {\n    \"kind\": \"human_check\",\n    \"count\": 1\n  }\n}");
}

TEST(BlockedSitesWrite, FailureIsIgnored) {
  test::ScratchDir dir;
  // The parent folder doesn't exist. Recording neither creates it nor reports the failure, so a
  // run isn't disturbed by it.
  pauses::remember_blocked_site(dir.path() / "missing" / "blocked_sites.json", "a.com",
                                BlockerKind::HumanCheck);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST(BlockersForTask, MatchesWholeKeysOrLongFirstLabels) {
  BlockedSites sites{
      {"abc.example.com", {BlockerKind::HumanCheck, 1}},    // first label 3 bytes
      {"portal.clinic.org", {BlockerKind::HumanCheck, 1}},  // first label 6 bytes
      {"fax.example.net", {BlockerKind::HumanCheck, 1}},
      {"login.bank.com", {BlockerKind::SignIn, 5}},  // never warned about
      {"codes.mail.com", {BlockerKind::TwoFactor, 5}},
      {"localhost", {BlockerKind::HumanCheck, 1}},
  };
  struct Case {
    const char* task;
    std::vector<std::string> kept;
  };
  // Case is ignored. "PORTAL" matches through its 6-byte first label, while "abc" is too short to
  // count alone and needs the whole key. "login" and "codes" give nothing because only human-check
  // records are considered. "localhost" has no dot and matches as a whole key.
  const Case cases[] = {
      {"Open the PORTAL and find the referral", {"portal.clinic.org"}},
      {"Check abc for new faxes", {}},
      {"Check ABC.Example.com and fax.example.net", {"abc.example.com", "fax.example.net"}},
      {"Sign in to login and read codes", {}},
      {"Try localhost first", {"localhost"}},
      {"Nothing relevant", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pauses::blockers_for_task(sites, c.task), c.kept) << c.task;
}

TEST(KnownBlockersNote, NamesTheSitesAndTheModeSentence) {
  // With no sites there is no note at all, rather than an empty sentence.
  EXPECT_EQ(pauses::known_blockers_note({}, false), std::nullopt);
  EXPECT_EQ(pauses::known_blockers_note({"a.com", "b.org"}, false),
            "Heads up: a.com, b.org showed a human check to automation before. If it happens "
            "again, I'll pause and ask you to complete it.");
  // The flag changes only the promise: false says the run will pause and ask, true says it will
  // finish the rest and report what is left.
  EXPECT_EQ(pauses::known_blockers_note({"a.com"}, true),
            "Heads up: a.com showed a human check to automation before. If it happens again, I'll "
            "do the rest and tell you what's left at the end.");
}

}  // namespace
