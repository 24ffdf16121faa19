// The program's chords against the default key bindings of the stock desktops and common apps:
// the files Debian installs with them (GSettings schemas, Xfce's and openbox's configuration),
// and a table for the apps that build theirs in. A chord found there would take a key from that
// desktop or app while the program runs.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shortcuts.h"

namespace {

// A chord as GTK names it: the modifier mask (Super however written) and the key, lower case.
using Chord = std::pair<unsigned, unsigned>;

constexpr unsigned kModifiers = GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK |
                                GDK_HYPER_MASK | GDK_META_MASK;

Chord chord(unsigned mask, unsigned keyval) {
  if (mask & GDK_MOD4_MASK) mask = (mask & ~GDK_MOD4_MASK) | GDK_SUPER_MASK;
  return {mask & kModifiers, gdk_keyval_to_lower(keyval)};
}

// "<Primary><Shift>c", "<Super>Left"; nothing when the text is no chord.
std::optional<Chord> gtk_chord(const std::string& text) {
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(text.c_str(), &key, &mods);
  if (key == 0) return std::nullopt;
  return chord(mods, key);
}

// openbox's "W-S-Left": modifier letters, then the key's name.
std::optional<Chord> openbox_chord(const std::string& text) {
  unsigned mask = 0;
  std::string rest = text;
  for (auto dash = rest.find('-'); dash != std::string::npos && dash > 0; dash = rest.find('-')) {
    const std::string mod = rest.substr(0, dash);
    if (mod == "S")
      mask |= GDK_SHIFT_MASK;
    else if (mod == "C")
      mask |= GDK_CONTROL_MASK;
    else if (mod == "A")
      mask |= GDK_MOD1_MASK;
    else if (mod == "W")
      mask |= GDK_SUPER_MASK;
    else if (mod == "M")
      mask |= GDK_META_MASK;
    else if (mod == "H")
      mask |= GDK_HYPER_MASK;
    else
      break;
    rest = rest.substr(dash + 1);
  }
  const unsigned key = gdk_keyval_from_name(rest.c_str());
  if (key == 0 || key == GDK_KEY_VoidSymbol) return std::nullopt;
  return chord(mask, key);
}

// The texts of the elements and attributes that hold bindings in one XML file.
struct Found {
  std::vector<std::string> defaults;        // <default> of a GSettings key, GVariant text
  std::vector<std::string> property_names;  // Xfce's <property name="&lt;Super&gt;e">
  std::vector<std::string> keybinds;        // openbox's <keybind key="W-e">
  std::string element;
};

void on_start(GMarkupParseContext*, const gchar* element, const gchar** names, const gchar** values,
              gpointer data, GError**) {
  auto& found = *static_cast<Found*>(data);
  found.element = element;
  if (std::string_view(element) == "default") found.defaults.emplace_back();
  for (int i = 0; names[i] != nullptr; ++i) {
    const std::string_view name = names[i];
    if (std::string_view(element) == "property" && name == "name")
      found.property_names.emplace_back(values[i]);
    if (std::string_view(element) == "keybind" && name == "key") {
      std::istringstream chain(values[i]);  // "C-a b": each key of a chain
      for (std::string key; chain >> key;)
        found.keybinds.push_back(key);
    }
  }
}

void on_end(GMarkupParseContext*, const gchar*, gpointer data, GError**) {
  static_cast<Found*>(data)->element.clear();
}

void on_text(GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError**) {
  auto& found = *static_cast<Found*>(data);
  if (found.element == "default") found.defaults.back().append(text, length);
}

// GLib hands a CDATA section over whole, as text to keep: the schemas write most chords so.
void on_passthrough(GMarkupParseContext*, const gchar* text, gsize length, gpointer data,
                    GError**) {
  auto& found = *static_cast<Found*>(data);
  std::string_view section(text, length);
  constexpr std::string_view open = "<![CDATA[", close = "]]>";
  if (found.element != "default" || !section.starts_with(open) || !section.ends_with(close)) return;
  section.remove_prefix(open.size());
  section.remove_suffix(close.size());
  found.defaults.back().append(section);
}

std::optional<Found> read_xml(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  const std::string xml = text.str();
  Found found;
  GMarkupParser parser{on_start, on_end, on_text, on_passthrough, nullptr};
  GMarkupParseContext* context = g_markup_parse_context_new(&parser, {}, &found, nullptr);
  GError* error = nullptr;
  const bool parsed =
      g_markup_parse_context_parse(context, xml.data(), static_cast<gssize>(xml.size()), &error) &&
      g_markup_parse_context_end_parse(context, &error);
  g_markup_parse_context_free(context);
  if (error != nullptr) g_error_free(error);
  if (!parsed) return std::nullopt;
  return found;
}

// Every string of a GSettings default ('<Super>h' or ['<Super>Left', '<Alt>F5']) that is a chord.
void add_default(std::set<Chord>& chords, const std::string& text) {
  GVariant* value = g_variant_parse(nullptr, text.c_str(), nullptr, nullptr, nullptr);
  if (value == nullptr) return;
  auto add = [&](GVariant* string) {
    if (auto c = gtk_chord(g_variant_get_string(string, nullptr))) chords.insert(*c);
  };
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) add(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
    for (gsize i = 0; i < g_variant_n_children(value); ++i) {
      GVariant* child = g_variant_get_child_value(value, i);
      add(child);
      g_variant_unref(child);
    }
  }
  g_variant_unref(value);
}

