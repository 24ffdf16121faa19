/*
 * Builds and combines the records that describe how serious a tool call is, and gives their enum
 * values text names. read and write are shorthands that go through make with must_ask off; merge
 * then folds further records in, and can only make a call stricter.
 */
#include "tool_policy/tool_meta.h"

#include <algorithm>

namespace tool_policy {

std::string_view risk_name(Risk risk) {
  switch (risk) {
    case Risk::read:
      return "read";
    case Risk::write:
      return "write";
    case Risk::communicate:
      return "communicate";
    case Risk::destructive:
      return "destructive";
    case Risk::shell:
      return "shell";
  }
  // Reached only by a value outside the enumerators. With no default case, compilers can warn when
  // a new enumerator is not handled.
  return "write";
}

std::string_view scope_name(Scope scope) {
  switch (scope) {
    case Scope::marrowlight:
      return "marrowlight";
    case Scope::browser:
      return "browser";
    case Scope::os:
      return "os";
    case Scope::network:
      return "network";
  }
  return "os";
}

std::string_view sensitivity_name(Sensitivity sensitivity) {
  switch (sensitivity) {
    case Sensitivity::phi:
      return "phi";
    case Sensitivity::billing:
      return "billing";
    case Sensitivity::messaging:
      return "messaging";
  }
  return "phi";
}

ToolMeta ToolMeta::read(Scope scope, std::vector<Sensitivity> sensitive) {
  return make(std::move(sensitive), true, false, scope, Risk::read);
}

ToolMeta ToolMeta::write(Scope scope, std::vector<Sensitivity> sensitive, bool reversible) {
  return make(std::move(sensitive), reversible, false, scope, Risk::write);
}

ToolMeta ToolMeta::make(std::vector<Sensitivity> sensitive, bool reversible, bool must_ask,
                        Scope scope, Risk risk) {
  ToolMeta meta;
  meta.sensitive = std::move(sensitive);
  meta.reversible = reversible;
  meta.must_ask = must_ask;
  meta.scope = scope;
  meta.risk = risk;
  return meta;
}

void ToolMeta::merge(const ToolMeta& action) {
  // Compares by declaration order, so write merged with destructive gives destructive; reordering
  // Risk would change the result.
  risk = std::max(risk, action.risk);
  reversible = reversible && action.reversible;
  must_ask = must_ask || action.must_ask;
  // The search before adding keeps the list free of repeats.
  for (Sensitivity s : action.sensitive)
    if (std::find(sensitive.begin(), sensitive.end(), s) == sensitive.end()) sensitive.push_back(s);
}

ToolMeta unknown_tool_meta() {
  return ToolMeta::write(Scope::os, {}, false);
}

}  // namespace tool_policy
