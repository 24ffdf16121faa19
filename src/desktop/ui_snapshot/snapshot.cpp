/*
 * Renders a snapshot's nodes as text for the model: one page of the list, the nodes matching a
 * search, or the changes since an earlier snapshot. All three start with the header and optional
 * note and build on the same one-line form of a node. Pages and searches list on-screen nodes
 * first, while the change report follows snapshot order. The change report renders the first full
 * page up front and falls back to it when the snapshots can't be compared or the report would save
 * too little.
 */
#include "ui_snapshot/snapshot.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/text.h"
#include "ui_snapshot/text.h"

namespace ui_snapshot {
namespace {

// These limits also apply when two snapshots are compared field by field, so a difference beyond
// the cut isn't reported there.
constexpr std::size_t kNameLimit = 120;
constexpr std::size_t kValueLimit = 200;
constexpr std::size_t kMaxIndentDepth = 8;

// Lines are joined by line feeds; a rendering never ends with one.
class Lines {
 public:
  void add(std::string_view line) {
    if (!text_.empty()) text_ += '\n';
    text_ += line;
  }
  const std::string& text() const { return text_; }
  // Leaves the collected text moved out, so it must be the last call on the object.
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

void add_header(Lines& out, const Snapshot& snapshot) {
  out.add(snapshot.header);
  if (snapshot.note) out.add(*snapshot.note);
}

// On-screen nodes first, each group in snapshot order.
std::vector<const UiNode*> reading_order(const std::vector<UiNode>& nodes) {
  // The pointers refer into the given vector, which must outlive them and stay unchanged.
  std::vector<const UiNode*> ordered;
  ordered.reserve(nodes.size());
  for (const auto& node : nodes)
    if (node.on_screen) ordered.push_back(&node);
  for (const auto& node : nodes)
    if (!node.on_screen) ordered.push_back(&node);
  return ordered;
}

}  // namespace

UiNode UiNode::context(std::string_view role, std::string_view name, std::size_t depth,
                       bool on_screen) {
  UiNode node;
  node.role = std::string(role);
  node.name = std::string(name);
  node.depth = depth;
  node.on_screen = on_screen;
  return node;
}

std::string UiNode::line() const {
  std::string out;
  if (ref) {
    out += '[';
    out += *ref;
    out += "] ";
  }
  out += role;
  std::string cleaned_name = clean_text(name, kNameLimit);
  if (!cleaned_name.empty()) {
    out += ' ';
    out += quote(cleaned_name);
  }
  if (value) {
    std::string cleaned_value = clean_text(*value, kValueLimit);
    // A value that reads the same as the name after cleaning is left out, so the text isn't shown
    // twice.
    if (!cleaned_value.empty() && cleaned_value != cleaned_name) {
      out += " = ";
      out += quote(cleaned_value);
    }
  }
  for (const auto& state : states) {
    out += ' ';
    out += state;
  }
  return out;
}

std::string UiNode::indented_line() const {
  // Two spaces per level, capped at eight levels: depth 10 is indented by 16 spaces.
  std::string out(2 * std::min(depth, kMaxIndentDepth), ' ');
  out += line();
  return out;
}

namespace {

// Page p holds the ordered nodes [starts[p - 1], starts[p]).
std::vector<std::size_t> page_starts(const std::vector<std::string>& lines, std::size_t budget) {
  // Pages are filled greedily, each line costing its bytes plus a line feed. With budget 10 and
  // three lines of 4 bytes, the third would reach 15, so the starts are 0, 2 and the end mark 3.
  // An empty list gives 0 and 0, which is one empty page, so there is always at least one page.
  std::vector<std::size_t> starts{0};
  std::size_t running = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::size_t cost = lines[i].size() + 1;
    // A line larger than the budget gets a page to itself; without the second condition an empty
    // page would come before it.
    if (running + cost > budget && i > starts.back()) {
      starts.push_back(i);
      running = 0;
    }
    running += cost;
  }
  starts.push_back(lines.size());
  return starts;
}

std::vector<std::string> indented_lines(const std::vector<const UiNode*>& ordered) {
  std::vector<std::string> lines;
  lines.reserve(ordered.size());
  for (const UiNode* node : ordered)
    lines.push_back(node->indented_line());
  return lines;
}

}  // namespace

std::size_t Snapshot::page_count(std::size_t budget) const {
  return page_starts(indented_lines(reading_order(nodes)), budget).size() - 1;
}

std::string Snapshot::render_page(std::size_t page, std::size_t budget) const {
  std::vector<const UiNode*> ordered = reading_order(nodes);
  const std::vector<std::string> lines = indented_lines(ordered);
  const std::vector<std::size_t> starts = page_starts(lines, budget);

  std::size_t pages = starts.size() - 1;
  // Page 0 is read as page 1, and the page count is at least 1, as the clamp requires.
  std::size_t p = std::clamp<std::size_t>(page, 1, pages);

  Lines out;
  add_header(out, *this);
  // A page past the end shows the last one, and says so: the model must not take the same lines
  // for more of the list.
  if (page > pages) {
    out.add(pages == 1 ? std::string(kOnlyOnePage)
                       : "There are only " + std::to_string(pages) + " pages; this is page " +
                             std::to_string(pages) + ".");
  }
  if (pages > 1) out.add("[page " + std::to_string(p) + "/" + std::to_string(pages) + "]");
  // The flag starts afresh on each call, so every page with off-screen nodes carries the marker.
  // Like the header, the marker isn't counted in the budget.
  bool marker_written = false;
  for (std::size_t i = starts[p - 1]; i < starts[p]; ++i) {
    if (!ordered[i]->on_screen && !marker_written) {
      out.add("-- off-screen --");
      marker_written = true;
    }
    out.add(lines[i]);
  }
  if (starts[p - 1] == starts[p]) out.add("(no elements)");
  std::size_t later = ordered.size() - starts[p];
  if (later > 0) {
    out.add("… " + std::to_string(later) + " more elements. Call ui_snapshot with page " +
            std::to_string(p + 1) + " to read them.");
  }
  return out.take();
}

std::string Snapshot::render_matches(std::string_view query, std::size_t limit) const {
  // Every word must occur somewhere in the node, in any order and also inside longer words. A
  // query without words matches every node.
  std::vector<std::string> words;
  for (std::string_view word : white_space_words(query))
    words.push_back(core::to_lower(word));

  std::vector<const UiNode*> matches;
  for (const UiNode* node : reading_order(nodes)) {
    // The search uses the full name and value, so a match can lie in text that the printed line
    // cuts off. The joining spaces keep a word from matching across two fields.
    std::string haystack =
        core::to_lower(node->role + " " + node->name + " " + node->value.value_or(""));
    bool all = std::all_of(words.begin(), words.end(), [&](const std::string& w) {
      return haystack.find(w) != std::string::npos;
    });
    if (all) matches.push_back(node);
  }

  Lines out;
  add_header(out, *this);
  out.add("Elements matching " + quoted_literal(query) + ": " + std::to_string(matches.size()));
  for (std::size_t i = 0; i < matches.size() && i < limit; ++i)
    out.add(matches[i]->line());
  if (matches.size() > limit) {
    out.add("… " + std::to_string(matches.size() - limit) + " more; narrow the search.");
  } else if (matches.empty()) {
    out.add("(none; try other words or read the page without find)");
  }
  return out.take();
}

std::string Snapshot::render_after_change(const Snapshot* previous, std::size_t budget) const {
  std::string full = render_page(1, budget);
  // References are only comparable within one snapshot key, so another target gets the full page.
  if (previous == nullptr || previous->key != key) return full;

  // The count map below holds views into these strings, so the vector must not change once
  // counting starts.
  std::vector<std::string> previous_lines;
  previous_lines.reserve(previous->nodes.size());
  for (const auto& node : previous->nodes)
    previous_lines.push_back(node.line());

  std::unordered_map<std::string_view, std::size_t> previous_by_ref;
  // Nodes without a reference have no identity, so equal lines are counted. If a line occurred
  // twice before and occurs three times now, one "+" is reported.
  std::unordered_map<std::string_view, std::size_t> plain_line_counts;
  for (std::size_t i = 0; i < previous->nodes.size(); ++i) {
    const auto& node = previous->nodes[i];
    if (node.ref) {
      previous_by_ref.emplace(*node.ref, i);
    } else {
      ++plain_line_counts[previous_lines[i]];
    }
  }
  std::unordered_set<std::string_view> current_refs;
  for (const auto& node : nodes)
    if (node.ref) current_refs.insert(*node.ref);

  std::vector<std::string> changes;
  for (const auto& node : nodes) {
    // The line has no indentation, so a node that only changes depth or moves off screen isn't
    // reported.
    std::string line = node.line();
    if (!node.ref) {
      auto found = plain_line_counts.find(line);
      if (found != plain_line_counts.end() && found->second > 0) {
        --found->second;
      } else {
        changes.push_back("+ " + line);
      }
      continue;
    }
    auto found = previous_by_ref.find(*node.ref);
    if (found == previous_by_ref.end()) {
      changes.push_back("+ " + line);
      continue;
    }
    const UiNode& before = previous->nodes[found->second];
    bool changed = previous_lines[found->second] != line;
    // A value or state that wasn't read may be absent from the line and make it look changed, so
    // such nodes are compared field by field.
    if (changed &&
        (node.value_unread || node.states_unread || before.value_unread || before.states_unread)) {
      // Only what was read both times is compared.
      auto shown_value = [](const UiNode& n) {
        return n.value ? clean_text(*n.value, kValueLimit) : std::string();
      };
      changed = node.role != before.role ||
                clean_text(node.name, kNameLimit) != clean_text(before.name, kNameLimit) ||
                (!node.value_unread && !before.value_unread &&
                 shown_value(node) != shown_value(before)) ||
                (!node.states_unread && !before.states_unread && node.states != before.states);
    }
    if (changed) changes.push_back("~ " + line);
  }
  // Counts still above zero are old plain lines that found no partner. For a partial snapshot the
  // whole loop is skipped, because a node absent from it may still exist.
  for (std::size_t i = 0; i < previous->nodes.size() && !partial; ++i) {
    const auto& node = previous->nodes[i];
    if (!node.ref) {
      // The entry always exists, since every previous line without a reference was counted above.
      auto found = plain_line_counts.find(previous_lines[i]);
      if (found->second > 0) {
        --found->second;
        changes.push_back("- " + previous_lines[i]);
      }
    } else if (!current_refs.contains(*node.ref)) {
      changes.push_back("- " + previous_lines[i]);
    }
  }

  Lines out;
  add_header(out, *this);
  if (changes.empty()) {
    out.add("No change in the element tree.");
    return out.take();
  }
  out.add("Changes since the last snapshot:");
  std::size_t written = 0;
  for (const auto& change : changes) {
    // The strict limit leaves room for the line feed. Writing stops at the first change that
    // doesn't fit, even if a later one is shorter, so the count of the rest is exact.
    if (out.text().size() + change.size() >= budget) break;
    out.add(change);
    ++written;
  }
  if (written < changes.size()) {
    out.add("… " + std::to_string(changes.size() - written) +
            " more changes. Call ui_snapshot for the full view.");
  }
  std::string report = out.take();
  // The report is used only up to 70 percent of the full page's size: against 1000 bytes, 700 is
  // returned as a report, while 701 gives the full page.
  if (report.size() * 10 > full.size() * 7) return full;
  return report;
}

}  // namespace ui_snapshot
