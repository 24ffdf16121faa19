/*
 * Parses the JSON text messages of two speech services and turns them into partial and final
 * transcript updates. A live message carries its whole text, so that adapter keeps no state.
 * Soniox sends tokens, whose final text gathers in final_text_ across calls until an endpoint
 * marker or a finished response releases it. An unreadable live message is skipped, whereas an
 * unreadable Soniox one ends the transcription with an error.
 */
#include "transcription/protocol.h"

#include <fmt/core.h>

#include <optional>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "transcription/wire.h"

namespace transcription {

namespace {

using core::Json;

// The live service's message, as far as the client cares; nothing when unreadable.
struct LiveMessage {
  enum class Type { Ready, Partial, Final, End, Other } type;
  std::string text;
};

// A partial or final without a string "text" is unreadable, while an unknown type reads as Other;
// neither makes the adapter fail.
std::optional<LiveMessage> read_live_message(std::string_view text) {
  auto parsed = core::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto type = parsed->find("type");
  if (type == parsed->end() || !type->is_string()) return std::nullopt;
  const auto& name = type->get_ref<const std::string&>();
  auto with_text = [&](LiveMessage::Type kind) -> std::optional<LiveMessage> {
    auto it = parsed->find("text");
    if (it == parsed->end() || !it->is_string()) return std::nullopt;
    return LiveMessage{kind, it->get<std::string>()};
  };
  if (name == "ready") return LiveMessage{LiveMessage::Type::Ready, {}};
  if (name == "partial") return with_text(LiveMessage::Type::Partial);
  if (name == "final") return with_text(LiveMessage::Type::Final);
  if (name == "end") return LiveMessage{LiveMessage::Type::End, {}};
  return LiveMessage{LiveMessage::Type::Other, {}};
}

struct SonioxWord {
  std::string text;
  bool is_final = false;
};

// Absent members keep these defaults: {} reads as no tokens, not finished, no error.
struct SonioxResponse {
  std::vector<SonioxWord> tokens;
  bool finished = false;
  std::optional<std::int64_t> error_code;
  std::optional<std::string> error_message;
};

std::expected<SonioxWord, std::string> read_word(const Json& value) {
  if (!value.is_object())
    return std::unexpected(core::invalid_type_error(value, "struct SonioxWord"));
  auto text = value.find("text");
  if (text == value.end()) return std::unexpected(core::missing_field_error("text"));
  if (!text->is_string()) return std::unexpected(core::invalid_type_error(*text, "a string"));
  auto is_final = value.find("is_final");
  if (is_final == value.end()) return std::unexpected(core::missing_field_error("is_final"));
  if (!is_final->is_boolean())
    return std::unexpected(core::invalid_type_error(*is_final, "a boolean"));
  return SonioxWord{text->get<std::string>(), is_final->get<bool>()};
}

// One bad token rejects the whole response. A null counts as absent for error_code and
// error_message, but is an error for tokens and finished.
std::expected<SonioxResponse, std::string> read_soniox_response(std::string_view text) {
  auto parsed = core::parse_json(text);
  if (!parsed) return std::unexpected(parsed.error().message());
  const Json& object = *parsed;
  if (!object.is_object())
    return std::unexpected(core::invalid_type_error(object, "struct SonioxResponse"));
  SonioxResponse response;
  if (auto it = object.find("tokens"); it != object.end()) {
    if (!it->is_array()) return std::unexpected(core::invalid_type_error(*it, "a sequence"));
    for (const auto& token : *it) {
      auto word = read_word(token);
      if (!word) return std::unexpected(word.error());
      response.tokens.push_back(std::move(*word));
    }
  }
  if (auto it = object.find("finished"); it != object.end()) {
    if (!it->is_boolean()) return std::unexpected(core::invalid_type_error(*it, "a boolean"));
    response.finished = it->get<bool>();
  }
  if (auto it = object.find("error_code"); it != object.end() && !it->is_null()) {
    auto code = core::json_integer<std::int64_t>(*it);
    if (!code) return std::unexpected(core::invalid_type_error(*it, "i64"));
    response.error_code = *code;
  }
  if (auto it = object.find("error_message"); it != object.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(core::invalid_type_error(*it, "a string"));
    response.error_message = it->get<std::string>();
  }
  return response;
}

// Such tokens signal an endpoint and are not speech, so their text is kept out of the transcript.
bool is_marker(std::string_view text) {
  return text == "<end>" || text == "<fin>";
}

}  // namespace

// Unreadable text gives false, so a caller waiting for readiness can simply go on to the next
// message.
bool is_live_ready(std::string_view text) {
  auto message = read_live_message(text);
  return message && message->type == LiveMessage::Type::Ready;
}

std::string LiveProtocol::end_message() const {
  return live_stop_message();
}

TextOutcome LiveProtocol::on_text(std::string_view text, const OnUpdate& on_update) {
  auto message = read_live_message(text);
  if (!message) return false;
  switch (message->type) {
    case LiveMessage::Type::Ready:
    case LiveMessage::Type::Other:
      return false;
    case LiveMessage::Type::Partial:
      // An empty partial is still reported, unlike an empty final below.
      on_update({TranscriptUpdate::Kind::Partial, std::string(core::trim(message->text))});
      return false;
    case LiveMessage::Type::Final: {
      auto trimmed = core::trim(message->text);
      if (!trimmed.empty()) on_update({TranscriptUpdate::Kind::Final, std::string(trimmed)});
      return false;
    }
    case LiveMessage::Type::End:
      return true;
  }
  return false;
}

// Example: final "Hel" with non-final "lo" reports the partial "Hello" and keeps "Hel". A next
// response of final "lo" and "<end>" reports the final "Hello", then an empty partial, as nothing
// is left over.
TextOutcome SonioxProtocol::on_text(std::string_view text, const OnUpdate& on_update) {
  auto response = read_soniox_response(text);
  if (!response) return std::unexpected("invalid Soniox message: " + response.error());
  if (response->error_code) {
    return std::unexpected(fmt::format("Soniox error {}: {}", *response->error_code,
                                       response->error_message.value_or("")));
  }
  std::string pending;
  bool endpoint = false;
  for (const auto& token : response->tokens) {
    // Tested before is_final, so a marker's text is dropped whichever way it is flagged.
    if (is_marker(token.text)) {
      endpoint = true;
    } else if (token.is_final) {
      final_text_ += token.text;
    } else {
      // Lives for this call only: the next response starts it anew, so a revised word replaces the
      // earlier guess instead of following it.
      pending += token.text;
    }
  }
  // A finished response releases the held text too; without that, words after the last marker
  // would be lost.
  if (endpoint || response->finished) {
    std::string segment(core::trim(final_text_));
    final_text_.clear();
    if (!segment.empty()) on_update({TranscriptUpdate::Kind::Final, std::move(segment)});
  }
  if (response->finished) return true;
  if (!response->tokens.empty()) {
    // Trimmed only after joining, so the spaces between tokens survive.
    on_update({TranscriptUpdate::Kind::Partial, std::string(core::trim(final_text_ + pending))});
  }
  return false;
}

}  // namespace transcription
