// The risk record of one tool call and the classification the approval gate reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tool_policy {

// Ordered from least to most serious: combining records keeps the higher risk.
enum class Risk { read, write, communicate, destructive, shell };
// Where a call acts: the clinical workspace tools, the agent's browser, the user's desktop, or
// the network.
enum class Scope { marrowlight, browser, os, network };
// Kinds of sensitive data a call touches.
enum class Sensitivity { phi, billing, messaging };

std::string_view risk_name(Risk risk);
std::string_view scope_name(Scope scope);
std::string_view sensitivity_name(Sensitivity sensitivity);

struct ToolMeta {
  std::vector<Sensitivity> sensitive;  // no value twice
  bool reversible = true;
  bool must_ask = false;  // the user is asked whatever the permission mode
  Scope scope = Scope::os;
  Risk risk = Risk::read;

  static ToolMeta read(Scope scope, std::vector<Sensitivity> sensitive = {});
  static ToolMeta write(Scope scope, std::vector<Sensitivity> sensitive, bool reversible);
  static ToolMeta make(std::vector<Sensitivity> sensitive, bool reversible, bool must_ask,
                       Scope scope, Risk risk);

  // Folds one action's record into a call's: the higher risk, reversible only if both are, asked
  // if either asks, sensitivities added in order; the call's scope stays.
  void merge(const ToolMeta& action);

  bool operator==(const ToolMeta&) const = default;
};

// The record of a call the policy has no rule for: a write that cannot be undone, on the desktop.
ToolMeta unknown_tool_meta();

struct Classified {
  ToolMeta meta;
  std::string summary;  // one line; a reason to ask is written into it
  bool operator==(const Classified&) const = default;
};

}  // namespace tool_policy
