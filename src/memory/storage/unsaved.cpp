/*
 * Keeps one process-wide map from conversation id to its newest failure text and note number,
 * guarded by one mutex. A failure replaces the entry, a good save erases it, and the two queries
 * read it, so an absent entry means that nothing is noted as unsaved.
 */
#include "storage/unsaved.h"

#include <map>
#include <mutex>

namespace storage {
namespace {

struct Reason {
  std::string why;
  std::uint64_t note = 0;
};

struct Unsaved {
  std::mutex mutex;
  std::map<std::string, Reason, std::less<>> reasons;
  std::uint64_t last_note = 0;
};

Unsaved& unsaved() {
  static Unsaved instance;
  return instance;
}

}  // namespace

std::uint64_t note_unsaved(std::string_view id, std::string_view why) {
  auto& state = unsaved();
  std::lock_guard lock(state.mutex);
  // Bounded as a safeguard; a conversation's entry goes again with its next good save.
  if (state.reasons.size() >= 1024 && !state.reasons.contains(id)) state.reasons.clear();
  // Clearing the map leaves the counter alone, so a number given out earlier never matches a newer
  // entry: after notes 7 and 8 on one id, unsaved_since is false for 7.
  const std::uint64_t note = ++state.last_note;
  state.reasons.insert_or_assign(std::string(id), Reason{std::string(why), note});
  return note;
}

bool unsaved_since(std::string_view id, std::uint64_t note) {
  auto& state = unsaved();
  std::lock_guard lock(state.mutex);
  auto it = state.reasons.find(id);
  return it != state.reasons.end() && it->second.note == note;
}

void note_saved(std::string_view id) {
  auto& state = unsaved();
  std::lock_guard lock(state.mutex);
  if (auto it = state.reasons.find(id); it != state.reasons.end()) state.reasons.erase(it);
}

std::optional<std::string> unsaved_reason(std::string_view id) {
  auto& state = unsaved();
  std::lock_guard lock(state.mutex);
  auto it = state.reasons.find(id);
  if (it == state.reasons.end()) return std::nullopt;
  return it->second.why;
}

}  // namespace storage