struct Source {
  std::string name;
  std::filesystem::path path;  // installed by a package of scripts/install-deps
};

const std::string kSchemas = "/usr/share/glib-2.0/schemas/";

const std::vector<Source> kSources = {
    {"GNOME window manager", kSchemas + "org.gnome.desktop.wm.keybindings.gschema.xml"},
    {"GNOME mutter", kSchemas + "org.gnome.mutter.gschema.xml"},
    {"GNOME mutter (Wayland)", kSchemas + "org.gnome.mutter.wayland.gschema.xml"},
    {"GNOME Shell", kSchemas + "org.gnome.shell.gschema.xml"},
    {"GNOME media keys", kSchemas + "org.gnome.settings-daemon.plugins.media-keys.gschema.xml"},
    {"Cinnamon", kSchemas + "org.cinnamon.desktop.keybindings.gschema.xml"},
    {"Cinnamon window manager", kSchemas + "org.cinnamon.desktop.keybindings.wm.gschema.xml"},
    {"Cinnamon media keys", kSchemas + "org.cinnamon.desktop.keybindings.media-keys.gschema.xml"},
    {"Cinnamon muffin", kSchemas + "org.cinnamon.muffin.gschema.xml"},
    {"GNOME Terminal", kSchemas + "org.gnome.Terminal.gschema.xml"},
    {"Xfce", "/etc/xdg/xfce4/xfconf/xfce-perchannel-xml/xfce4-keyboard-shortcuts.xml"},
    {"openbox", "/etc/xdg/openbox/rc.xml"},
};

// Apps that build their default bindings in, with the ones that hold Ctrl+Shift, Alt or Super.
const std::vector<std::pair<std::string, std::vector<std::string>>> kBuiltIn = {
    {"KDE Plasma (KWin, KRunner, the lock screen, Klipper)",
     {"<Alt>space", "<Alt>F2", "<Alt>F3", "<Alt>F4", "<Alt>Tab", "<Alt><Shift>Tab",
      "<Ctrl><Alt>Escape", "<Super>l", "<Super>v"}},
    {"Konsole",
     {"<Ctrl><Shift>c", "<Ctrl><Shift>v", "<Ctrl><Shift>t", "<Ctrl><Shift>n", "<Ctrl><Shift>w",
      "<Ctrl><Shift>f", "<Ctrl><Shift>m"}},
    {"xfce4-terminal",
     {"<Ctrl><Shift>c", "<Ctrl><Shift>v", "<Ctrl><Shift>t", "<Ctrl><Shift>n", "<Ctrl><Shift>w",
      "<Ctrl><Shift>q", "<Ctrl><Shift>f"}},
    {"Chromium",
     {"<Ctrl><Shift>c", "<Ctrl><Shift>i", "<Ctrl><Shift>j", "<Ctrl><Shift>b", "<Ctrl><Shift>n",
      "<Ctrl><Shift>t", "<Ctrl><Shift>o", "<Ctrl><Shift>q", "<Ctrl><Shift>Delete"}},
    {"Firefox",
     {"<Ctrl><Shift>c", "<Ctrl><Shift>i", "<Ctrl><Shift>k", "<Ctrl><Shift>b", "<Ctrl><Shift>p",
      "<Ctrl><Shift>n", "<Ctrl><Shift>t", "<Ctrl><Shift>o", "<Ctrl><Shift>h",
      "<Ctrl><Shift>Delete"}},
};

