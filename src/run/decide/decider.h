// The cloud decider: asks a model, through the Marrowlight backend, to pick one of a few fixed
// answers. It serves the screen-readiness question while the screen settles and the smart-mode
// judge of the approvals gate. Every failure is simply no answer, bounded by a short time-out.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/session.h"
#include "core/clock.h"
#include "core/json.h"
#include "tool_policy/tool_meta.h"

namespace decide {

inline constexpr std::string_view kDecidePath = "/api/computer/decide";

struct Decision {
  std::string choice;  // as the backend returned it
  double confidence = 0;

  bool operator==(const Decision&) const = default;
};

// The request body: members in ascending key order, "context" and "screenshot" only when given.
std::string decide_body(std::string_view question, const std::vector<std::string>& options,
                        const std::optional<std::string>& context,
                        const std::optional<std::string>& screenshot);

// A reply body read as a Decision: "choice" (string) and "confidence" (number) required, other
// members ignored.
std::optional<Decision> parse_decision(std::string_view body);

// The judge's context for one tool call. The action is the call's whole command when it has one
// (the summary shows only its beginning, and the reviewer must judge everything that would
// run), otherwise its summary; either way cut to 1000 characters.
std::string judge_context(std::string_view tool_name, const tool_policy::Classified& call,
                          const std::optional<std::string>& command = std::nullopt);

// How long each question may take; tests shorten them.
struct DeciderLimits {
  std::chrono::steady_clock::duration readiness = std::chrono::seconds(3);
  std::chrono::steady_clock::duration judge = std::chrono::seconds(5);
};

class Decider {
 public:
  explicit Decider(std::shared_ptr<backend::Backend> backend,
                   const core::Clock& clock = core::real_clock(), DeciderLimits limits = {});

  // One question. The time-out covers the whole exchange, from connecting to the end of the
  // reply body. Without a signed-in account nothing is sent.
  boost::asio::awaitable<std::optional<Decision>> ask(
      std::string question, std::vector<std::string> options, std::optional<std::string> context,
      std::optional<std::string> screenshot, std::chrono::steady_clock::duration timeout) const;

  // True when the screen after the labelled action is still loading ("loading" with confidence
  // of at least 0.6); anything else, no answer included, means ready.
  boost::asio::awaitable<bool> readiness(std::string label, std::string screenshot_base64) const;

  // The approvals gate's judge: the decision as it came back; the gate applies its threshold.
  boost::asio::awaitable<std::optional<Decision>> judge(
      std::string tool_name, tool_policy::Classified call,
      std::optional<std::string> command = std::nullopt) const;

 private:
  std::shared_ptr<backend::Backend> backend_;
  const core::Clock& clock_;
  DeciderLimits limits_;
};

}  // namespace decide
