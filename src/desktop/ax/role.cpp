/*
 * Maps accessibility role names to the short words shown on snapshot lines. Two constant tables
 * are searched in order, subroles before roles, and the first match wins. A name found in neither
 * falls back to a word made from the role itself.
 */
#include "ax/role.h"

#include <array>
#include <utility>

#include "core/text.h"

namespace ax {
namespace {

using Word = std::pair<std::string_view, std::string_view>;

constexpr std::array<Word, 7> kSubroles = {{
    {"AXTabButton", "tab"},
    {"AXZoomButton", "zoom-button"},
    {"AXFullScreenButton", "zoom-button"},
    {"AXMinimizeButton", "minimize-button"},
    {"AXCloseButton", "close-button"},
    {"AXSearchField", "searchbox"},
    {"AXSecureTextField", "password"},
}};

// The snapshot code compares against one of these words: empty_dialogs looks for "dialog", so
// changing that word here means changing it there.
constexpr std::array<Word, 28> kRoles = {{
    {"AXButton", "button"},
    {"AXTextField", "textbox"},
    {"AXCheckBox", "checkbox"},
    {"AXTextArea", "textarea"},
    {"AXRadioButton", "radio"},
    {"AXComboBox", "combobox"},
    {"AXPopUpButton", "popup"},
    {"AXSlider", "slider"},
    {"AXMenuButton", "menubutton"},
    {"AXStepper", "stepper"},
    {"AXMenuItem", "menuitem"},
    {"AXIncrementor", "stepper"},
    {"AXLink", "link"},
    {"AXDisclosureTriangle", "disclosure"},
    {"AXStaticText", "text"},
    {"AXImage", "image"},
    {"AXHeading", "heading"},
    {"AXRow", "row"},
    {"AXList", "list"},
    {"AXTable", "table"},
    {"AXOutline", "outline"},
    {"AXGroup", "group"},
    {"AXToolbar", "toolbar"},
    {"AXTabGroup", "tablist"},
    {"AXWebArea", "webarea"},
    {"AXWindow", "window"},
    {"AXDialog", "dialog"},
    {"AXSheet", "sheet"},
}};

}  // namespace

std::string role_label(std::string_view role, std::string_view subrole) {
  // A text field with subrole AXSecureTextField stops here as "password"; searching the roles
  // first would give "textbox".
  for (const auto& [name, word] : kSubroles)
    if (name == subrole) return std::string(word);
  for (const auto& [name, word] : kRoles)
    if (name == role) return std::string(word);
  std::string_view rest = role;
  // AXSplitGroup, which is in neither table, ends up as "splitgroup".
  while (rest.starts_with("AX"))
    rest.remove_prefix(2);
  return core::to_lower(rest);
}

}  // namespace ax