class ShortcutCollisions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // GTK reads a chord's Super, Hyper and Meta against the display's modifier map.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    for (const auto& source : kSources) {
      const auto found = read_xml(source.path);
      ASSERT_TRUE(found) << source.path << " is missing or unreadable: run scripts/install-deps";
      auto& chords = bindings()[source.name];
      for (const auto& text : found->defaults)
        add_default(chords, text);
      for (const auto& name : found->property_names)
        if (auto c = gtk_chord(name)) chords.insert(*c);
      for (const auto& key : found->keybinds)
        if (auto c = openbox_chord(key)) chords.insert(*c);
    }
    for (const auto& [name, texts] : kBuiltIn)
      for (const auto& text : texts)
        if (auto c = gtk_chord(text)) bindings()[name].insert(*c);
  }

  static std::map<std::string, std::set<Chord>>& bindings() {
    static std::map<std::string, std::set<Chord>> all;
    return all;
  }

  // Who binds the chord, by name.
  static std::vector<std::string> holders(const Chord& wanted) {
    std::vector<std::string> names;
    for (const auto& [name, chords] : bindings())
      if (chords.contains(wanted)) names.push_back(name);
    return names;
  }

  static Chord program_chord(const platform::Hotkey& hotkey) {
    unsigned mask = 0;
    if (hotkey.modifiers & platform::kShift) mask |= GDK_SHIFT_MASK;
    if (hotkey.modifiers & platform::kCtrl) mask |= GDK_CONTROL_MASK;
    if (hotkey.modifiers & platform::kAlt) mask |= GDK_MOD1_MASK;
    if (hotkey.modifiers & platform::kCmd) mask |= GDK_SUPER_MASK;
    return chord(mask, gdk_keyval_from_name(hotkey.key == "Space" ? "space" : hotkey.key.c_str()));
  }
};

TEST_F(ShortcutCollisions, NoChordOfTheProgramIsADefaultBindingOfADesktopOrCommonApp) {
  for (const auto& hotkey : app::kShortcutHotkeys) {
    const std::string text = platform::hotkey_text(hotkey);
    EXPECT_EQ(holders(program_chord(hotkey)), std::vector<std::string>{}) << text;
  }
}

// The files are read as the desktops read them: the chords that made the program move its own
// are found where they are bound.
TEST_F(ShortcutCollisions, TheBindingsThatTookKeysAreFoundInTheirFiles) {
  struct Case {
    const char* chord;
    std::vector<std::string> holders;
  };
  const Case cases[] = {
      {"<Ctrl><Shift>c", {"Chromium", "Firefox", "GNOME Terminal", "Konsole", "xfce4-terminal"}},
      {"<Ctrl><Shift>b", {"Chromium", "Firefox"}},
      {"<Alt>space",
       {"Cinnamon window manager", "GNOME window manager",
        "KDE Plasma (KWin, KRunner, the lock screen, Klipper)", "Xfce", "openbox"}},
      {"<Super><Shift>space", {"GNOME window manager"}},
      {"<Super><Shift>Left", {"Cinnamon window manager", "GNOME window manager", "openbox"}},
      {"<Super>e", {"Cinnamon media keys", "Xfce", "openbox"}},
  };
  for (const auto& c : cases) {
    const auto wanted = gtk_chord(c.chord);
    ASSERT_TRUE(wanted) << c.chord;
    EXPECT_EQ(holders(*wanted), c.holders) << c.chord;
  }
}

}  // namespace
