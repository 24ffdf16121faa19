// One observation of an app window or a browser tab as a flat list of element lines, and the
// three texts the model reads of it: a page of the list, the lines matching a search, and what
// changed since the previous observation of the same target.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui_snapshot {

// Budgets the element tools render with.
inline constexpr std::size_t kPageBudget = 12000;  // bytes per page and per change list
inline constexpr std::size_t kMatchLimit = 40;     // elements listed for a search

// Said when a page after the last one is asked for; a list of several pages says how many.
inline constexpr std::string_view kOnlyOnePage = "There is only one page.";

// One element line. Name and value are stored as read; they are cleaned only when rendered.
struct UiNode {
  std::string role;
  std::string name;
  std::vector<std::string> states;
  std::optional<std::string> ref;  // "e12"; only on elements the model can act on
  std::optional<std::string> value;
  std::size_t depth = 0;
  bool on_screen = true;
  // Its value, or its states, could not be read this time (the app did not answer in time, a
  // transient error): they are unknown, so the line does not show them and a change report does
  // not take their absence for a change.
  bool value_unread = false;
  bool states_unread = false;

  // A line that only gives structure or reading text: no states, no ref, no value.
  static UiNode context(std::string_view role, std::string_view name, std::size_t depth,
                        bool on_screen);

  // "[e12] button \"Save\" = \"…\" focused" (each part only when present).
  std::string line() const;
  // The line behind two spaces per level of depth, at most eight levels.
  std::string indented_line() const;

  bool operator==(const UiNode&) const = default;
};

struct Snapshot {
  // Identity of the observed target: equal keys mean the same window or the same loaded page,
  // so references and lines of the two snapshots are comparable.
  std::string key;
  std::string header;
  std::vector<UiNode> nodes;  // depth-first tree order
  std::optional<std::string> note;
  bool needs_screen = false;
  // A limit cut the read short: an element of an earlier snapshot missing from this one may
  // only not have been reached, so it is unknown, not removed.
  bool partial = false;

  // Page `page` (from 1, clamped) of the list, on-screen elements first, split so that each
  // page's indented lines take at most `budget` bytes. A page past the end gives the last page
  // after a line that says how many there are.
  std::string render_page(std::size_t page, std::size_t budget) const;
  // How many pages render_page splits the list into (at least 1).
  std::size_t page_count(std::size_t budget) const;
  // The elements whose role, name and value contain every word of `query`, at most `limit`.
  std::string render_matches(std::string_view query, std::size_t limit) const;
  // What changed since `previous`; the full first page when there is no comparable previous
  // snapshot or when the report would save less than 30 % of it. An element's value, or its
  // states, unknown in either snapshot are not compared: they are not a change; nor is an
  // element missing from a partial snapshot a removal.
  std::string render_after_change(const Snapshot* previous, std::size_t budget) const;

  bool operator==(const Snapshot&) const = default;
};

}  // namespace ui_snapshot
