/*
 * Decides from a label's words whether activating a control has consequences. Text is lower-cased
 * and cut into words, and each word is tested as a prefix match against the lists; a label that
 * hits none of the four is a plain write.
 */
#include "ui_tools/labels.h"

#include <unicode/uchar.h>

#include "core/text.h"

namespace ui_tools {

const std::initializer_list<std::string_view> kMessagingWords = {
    "send", "email", "e-mail", "fax", "reply", "forward", "share", "message", "sms", "transmit"};
const std::initializer_list<std::string_view> kBillingWords = {
    "pay", "charge", "bill", "invoice", "checkout", "purchase", "subscribe"};
const std::initializer_list<std::string_view> kDestructiveWords = {
    "delete",  "remove", "discard", "erase",     "trash",
    "destroy", "wipe",   "void",    "terminate", "reset"};
const std::initializer_list<std::string_view> kCommitWords = {
    "submit",  "post",    "publish", "sign", "finalize", "finalise",
    "confirm", "approve", "order",   "book", "transfer"};

namespace {

bool is_word_char(char32_t c) {
  if (c < 0x80) {
    // The hyphen belongs to a word so that "e-mail" can match as one entry. It also makes
    // "re-send" a single word, which does not begin with "send".
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  }
  auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool begins_with_any(std::string_view word, std::span<const std::string_view> prefixes) {
  for (std::string_view prefix : prefixes)
    if (word.starts_with(prefix)) return true;
  return false;
}

}  // namespace

bool mentions(std::string_view text, std::span<const std::string_view> words) {
  std::string lower = core::to_lower(text);
  std::string_view view = lower;
  std::size_t word_start = 0;
  std::size_t pos = 0;
  while (pos < view.size()) {
    std::size_t start = pos;
    if (!is_word_char(core::next_scalar(view, pos))) {
      // start is where the separator begins and pos is just past it, so the word is the stretch
      // between word_start and start. Two separators in a row give an empty stretch, which is
      // skipped.
      if (start > word_start && begins_with_any(view.substr(word_start, start - word_start), words))
        return true;
      word_start = pos;
    }
  }
  // A word that runs to the end of the text has no separator after it, so it is tested here.
  return view.size() > word_start && begins_with_any(view.substr(word_start), words);
}

// An empty label counts as plain, so callers that need a name must check for one themselves.
bool plain_write_label(std::string_view label) {
  return !mentions(label, kMessagingWords) && !mentions(label, kBillingWords) &&
         !mentions(label, kDestructiveWords) && !mentions(label, kCommitWords);
}

}  // namespace ui_tools
