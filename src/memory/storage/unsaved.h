// The conversations whose newest changes are not in the database because their last save failed
// (the disk was full, say), process-wide: a task's result can then say what was not saved instead
// of passing for complete.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace storage {

// Notes that the save of conversation `id` failed, with the error's text; gives this note's
// number, which a later note or a good save of the conversation supersedes.
std::uint64_t note_unsaved(std::string_view id, std::string_view why);
// Whether the note numbered `note` is still the newest word on conversation `id`: no save of it
// succeeded and no other failed since.
bool unsaved_since(std::string_view id, std::uint64_t note);
// Notes that conversation `id` was saved whole: it is no longer unsaved.
void note_saved(std::string_view id);
// Why the newest changes of conversation `id` are not saved, or none when they are.
std::optional<std::string> unsaved_reason(std::string_view id);

}  // namespace storage
