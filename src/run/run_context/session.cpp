/*
 * Wraps the workspace's summary in a tagged block, shortening long text.
 */
#include "run_context/session.h"

#include "core/text.h"

namespace run_context {

std::string session_context_block(std::string_view text) {
  std::string_view trimmed = core::trim(text);
  std::string body(core::take_scalars(trimmed, kSessionContextMaxChars));
  // The body is a prefix of the trimmed text, so fewer bytes means something was cut.
  if (body.size() < trimmed.size()) body += "…";
  return "<session_context>\nToday's date, open tasks, standing instructions and recent threads "
         "from Marrowlight. Follow the standing instructions.\n" +
         body + "\n</session_context>";
}

}  // namespace run_context
