/*
 * Walks a parsed command line much as a shell would run it, without running anything, and ends
 * soon after the first reason to refuse. Words are expanded with what is known of variables and
 * operands; each program call then loses its wrappers, is judged, and has its effects on later
 * commands followed. Text that a shell would run in turn is parsed and walked one nesting level
 * deeper. State is copied where bash would use a subshell, while the reason, downloads and written
 * files are shared by one Screen. A taint flag follows downloaded or decoded text until something
 * would run it.
 */
#include "bash/walk.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bash/inline_code.h"
#include "bash/judge.h"
#include "bash/screening.h"
#include "bash/syntax.h"

namespace bash {

namespace {

using judge::Call;
using judge::Field;
using judge::kUnknown;
using syntax::Node;
using syntax::Part;
using syntax::Word;
using Reason = std::optional<std::string_view>;

// What a variable holds as far as it can be known.
struct Value {
  // Counts when `known` is set. For an array this is element 0, which is what a plain $a gives.
  std::string text;
  bool known = false;
  // Kept apart from `known`: a value whose text cannot be told may still come from a download, and
  // using it as a program is then refused.
  bool tainted = false;
  std::optional<std::vector<std::string>> items;  // an array's elements, when all are known
};

// A command's standard input or output: its text when it can be known, and whether it carries
// downloaded or decoded text.
struct Stream {
  bool tainted = false;
  // Unset means not known, which differs from known to be empty. A stream that collects output
  // must start as an empty string, or append_output() leaves it unknown for good.
  std::optional<std::string> text;
};

// What one shell process knows at a point of the walk. Copying it stands for starting a subshell:
// changes made to the copy go away with it, and later commands of the caller see the caller's own
// state.
struct State {
  std::map<std::string, Value, std::less<>> vars;
  // The working folder. Unset until a cd on the line settles it, because the line may start in any
  // folder.
  std::optional<std::string> folder;
  // Raised while a wrapper such as sudo is taken off a call; run() puts the earlier value back
  // when that call ends.
  bool admin = false;
  // Loops being followed. for_loop() walks a body once per item while this is below 2.
  int loops = 0;
  // $1, $2, ...: unknown until the line sets them (set --, a function call, sh -c's operands).
  std::optional<std::vector<Field>> positional;
  // Bodies are held by shared pointer, so the many copies of the state do not copy syntax trees.
  std::map<std::string, std::shared_ptr<const Node>, std::less<>> functions;
  int calls = 0;  // function calls being followed
  int maybe = 0;  // inside a part that may or may not run
};

// What `mktemp` prints: a new, empty folder or file below the temporary folder, which the same
// command line may remove.
constexpr std::string_view kFreshTemp = "/tmp/tmp.fresh";

// Command texts handed on to a shell inside a shell (sh -c, eval, a here-document to bash) past
// this depth are refused: nobody writes them, and they bound the screening's own recursion.
constexpr int kMaxNesting = 24;

// Fields one word may become through brace expansion.
constexpr std::size_t kMaxFields = 64;

bool has_unknown(std::string_view text) {
  return text.find(kUnknown) != std::string_view::npos;
}

// Finds a letter inside bundled short options: for 'c', "-lc" matches, while "--command" and a
// lone "-" do not.
bool single_dash_with(std::string_view word, char letter) {
  return word.size() > 1 && word[0] == '-' && word[1] != '-' &&
         word.find(letter) != std::string_view::npos;
}

std::string lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The name a download is saved under: the last part of the address's path.
std::string saved_name(std::string_view address) {
  // An address that is not known could be saved under any name; "*" makes downloaded() accept
  // every path.
  if (has_unknown(address)) return "*";
  // The query and fragment are cut first because they may hold slashes themselves:
  // "/a/run.sh?x=b/c" gives "run.sh", not "c".
  address = address.substr(0, std::min(address.find_first_of("?#"), address.size()));
  if (const auto scheme = address.find("://"); scheme != std::string_view::npos) {
    address.remove_prefix(scheme + 3);
    const auto slash = address.find('/');
    if (slash == std::string_view::npos) return "index.html";
    address.remove_prefix(slash);
  }
  const auto slash = address.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? address : address.substr(slash + 1);
  // A path that ends in a slash has no last part and gets the same default name as an address
  // without a path.
  return name.empty() ? "index.html" : std::string(name);
}

std::string base_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The characters that split unquoted expansions: $IFS when the line set it, else blank, tab and
// line feed.
std::string field_separators(const State& state) {
  const auto ifs = state.vars.find("ifs");
  if (ifs != state.vars.end() && ifs->second.known) return ifs->second.text;
  return " \t\n";
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

// A path as a key of the files the line writes: relative paths read against the working folder
// when it is known, "." and empty components dropped, ".." applied.
std::optional<std::string> file_key(std::string_view path, const State& state) {
  // Without a key the file is not tracked at all: an unknown path cannot be matched with a later
  // use of it.
  if (path.empty() || has_unknown(path)) return std::nullopt;
  std::string full(path);
  // A relative path is put below the working folder, or below "." when that is unknown, so
  // different spellings still meet: "a/../run.sh" and "./run.sh" both end as "run.sh".
  if (!full.starts_with('/') && !full.starts_with('~'))
    full = state.folder.value_or(".") + "/" + full;
  std::vector<std::string_view> kept;
  std::string_view rest = full;
  const std::string root(full.starts_with('/') ? "/" : "");
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    // A ".." with nothing before it to remove is kept as a component, so "../x" does not become
    // the same key as "x".
    if (component == ".." && !kept.empty() && kept.back() != "..") {
      kept.pop_back();
    } else if (!component.empty() && component != ".") {
      kept.push_back(component);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string key = root;
  for (std::size_t i = 0; i < kept.size(); ++i)
    key += (i ? "/" : "") + std::string(kept[i]);
  return key;
}

bool is_shell(std::string_view name) {
  constexpr std::array<std::string_view, 12> kShells = {
      "sh", "bash", "zsh", "dash", "ksh", "mksh", "ash", "fish", "rbash", "tcsh", "csh", "yash"};
  return std::find(kShells.begin(), kShells.end(), name) != kShells.end();
}

// Merges what may or may not have run: a variable it changed may hold either value, so its
// value is no longer known; of two possible folders the one a deletion would hurt most stays.
void merge_uncertain(const State& before, State& after) {
  for (auto& [name, value] : after.vars) {
    const auto old = before.vars.find(name);
    // A variable with the same text and elements as before keeps its value; the others lose
    // theirs. After "x=a; true && x=b" the value of x is unknown rather than "b".
    const bool same = old != before.vars.end() && old->second.known == value.known &&
                      old->second.text == value.text && old->second.items == value.items;
    if (same) continue;
    value.known = false;
    value.text.clear();
    value.items.reset();
    // The older value may be the one that is still there, so its taint stays with the name.
    if (old != before.vars.end()) value.tainted = value.tainted || old->second.tainted;
  }
  if (after.folder != before.folder) {
    // The new folder is kept when emptying it would count as a wipe. Otherwise the earlier one
    // stays, also when the earlier one was unknown.
    const bool after_worse = after.folder && judge::wipes(*after.folder + "/*", std::nullopt);
    if (!after_worse) after.folder = before.folder;
  }
}

// A word in the making: its text and, per byte, where it came from: 'l' unquoted literal, 'q'
// quoted, 'e' unquoted expansion (split at the field separators), 'u' unknown, 'b' the boundary
// between two elements of "$@" or "${a[@]}".
struct Piece {
  std::string text;
  // Holds one kind for each byte of `text`, so the two must be cut and joined alike. add() keeps
  // their lengths equal.
  std::string kinds;
  bool tainted = false;
  // Remembers that some part was quoted: an empty quoted word is still an argument, while an
  // unquoted expansion to nothing disappears.
  bool quoted = false;

  void add(std::string_view more, char kind) {
    text.append(more);
    kinds.append(more.size(), kind);
  }
};

// Expands the first brace group that has a comma of its own, then calls itself on each alternative
// for the groups that remain. "a{b,c}d" gives "abd" and "acd"; "{}" and "{x}" stay as written
// because they hold no comma.
void brace_expand(const Piece& piece, std::vector<Piece>& out, int depth) {
  // Bounds both the recursion and the number of fields. A word past a bound is kept with its
  // braces instead of being dropped, so its text still reaches the judging.
  if (depth > 8 || out.size() >= kMaxFields || piece.text.size() > 4096) {
    out.push_back(piece);
    return;
  }
  const std::string& t = piece.text;
  for (std::size_t open = 0; open < t.size(); ++open) {
    // Braces count when they were typed without quotes. bash expands braces before variables, so a
    // brace that comes out of a value is plain text.
    if (t[open] != '{' || piece.kinds[open] != 'l') continue;
    int nested = 0;
    std::vector<std::size_t> commas;
    std::size_t close = std::string::npos;
    for (std::size_t k = open + 1; k < t.size(); ++k) {
      if (piece.kinds[k] != 'l') continue;
      if (t[k] == '{') {
        ++nested;
      } else if (t[k] == '}') {
        if (nested == 0) {
          close = k;
          break;
        }
        --nested;
      } else if (t[k] == ',' && nested == 0) {
        commas.push_back(k);
      }
    }
    if (close == std::string::npos) break;
    if (commas.empty()) continue;
    // The closing brace ends the last alternative just as a comma ends the others. In "a{b,c}d"
    // the cuts are at 3 and 5, and the text after 5 is added to each alternative.
    commas.push_back(close);
    std::size_t start = open + 1;
    for (std::size_t comma : commas) {
      Piece alternative{.tainted = piece.tainted, .quoted = piece.quoted};
      alternative.text = t.substr(0, open) + t.substr(start, comma - start) + t.substr(close + 1);
      alternative.kinds = piece.kinds.substr(0, open) + piece.kinds.substr(start, comma - start) +
                          piece.kinds.substr(close + 1);
      brace_expand(alternative, out, depth + 1);
      start = comma + 1;
    }
    return;
  }
  out.push_back(piece);
}

// Holds what one screening shares across its nested texts, so each command line needs a fresh
// object. line() is both the entry and the way back in for nested texts; walk() settles
// redirections, simple() expands words, and run() judges a program call and follows its effects.
class Screen {
 public:
  // Told the words of every program run the screening follows (tests compare them with bash).
  std::function<void(const std::vector<std::string>&)> on_run_;

  // Parses one text and walks it on the given state. The result is the reason found so far by the
  // whole screening, not just by this text.
  Reason line(std::string_view text, State& state, const Stream& in, Stream& out, int nesting) {
    if (nesting > kMaxNesting) {
      note(kDownloadAndRunReason);
      return found_;
    }
    const Node tree = syntax::parse(text);
    walk(tree, state, in, out, nesting);
    return found_;
  }

 private:
  Reason found_;
  // Base names that downloads on this line were saved under, or "*" when a name cannot be told.
  std::set<std::string, std::less<>> downloads_;
  // What the line writes into files (by file_key), for a later run of one as a script.
  std::map<std::string, Stream, std::less<>> files_;

  // The first reason wins. Once it is set, walk() returns at once for the nodes that remain, and
  // further calls here change nothing.
  void note(Reason reason) {
    if (!found_ && reason) found_ = reason;
  }

  bool downloaded(std::string_view path) const {
    if (downloads_.empty()) return false;
    // Matching goes by base name, so a saved "run.sh" also matches "/tmp/run.sh". An unknown path
    // counts as a match as soon as anything was downloaded.
    return downloads_.contains("*") || has_unknown(path) || downloads_.contains(base_name(path));
  }

  // ---- expansion ----

  static bool is_number(std::string_view text) {
    // Empty text has to be ruled out first because all_of accepts it; callers hand the text to
    // std::stoul, which throws when there are no digits.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  }

  // Looks a name up among the operands, then $#, then the variables set on the line, then the home
  // folder. A default Value means unknown, while known empty text means the name surely expands to
  // nothing.
  static Value variable(std::string_view name, const State& state) {
    if (is_number(name) && name != "0") {
      if (!state.positional) return {};
      // Cutting the number to six digits keeps the conversion in range however long the name is.
      const std::size_t n = std::stoul(std::string(name.substr(0, 6)));
      // With the operands a and b, $2 reads index 1 and gives "b"; $3 lies past the end and is
      // known to be empty.
      if (n > state.positional->size()) return Value{.known = true};
      const Field& f = (*state.positional)[n - 1];
      return Value{.text = f.text, .known = !has_unknown(f.text), .tainted = f.tainted};
    }
    if (name == "#" && state.positional)
      return Value{.text = std::to_string(state.positional->size()), .known = true};
    if (const auto it = state.vars.find(name); it != state.vars.end()) return it->second;
    // A home folder set on the line was already found above. The default is "~", the form that the
    // folder checks recognise.
    if (name == "home") return Value{.text = "~", .known = true};
    return {};
  }

  // The elements "$@", "$*", "${a[@]}" and "${a[*]}" stand for, when they are known.
  static std::optional<std::vector<Field>> elements(const Part& part, const State& state) {
    // Gives nothing while the operands are unknown; the caller then treats the part as an ordinary
    // parameter with an unknown value.
    if ((part.text == "@" || part.text == "*") && part.op.empty()) return state.positional;
    if (part.op != "[]" || (part.subscript != "@" && part.subscript != "*")) return std::nullopt;
    const auto it = state.vars.find(part.text);
    if (it == state.vars.end() || !it->second.items) return std::nullopt;
    std::vector<Field> out;
    for (const std::string& item : *it->second.items)
      out.push_back(Field{item, it->second.tainted});
    return out;
  }

  // Works out what ${name...} expands to. An operator that is not followed here gives an unknown
  // value, which still carries the taint of the name and of the operator's word.
  Value parameter(const Part& part, State& state, int nesting) {
    Piece arg;
    // The operator's word is expanded even when its text ends up unused, because substitutions
    // inside it are walked here and can give a reason to refuse.
    expand_parts(part.arg, state, arg, nesting);
    Value value = variable(part.text, state);
    std::string op = part.op;
    // With x=y, ${!x} reads y. When the first name is not known the operator stays set, and the
    // last return makes the result unknown.
    if (op == "!" && value.known) {
      // ${!name}: the variable whose name the first one holds.
      value = variable(value.text, state);
      op.clear();
    } else if (op == "[]") {
      // One element of an array: ${a[0]}, ${a[2]}.
      if (value.items && is_number(part.subscript)) {
        const std::size_t n = std::stoul(part.subscript.substr(0, 6));
        // An index past the end is known to be empty: with a=(x y), ${a[1]} is "y" and ${a[5]} is
        // "".
        return n < value.items->size()
                   ? Value{.text = (*value.items)[n], .known = true, .tainted = value.tainted}
                   : Value{.known = true, .tainted = value.tainted};
      }
      return Value{.tainted = value.tainted};
    }
    if (op.empty() || op == ":?" || op == "?") return value;
    if (op == ":-" || op == "-" || op == ":=" || op == "=") {
      // A known value with text in it rules the default out. Otherwise the result stays unknown,
      // without taking on the default's text, and is tainted if either side is.
      if (value.known && !value.text.empty()) return value;
      return Value{.tainted = value.tainted || arg.tainted};
    }
    if (op == ":+" || op == "+") {
      // The word takes the place of a name known to hold text. In the other cases the result is
      // unknown and keeps the word's taint.
      if (value.known && !value.text.empty())
        return Value{.text = arg.text, .known = !has_unknown(arg.text), .tainted = arg.tainted};
      return Value{.tainted = arg.tainted};
    }
    return Value{.tainted = value.tainted || arg.tainted};
  }

  // Walks the list in a copy of the state, as bash runs it in a subshell, and collects what it
  // prints. The output starts as known empty text so that printed pieces can be added to it.
  Stream substitution(const Node& body, const State& state, int nesting) {
    State inner = state;
    Stream out{.text = std::string()};
    walk(body, inner, Stream{}, out, nesting);
    return out;
  }

  void expand_parts(const std::vector<Part>& parts, State& state, Piece& piece, int nesting) {
    for (const Part& part : parts) {
      // Text expanded inside double quotes counts as quoted and is not split; outside them it is
      // marked for splitting at the field separators.
      const char expansion = part.in_double_quotes ? 'q' : 'e';
      if (part.kind == Part::Kind::parameter) {
        // Comes before the quoted flag is set below. A quoted "$@" without any elements must leave
        // no field, whereas "" leaves one empty field.
        if (auto list = elements(part, state)) {
          add_elements(*list, part, state, piece);
          continue;
        }
      }
      if (part.in_double_quotes) piece.quoted = true;
      switch (part.kind) {
        case Part::Kind::literal:
          piece.add(part.text, 'l');
          break;
        case Part::Kind::quoted:
          piece.quoted = true;
          piece.add(part.text, 'q');
          break;
        case Part::Kind::parameter: {
          const Value value = parameter(part, state, nesting);
          piece.tainted = piece.tainted || value.tainted;
          if (value.known) {
            piece.add(value.text, expansion);
          } else {
            piece.add(std::string(1, kUnknown), 'u');
          }
          break;
        }
        case Part::Kind::command: {
          Stream out = substitution(*part.body, state, nesting);
          piece.tainted = piece.tainted || out.tainted;
          // bash drops the trailing line feeds of a substitution, so "a\n\n" becomes "a". Output
          // that holds an unknown piece anywhere is replaced as a whole by a single unknown mark.
          if (out.text && !has_unknown(*out.text)) {
            std::string text = *out.text;
            while (!text.empty() && text.back() == '\n')
              text.pop_back();
            piece.add(text, expansion);
          } else {
            piece.add(std::string(1, kUnknown), 'u');
          }
          break;
        }
        case Part::Kind::process_in:
        case Part::Kind::process_out: {
          // What a command writes into ">(...)" is unknown here: take the worst.
          const bool writes_in = part.kind == Part::Kind::process_out;
          State inner = state;
          Stream out;
          walk(*part.body, inner, Stream{.tainted = writes_in}, out, nesting);
          // In <(...) the taint of the output passes to the word, so a shell given that word as
          // its script is refused. In >(...) the word just names a place to write to.
          if (!writes_in) piece.tainted = piece.tainted || out.tainted;
          piece.add("/dev/fd/63", 'q');
          break;
        }
        case Part::Kind::arithmetic: {
          // The number itself is not computed. The parts inside are expanded into a piece that is
          // thrown away, so that substitutions among them are still walked.
          Piece inner;
          expand_parts(part.arg, state, inner, nesting);
          piece.add(std::string(1, kUnknown), 'u');
          break;
        }
      }
    }
  }

  // "$@" and the like: every element its own word; "$*" in quotes: one word, the elements
  // joined by the first field separator.
  static void add_elements(const std::vector<Field>& list, const Part& part, const State& state,
                           Piece& piece) {
    const bool joined = part.in_double_quotes && (part.text == "*" || part.subscript == "*");
    const std::string separators = field_separators(state);
    for (std::size_t k = 0; k < list.size(); ++k) {
      if (k > 0) {
        if (joined) {
          // Marked as quoted so that split_fields() does not cut at the separator that has just
          // joined the elements. With no separators set, the elements a and b join to "ab".
          if (!separators.empty()) piece.add(separators.substr(0, 1), 'q');
        } else {
          // split_fields() goes by the kind 'b' and not by the byte, which ends no field when it
          // occurs in ordinary text.
          piece.add("\x02", 'b');
        }
      }
      piece.tainted = piece.tainted || list[k].tainted;
      if (part.in_double_quotes) piece.quoted = true;
      if (has_unknown(list[k].text)) {
        piece.add(std::string(1, kUnknown), 'u');
      } else {
        piece.add(list[k].text, part.in_double_quotes ? 'q' : 'e');
      }
    }
  }

  // Splits a word at the field separators that came from unquoted expansions, as bash does: a
  // run of blank separators is one boundary and is dropped at the ends; every other separator
  // (with the blanks around it) ends one field, so two in a row leave an empty field between.
  static void split_fields(const Piece& p, std::string_view separators,
                           std::vector<Field>& fields) {
    auto separator = [&](std::size_t k) {
      return p.kinds[k] == 'e' && separators.find(p.text[k]) != std::string_view::npos;
    };
    auto blank_separator = [&](std::size_t k) { return separator(k) && is_blank(p.text[k]); };
    // `fields` may already hold fields of earlier pieces of the same word, so this count tells
    // whether the present piece has added one.
    const std::size_t before = fields.size();
    std::string current;
    bool any = false;
    bool fresh = true;  // at the start of the word or of an element
    std::size_t k = 0;
    while (k < p.text.size()) {
      if (p.kinds[k] == 'b') {
        if (any) fields.push_back(Field{current, p.tainted});
        current.clear();
        any = false;
        fresh = true;
        ++k;
        continue;
      }
      if (!separator(k)) {
        current += p.text[k++];
        any = true;
        fresh = false;
        continue;
      }
      // Blanks at the start of the word or of an element open no field: an expansion to " a" gives
      // just "a".
      if (fresh && !any && blank_separator(k)) {
        ++k;
        continue;
      }
      fresh = false;
      // With ':' as the separator, "a::b" gets here at index 1 and pushes "a", then at index 2 and
      // pushes an empty field; the end of the word adds "b". With blanks, "a  b" gets here once,
      // because the loop below takes the whole run.
      fields.push_back(Field{current, p.tainted});
      current.clear();
      any = false;
      while (k < p.text.size() && blank_separator(k))
        ++k;
      // One other separator after the blanks belongs to the same boundary. With blank and ':' as
      // separators, "a : b" gives "a" and "b" without an empty field between them.
      if (k < p.text.size() && separator(k)) {
        ++k;
        while (k < p.text.size() && blank_separator(k))
          ++k;
      }
      // A separator at the very end ends the last field and starts none.
      if (k == p.text.size()) return;
    }
    // A piece with a quoted part that has produced no field gives one empty field, as "" does. An
    // unquoted expansion to nothing leaves no field at all.
    if (any || (p.quoted && fields.size() == before)) fields.push_back(Field{current, p.tainted});
  }

  // The fields of a word: brace expansion, then splitting of unquoted expansions.
  std::vector<Field> expand(const Word& word, State& state, int nesting) {
    Piece piece;
    expand_parts(word.parts, state, piece, nesting);
    // Lowering changes bytes in place, so `kinds` still lines up with the text for the two steps
    // that follow.
    piece.text = lowered(std::move(piece.text));
    std::vector<Piece> pieces;
    brace_expand(piece, pieces, 0);
    std::vector<Field> fields;
    const std::string separators = field_separators(state);
    for (const Piece& p : pieces)
      split_fields(p, separators, fields);
    return fields;
  }

  // A word as one field, without splitting (assignment values, redirection targets).
  Field expand_joined(const Word& word, State& state, int nesting) {
    Piece piece;
    expand_parts(word.parts, state, piece, nesting);
    return Field{lowered(std::move(piece.text)), piece.tainted};
  }

  // ---- walking ----

  // Where a command's standard output goes when a redirection sends it into a file.
  struct Written {
    std::string path;
    bool append = false;
  };

  // Takes the redirections from left to right. Returns the input that the command will read, and
  // sets `written` to the file that receives its standard output; a later redirection takes the
  // place of an earlier one.
  Stream redirected(const Node& node, State& state, const Stream& in, int nesting,
                    std::optional<Written>& written) {
    Stream input = in;
    for (const syntax::Redirect& r : node.redirects) {
      const std::string& op = r.op;
      if (op == "<<" || op == "<<-") {
        Piece body;
        expand_parts(r.body.parts, state, body, nesting);
        // Expansions in the here-document are already filled in, so a shell fed by it is screened
        // on the text it would really read.
        input = Stream{.tainted = body.tainted, .text = lowered(body.text)};
        continue;
      }
      const Field target = expand_joined(r.target, state, nesting);
      if (op == "<<<") {
        // bash ends a here-string with a line feed.
        input = Stream{.tainted = target.tainted, .text = target.text + "\n"};
      } else if (op == "<") {
        // The text of a file is unknown unless this line wrote the file. Its taint is passed on in
        // either case when a download saved it.
        input = Stream{.tainted = target.tainted || downloaded(target.text)};
        if (r.fd.empty() || r.fd == "0") {
          if (const Stream* file = written_file(target.text, state)) {
            input.text = file->text;
            input.tainted = input.tainted || file->tainted;
          }
        }
      } else if (op == "<&") {
        continue;
      } else {
        // ">&1" and ">&-" name a descriptor and not a file. Other targets are judged as places
        // that get written to.
        const bool descriptor =
            op == ">&" &&
            (target.text == "-" || std::all_of(target.text.begin(), target.text.end(),
                                               [](char c) { return c >= '0' && c <= '9'; }));
        if (!descriptor) note(judge::write_target_reason(target.text));
        // A "2>" has been judged above as a write, but its text is not recorded: files_ follows
        // the standard output.
        const bool standard_output = r.fd.empty() || r.fd == "1";
        if (!descriptor && standard_output && op != "<>")
          written = Written{target.text, op == ">>" || op == "&>>"};
      }
    }
    return input;
  }

  // Text stays known while both sides are known. Once a piece is unknown the whole is, and later
  // pieces cannot bring it back.
  static void append_output(Stream& out, const Stream& more) {
    out.tainted = out.tainted || more.tainted;
    if (out.text && more.text) {
      *out.text += *more.text;
    } else {
      out.text.reset();
    }
  }

  // The text of a file this line wrote, when it wrote one at that path.
  const Stream* written_file(std::string_view path, const State& state) const {
    const auto key = file_key(path, state);
    if (!key) return nullptr;
    const auto it = files_.find(*key);
    // The pointer reaches into the map, whose entries do not move when others are added. The
    // stream behind it does change if the line writes the same file again.
    return it == files_.end() ? nullptr : &it->second;
  }

  // A write that may not happen (in a branch, after && or ||) keeps what the file held beside
  // the new text: a script run later is judged by everything it may hold.
  void write_file(std::string_view path, const Stream& text, bool append, const State& state) {
    const auto key = file_key(path, state);
    if (!key) return;
    const auto it = files_.find(*key);
    // A first write, or an overwrite that surely happens, sets the entry. In "echo a > f; true &&
    // echo b > f" the second write may not happen, so f is held as "a\n", a line feed and "b\n",
    // and a later run of f is judged on both texts.
    if (it == files_.end() || (!append && state.maybe == 0)) {
      files_[*key] = text;
      return;
    }
    Stream& held = it->second;
    held.tainted = held.tainted || text.tainted;
    if (held.text && text.text) {
      *held.text += (append ? "" : "\n") + *text.text;
    } else {
      held.text.reset();
    }
  }

  // Each node of the tree passes through here, which makes the check for a reason already found
  // enough to end the walk. Redirections come first because they set the input and output of the
  // whole node, compound commands included.
  void walk(const Node& node, State& state, const Stream& given, Stream& given_out, int nesting) {
    if (found_) return;
    std::optional<Written> written;
    const Stream in = redirected(node, state, given, nesting, written);
    Stream captured{.text = std::string()};
    // Output that goes into a file is collected here and does not reach the caller. It is filed
    // after the node has been walked, when it is complete.
    Stream& out = written ? captured : given_out;
    walk_node(node, state, in, out, nesting);
    if (written) write_file(written->path, captured, written->append, state);
  }

  void walk_node(const Node& node, State& state, const Stream& in, Stream& out, int nesting) {
    switch (node.kind) {
      case Node::Kind::simple:
        simple(node, state, in, out, nesting);
        break;
      case Node::Kind::list: {
        // The state as it was before the first child that may be skipped. The first command of an
        // && or || chain surely runs, so its effects are in both states when they are merged at
        // the chain's end.
        std::optional<State> before;
        for (std::size_t k = 0; k < node.children.size(); ++k) {
          const Node& child = node.children[k];
          const bool conditional =
              k > 0 && (node.connectors[k - 1] == "&&" || node.connectors[k - 1] == "||");
          if (conditional && !before) before = state;
          Stream child_out{.text = std::string()};
          if (conditional) ++state.maybe;
          if (child.background) {
            // A background command runs in a subshell, so the variables and the folder it sets do
            // not reach the rest of the list.
            State copy = state;
            walk(child, copy, in, child_out, nesting);
          } else {
            walk(child, state, in, child_out, nesting);
          }
          if (conditional) --state.maybe;
          append_output(out, child_out);
          const std::string& connector = node.connectors[k];
          // connectors[k] stands after child k, so the list needs one for each child. Anything but
          // && and || ends the chain.
          if (connector != "&&" && connector != "||" && before) {
            merge_uncertain(*before, state);
            before.reset();
          }
        }
        if (before) merge_uncertain(*before, state);
        break;
      }
      case Node::Kind::pipeline: {
        // Each member runs in a subshell: nothing it sets outlives it.
        Stream current = in;
        for (const Node& child : node.children) {
          State copy = state;
          Stream next{.text = std::string()};
          walk(child, copy, current, next, nesting);
          // What one member prints is what the next one reads, taint included. This is how a
          // download is still recognised at the shell that ends the pipe.
          current = next;
        }
        append_output(out, current);
        break;
      }
      case Node::Kind::subshell: {
        // One copy serves the whole list: its commands see each other's changes, and the caller
        // sees none of them.
        State copy = state;
        for (const Node& child : node.children)
          walk(child, copy, in, out, nesting);
        break;
      }
      case Node::Kind::group:
        for (const Node& child : node.children)
          walk(child, state, in, out, nesting);
        break;
      case Node::Kind::conditional: {
        // Expanded for the substitutions inside the words, which are walked on the way; the
        // resulting fields are not needed.
        for (const Word& word : node.words)
          (void)expand(word, state, nesting);
        // The two children are the condition and the body. "while true" and "until false" go round
        // without end, so the body decides whether processes pile up.
        if ((node.name == "while" || node.name == "until") && node.children.size() == 2 &&
            always(node.children[0], node.name == "while") && forks_without_end(node.children[1]))
          note(kForkBombReason);
        const State before = state;
        // While this is raised, write_file() adds to what a file is known to hold instead of
        // replacing it. The merge below then makes variables that were given another value
        // unknown.
        ++state.maybe;
        for (const Node& child : node.children)
          walk(child, state, in, out, nesting);
        --state.maybe;
        merge_uncertain(before, state);
        break;
      }
      case Node::Kind::for_loop:
        for_loop(node, state, in, out, nesting);
        break;
      case Node::Kind::function:
        function(node, state, nesting);
        break;
    }
  }

  // Whether a loop condition always gives `success` (true, :, false, [ 1 ]).
  static bool always(const Node& condition, bool success) {
    const Node* node = &condition;
    // A condition of a single command may be wrapped in a list or a group, so the loop goes down
    // to the simple command inside.
    while ((node->kind == Node::Kind::list || node->kind == Node::Kind::group) &&
           node->children.size() == 1)
      node = &node->children[0];
    if (node->kind != Node::Kind::simple || node->words.empty()) return false;
    std::vector<std::string> words;
    for (const Word& word : node->words) {
      std::string text;
      // An expansion could give anything when the line runs, so a condition that contains one is
      // not taken as constant.
      if (!syntax::literal_text(word, text)) return false;
      words.push_back(text);
    }
    if (words.size() == 1)
      return success ? words[0] == "true" || words[0] == ":" : words[0] == "false";
    // A test of one word is true when the word is not empty, as in "[ 1 ]". A word that starts
    // with a dash is left out because it may be an operator.
    const bool test = (words[0] == "[" && words.size() == 3 && words[2] == "]") ||
                      (words[0] == "test" && words.size() == 2);
    return success && test && !words[1].empty() && !words[1].starts_with('-');
  }

  // Whether a loop body leaves a process running in the background on every round and never
  // waits, pauses or leaves the loop: run without end, it fills the process table.
  static bool forks_without_end(const Node& body) {
    bool background = false;
    bool ends = false;
    loop_body(body, background, ends, 0);
    return background && !ends;
  }

  static void loop_body(const Node& node, bool& background, bool& ends, int depth) {
    // Defining a function runs nothing, so its body does not count here. The depth limit bounds
    // the recursion.
    if (depth > 64 || node.kind == Node::Kind::function) return;
    if (node.background) background = true;
    // "sleep 1 &" does not hold the loop up, so commands marked as background are left out when
    // looking for a pause or an exit.
    if (node.kind == Node::Kind::simple && !node.words.empty() && !node.background) {
      std::string first;
      if (syntax::literal_text(node.words[0], first)) {
        const std::string name = judge::program_name(first);
        constexpr std::array<std::string_view, 7> kEnds = {"wait", "sleep",  "read", "break",
                                                           "exit", "return", "sem"};
        if (std::find(kEnds.begin(), kEnds.end(), name) != kEnds.end()) ends = true;
      }
    }
    for (const Node& child : node.children)
      loop_body(child, background, ends, depth + 1);
  }

  // "for ((;;))" and "for ((i = 0; 1; i++))": no condition, or one that always holds.
  static bool endless_arithmetic(const Node& node) {
    // The "((...))" form is recognised by a loop that has no variable and exactly one word.
    if (!node.name.empty() || node.words.size() != 1) return false;
    std::string text;
    for (const Part& part : node.words[0].parts)
      for (const Part& inner : part.arg)
        if (inner.kind == Part::Kind::literal || inner.kind == Part::Kind::quoted)
          text += inner.text;
    const auto first = text.find(';');
    const auto second = text.find(';', first + 1);
    if (first == std::string::npos || second == std::string::npos) return false;
    // For "i = 0; 1; i++" the separators are at 5 and 8, so the cut is " 1", which is "1" once the
    // blanks are gone.
    std::string condition = text.substr(first + 1, second - first - 1);
    std::erase_if(condition, [](char c) { return is_blank(c); });
    return condition.empty() || condition == "1";
  }

  void for_loop(const Node& node, State& state, const Stream& in, Stream& out, int nesting) {
    if (endless_arithmetic(node) && !node.children.empty() && forks_without_end(node.children[0]))
      note(kForkBombReason);
    std::vector<Field> items;
    for (const Word& word : node.words) {
      auto fields = expand(word, state, nesting);
      items.insert(items.end(), fields.begin(), fields.end());
    }
    const bool tainted =
        std::any_of(items.begin(), items.end(), [](const Field& f) { return f.tainted; });
    const State before = state;
    if (node.children.empty()) return;
    const Node& body = node.children[0];
    // Items are walked one by one when there are at most 4, all known, and fewer than 2 loops
    // around them. Two nested loops then walk the inner body at most 4 * 4 = 16 times, and a third
    // level gets a single walk per round with its variable unknown.
    const bool each = !node.name.empty() && !items.empty() && items.size() <= 4 &&
                      state.loops < 2 &&
                      std::none_of(items.begin(), items.end(),
                                   [](const Field& f) { return has_unknown(f.text); });
    ++state.maybe;
    if (each) {
      for (const Field& item : items) {
        // Each round starts from the state before the loop with the variable set to its item, so
        // "for d in a /; do rm -rf $d; done" is judged once for "a" and once for "/".
        State copy = state;
        ++copy.loops;
        copy.vars[node.name] = Value{.text = item.text, .known = true, .tainted = item.tainted};
        walk(body, copy, in, out, nesting);
      }
      // Later commands see the variable as unknown, and as tainted if one of the items was.
      state.vars[node.name] = Value{.tainted = tainted};
    } else {
      // When the items cannot be taken one by one, a single walk with the variable unknown stands
      // for all the rounds.
      if (!node.name.empty()) state.vars[node.name] = Value{.tainted = tainted};
      ++state.loops;
      walk(body, state, in, out, nesting);
      --state.loops;
    }
    --state.maybe;
    merge_uncertain(before, state);
  }

  // Counts the simple commands whose first word is the function's own name. Members of a pipeline
  // and whatever runs inside a background command count as concurrent too, because they run beside
  // the rest.
  static void count_calls(const Node& node, std::string_view name, bool concurrent, int& calls,
                          int& concurrent_calls, int depth) {
    if (depth > 64) return;
    const bool here = concurrent || node.background;
    if (node.kind == Node::Kind::simple) {
      std::string first;
      if (!node.words.empty() && syntax::literal_text(node.words[0], first) && first == name) {
        ++calls;
        if (here) ++concurrent_calls;
      }
      return;
    }
    const bool piped = node.kind == Node::Kind::pipeline && node.children.size() > 1;
    for (const Node& child : node.children)
      count_calls(child, name, here || piped, calls, concurrent_calls, depth + 1);
  }

  void function(const Node& node, State& state, int nesting) {
    if (node.children.empty()) return;
    // A function that starts itself twice, at least once beside itself (in a pipeline or in the
    // background): every call starts more, and the machine runs out of processes.
    int calls = 0;
    int concurrent_calls = 0;
    count_calls(node.children[0], node.name, false, calls, concurrent_calls, 0);
    // "f() { f | f & }" has two calls, both concurrent, and is refused. "f() { g; f; }" has one
    // call and passes this test.
    if (!node.name.empty() && calls >= 2 && concurrent_calls >= 1) note(kForkBombReason);
    // The body is walked at its definition, in a copy of the state, so a reason in it counts even
    // when no call follows.
    State copy = state;
    Stream out;
    walk(node.children[0], copy, Stream{}, out, nesting);
    // A later call runs the body again with its own operands as "$@".
    if (!node.name.empty())
      state.functions[node.name] = std::make_shared<const Node>(node.children[0]);
  }

  void simple(const Node& node, State& state, const Stream& in, Stream& out, int nesting) {
    std::vector<std::pair<std::string, Value>> assigned;
    // Values are worked out even when a command follows, so that substitutions in them are
    // screened.
    for (const syntax::Assignment& a : node.assignments)
      assigned.emplace_back(lowered(a.name), assignment(a, state, nesting));
    std::vector<Field> words;
    for (const Word& word : node.words) {
      auto fields = expand(word, state, nesting);
      words.insert(words.end(), fields.begin(), fields.end());
    }
    if (words.empty()) {
      // Assignments alone change the shell's variables. In front of a command they belong to that
      // command's environment and are not kept: in "x=1 echo $x" the word is expanded with the
      // earlier x, as in bash.
      for (auto& [name, value] : assigned)
        state.vars[name] = std::move(value);
      return;
    }
    // Starts with unknown text and the taint of the input, the fallback for programs whose output
    // is not worked out: a download piped through a filter is still a download. run() replaces it
    // where it can tell more.
    Stream produced{.tainted = in.tainted};
    run(std::move(words), state, in, produced, nesting);
    append_output(out, produced);
  }

  // The value a variable holds after one assignment: name=value, name+=value, name=(a b c),
  // name+=(d), name[2]=value.
  Value assignment(const syntax::Assignment& a, State& state, int nesting) {
    const Value old = variable(lowered(a.name), state);
    if (a.is_array) {
      std::vector<Field> fields;
      for (const Word& word : a.array) {
        auto more = expand(word, state, nesting);
        fields.insert(fields.end(), more.begin(), more.end());
      }
      bool tainted = a.append && old.tainted;
      // Appending needs the old elements. When they are not known, the result is unknown even if
      // the new elements are.
      bool known = !a.append || old.items.has_value();
      std::vector<std::string> items =
          a.append && old.items ? *old.items : std::vector<std::string>{};
      for (const Field& f : fields) {
        tainted = tainted || f.tainted;
        known = known && !has_unknown(f.text);
        items.push_back(f.text);
      }
      if (!known) return Value{.tainted = tainted};
      Value value{.known = true, .tainted = tainted, .items = items};
      if (!items.empty()) value.text = items[0];
      return value;
    }
    const Field field = expand_joined(a.value, state, nesting);
    const bool tainted = field.tainted || (a.append && old.tainted);
    if (!a.subscript.empty()) {
      // One element set: the others stay when they were known.
      if (!old.items || !is_number(a.subscript) || has_unknown(field.text))
        return Value{.tainted = tainted};
      std::vector<std::string> items = *old.items;
      const std::size_t n = std::stoul(a.subscript.substr(0, 6));
      // With a=(x y), "a[3]=z" grows the list to 4 elements: x, y, an empty one and z.
      if (n >= items.size()) items.resize(n + 1);
      items[n] = a.append ? items[n] + field.text : field.text;
      return Value{.text = items[0], .known = true, .tainted = tainted, .items = items};
    }
    if (a.append) {
      // A name that the line has not set may hold something from the environment, so adding to it
      // gives an unknown value.
      if (!old.known || has_unknown(field.text)) return Value{.tainted = tainted};
      return Value{.text = old.text + field.text, .known = true, .tainted = tainted};
    }
    return Value{.text = field.text, .known = !has_unknown(field.text), .tainted = tainted};
  }

  // Screens a text that a shell runs as commands, in a copy of the state (a new process) or in
  // the state itself (eval, source).
  void nested_line(std::string_view text, State& state, const Stream& in, Stream& out,
                   int nesting) {
    // Each nested text goes one level deeper, and line() checks that level against kMaxNesting. A
    // written script that runs itself ends there instead of recursing on.
    line(text, state, in, out, nesting + 1);
  }

  // ---- one program run ----

  // The index of the first word after the options of a wrapper; `valued` lists the options
  // whose value is the next word.
  static std::size_t after_options(const std::vector<Field>& w, std::size_t k,
                                   std::initializer_list<std::string_view> valued) {
    while (k < w.size()) {
      const std::string& t = w[k].text;
      if (t == "--") return k + 1;
      if (t.size() < 2 || t[0] != '-') break;
      const bool takes_value = std::find(valued.begin(), valued.end(), t) != valued.end();
      // In "nice -n 5 rm x" the value of -n is stepped over as well, so k goes from 1 to 3, the
      // index of rm. A value joined to its option, as in "-n5", takes a single step.
      k += takes_value ? 2 : 1;
    }
    // An option at the end with its value missing would otherwise lead past the last word.
    return std::min(k, w.size());
  }

  static std::size_t after_assignments(const std::vector<Field>& w, std::size_t k) {
    // Stops at the first word that is not name=value: from index 0, "x=1 y=2 prog z=3" gives 2.
    // Names are tested in lower case because the words have been lowered by now.
    while (k < w.size()) {
      const std::string& t = w[k].text;
      const auto equals = t.find('=');
      if (equals == std::string::npos || equals == 0 ||
          !std::all_of(t.begin(), t.begin() + static_cast<long>(equals), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
          }))
        break;
      ++k;
    }
    return k;
  }

  static bool has_flag(const std::vector<Field>& w, std::size_t end,
                       std::initializer_list<std::string_view> flags) {
    // Looks just at words 1 up to `end`, the wrapper's own options, so that a flag of the program
    // behind it is not taken for one of them.
    for (std::size_t k = 1; k < end && k < w.size(); ++k)
      if (std::find(flags.begin(), flags.end(), w[k].text) != flags.end()) return true;
    return false;
  }

  // Takes a wrapper off the call: the words of the program it runs; false when it runs none.
  bool unwrap(std::vector<Field>& w, std::string_view name, State& state, const Stream& in,
              Stream& out, int nesting, bool& done) {
    // False leaves `w` alone, because `name` is no wrapper. True with `done` unset leaves the
    // inner program in `w` for another round in run(). True with `done` set means nothing remains
    // to judge: the text was screened here, or the call starts no program.
    std::size_t k = 0;
    if (name == "sudo" || name == "doas" || name == "pkexec") {
      k = after_options(w, 1,
                        {"-u", "-g", "-h", "-p", "-c", "-r", "-t", "-d", "-c", "--user", "--group",
                         "--prompt", "--chdir"});
      const bool shell = has_flag(w, k, {"-s", "-i", "--shell", "--login"});
      k = after_assignments(w, k);
      // Stays raised while further wrappers are taken off and the program behind them is judged;
      // run() restores it at the end of the call.
      state.admin = true;
      if (k >= w.size()) {
        if (!shell) {
          done = true;
          return true;
        }
        // "sudo -s" without a program starts a shell that reads its commands from the input, and
        // that is how shell() treats a bare "sh".
        w = {Field{"sh", false}};
        return true;
      }
    } else if (name == "su" || name == "runuser") {
      state.admin = true;
      for (std::size_t i = 1; i < w.size(); ++i) {
        const std::string& t = w[i].text;
        std::optional<Field> code;
        if ((t == "-c" || t == "--command") && i + 1 < w.size()) code = w[i + 1];
        if (t.starts_with("--command=")) code = Field{t.substr(10), w[i].tainted};
        if (code) {
          if (code->tainted) note(kDownloadAndRunReason);
          State copy = state;
          nested_line(code->text, copy, in, out, nesting);
          done = true;
          return true;
        }
        if (t == "--" && i + 1 < w.size() && name == "runuser") {
          w.erase(w.begin(), w.begin() + static_cast<long>(i + 1));
          return true;
        }
      }
      // Without a command to run, su starts a shell for the other user, and that shell reads the
      // input.
      w = {Field{"sh", false}};
      return true;
    } else if (name == "env") {
      k = 1;
      while (k < w.size()) {
        const std::string& t = w[k].text;
        if (t == "-u" || t == "--unset" || t == "-c" || t == "--chdir" || t == "-p") {
          k += 2;
        } else if (t == "-s" || t == "--split-string" || t.starts_with("--split-string=")) {
          // The string is split into words that replace it.
          const bool inline_value = t.starts_with("--split-string=");
          const std::string text =
              inline_value ? t.substr(15) : (k + 1 < w.size() ? w[k + 1].text : "");
          const bool tainted = inline_value ? w[k].tainted : (k + 1 < w.size() && w[k + 1].tainted);
          std::vector<Field> split;
          std::string current;
          // The blank added at the end closes the last word. The split words then replace
          // everything up to the string: for env -s "bash -x" f the call becomes bash -x f.
          for (char c : text + " ") {
            if (c == ' ' || c == '\t') {
              if (!current.empty()) split.push_back(Field{current, tainted});
              current.clear();
            } else {
              current += c;
            }
          }
          const std::size_t rest = k + (inline_value ? 1 : 2);
          split.insert(split.end(), w.begin() + static_cast<long>(std::min(rest, w.size())),
                       w.end());
          w = std::move(split);
          return true;
        } else if (t.starts_with('-') && t.size() > 1) {
          ++k;
        } else {
          const std::size_t next = after_assignments(w, k);
          // Neither an option nor an assignment, so this word is the program.
          if (next == k) break;
          k = next;
        }
      }
    } else if (name == "command" || name == "builtin") {
      k = after_options(w, 1, {});
      // With -v the command is looked up and described but not run.
      if (has_flag(w, k, {"-v", "-V"})) {
        done = true;
        return true;
      }
    } else if (name == "exec") {
      k = after_options(w, 1, {"-a"});
    } else if (name == "nohup" || name == "setsid" || name == "unbuffer" || name == "catchsegv") {
      k = after_options(w, 1, {});
    } else if (name == "time") {
      k = after_options(w, 1, {"-f", "-o", "--format", "--output"});
    } else if (name == "nice") {
      k = after_options(w, 1, {"-n", "--adjustment"});
    } else if (name == "ionice") {
      k = after_options(w, 1, {"-c", "-n", "-p", "-u", "--class", "--classdata"});
    } else if (name == "stdbuf") {
      k = after_options(w, 1, {"-i", "-o", "-e"});
    } else if (name == "timeout") {
      k = after_options(w, 1, {"-s", "-k", "--signal", "--kill-after"});
      ++k;  // the duration
    } else if (name == "chrt" || name == "taskset") {
      k = after_options(w, 1, {});
      ++k;  // the priority or the processor mask
    } else if (name == "strace" || name == "ltrace") {
      k = after_options(w, 1, {"-o", "-e", "-p", "-s", "-u", "-a", "-b", "-x", "-n"});
    } else if (name == "systemd-run") {
      k = after_options(w, 1, {"-p", "-u", "-e", "--property", "--unit", "-d", "--uid", "--gid"});
      // Without --user the system's own service manager starts the program, so it is judged as
      // having administrator rights.
      if (!has_flag(w, k, {"--user"})) state.admin = true;
    } else if (name == "flock") {
      k = after_options(w, 1, {"-w", "-e", "-E", "--timeout", "--conflict-exit-code"});
      for (std::size_t i = 1; i + 1 < w.size(); ++i) {
        if (w[i].text == "-c" || w[i].text == "--command") {
          State copy = state;
          nested_line(w[i + 1].text, copy, in, out, nesting);
          done = true;
          return true;
        }
      }
      ++k;  // the lock file
    } else if (name == "watch") {
      k = after_options(w, 1, {"-n", "--interval", "-q"});
      std::string text;
      // watch joins its words with blanks and gives the text to a shell, so the text is screened
      // as a command line and not as a program call.
      for (std::size_t i = k; i < w.size(); ++i)
        text += (i > k ? " " : "") + w[i].text;
      State copy = state;
      nested_line(text, copy, Stream{}, out, nesting);
      done = true;
      return true;
    } else if (name == "busybox") {
      k = 1;
    } else if (name == "xargs") {
      std::optional<std::string> replace;
      k = 1;
      while (k < w.size()) {
        const std::string& t = w[k].text;
        if (t == "--") {
          ++k;
          break;
        }
        if (t.size() < 2 || t[0] != '-') break;
        bool valued =
            t == "-n" || t == "-p" || t == "-d" || t == "-a" || t == "-e" || t == "-l" || t == "-s";
        if (t == "-i" && k + 1 < w.size()) {
          // "-I R" reads "-i" once lower-cased, as GNU's own "-i" (replacing "{}"): the next
          // word is the replacement when a later word holds it.
          const std::string& next = w[k + 1].text;
          const bool later =
              std::any_of(w.begin() + static_cast<long>(k + 2), w.end(), [&](const Field& f) {
                return !next.empty() && f.text.find(next) != std::string::npos;
              });
          // In "xargs -i x rm x" a later word holds x, so x is the replacement and is stepped
          // over. In "xargs -i rm {}" no later word holds rm, so "{}" is replaced and rm stays the
          // program.
          replace = later ? next : "{}";
          valued = later;
        } else if (t == "-i" || t == "--replace") {
          replace = "{}";
        } else if (t.starts_with("-i")) {
          replace = t.substr(2);
        } else if (t.starts_with("--replace=")) {
          replace = t.substr(10);
        }
        k += valued ? 2 : 1;
      }
      std::vector<Field> command(w.begin() + static_cast<long>(std::min(k, w.size())), w.end());
      // xargs runs echo when it is given no program.
      if (command.empty()) command.push_back(Field{"echo", false});
      // What arrives on the input is not known in advance. One unknown operand stands for all of
      // it and carries the input's taint.
      const Field arriving{std::string(1, kUnknown), in.tainted};
      if (replace) {
        for (Field& f : command) {
          // The search goes on behind the mark just put in. An empty replacement text would match
          // at every position, so the loop does not start for one.
          for (auto at = f.text.find(*replace); at != std::string::npos && !replace->empty();
               at = f.text.find(*replace, at + 1)) {
            f.text.replace(at, replace->size(), std::string(1, kUnknown));
            f.tainted = f.tainted || in.tainted;
          }
        }
      } else {
        command.push_back(arriving);
      }
      w = std::move(command);
      return true;
    } else {
      return false;
    }
    // The options used up the words, or a required one such as the duration is missing, so no
    // program is left to judge.
    if (k >= w.size()) {
      done = true;
      return true;
    }
    w.erase(w.begin(), w.begin() + static_cast<long>(k));
    return true;
  }

  // Decides where the shell takes its commands from: the text after -c, a script file, or the
  // input. `k` ends at the first word after the options, and bundles such as "-lc" are recognised
  // by their letter.
  void shell(const std::vector<Field>& w, State& state, const Stream& in, Stream& out,
             int nesting) {
    bool command_flag = false;
    bool from_input = false;
    std::size_t k = 1;
    for (; k < w.size(); ++k) {
      const std::string& t = w[k].text;
      if (t == "--" || t == "-") {
        ++k;
        break;
      }
      if (t == "-o" || t == "+o" || t == "-O" || t == "+O" || t == "--rcfile" ||
          t == "--init-file") {
        ++k;
        continue;
      }
      if (t.size() < 2 || (t[0] != '-' && t[0] != '+')) break;
      if (single_dash_with(t, 'c') || t == "--command") command_flag = true;
      if (single_dash_with(t, 's')) from_input = true;
    }
    if (command_flag) {
      if (k >= w.size()) return;
      if (w[k].tainted) note(kDownloadAndRunReason);
      // In "sh -c 'rm $1' x /" the text is word 2, so the operands start at word 4 and $1 is "/".
      // Word 3 becomes $0 and is left out.
      State copy = state;
      // sh -c 'text' name operands...: the operands become "$@".
      copy.positional =
          std::vector<Field>(w.begin() + static_cast<long>(std::min(k + 2, w.size())), w.end());
      nested_line(w[k].text, copy, Stream{}, out, nesting);
      return;
    }
    // With -s the shell reads its input even when words follow, so the next word is not taken as a
    // script then.
    if (!from_input && k < w.size()) {
      if (w[k].tainted || downloaded(w[k].text)) note(kDownloadAndRunReason);
      if (const Stream* script = written_file(w[k].text, state))
        run_script(*script, w[0].text, operands_after(w, k), state, out, nesting);
      return;
    }
    if (in.tainted) note(kDownloadAndRunReason);
    // Known input, such as a here-document or the output of echo, is screened as a command line of
    // its own.
    if (in.text) {
      State copy = state;
      nested_line(*in.text, copy, Stream{}, out, nesting);
    }
  }

  static std::vector<Field> operands_after(const std::vector<Field>& w, std::size_t k) {
    // Gives the words behind index `k`, or an empty list when `k` is the last one.
    return std::vector<Field>(w.begin() + static_cast<long>(std::min(k + 1, w.size())), w.end());
  }

  // The program a script names on its "#!" line ("#!/usr/bin/env python3" names python3), or
  // "sh" without one.
  static std::string script_runner(std::string_view text) {
    if (!text.starts_with("#!")) return "sh";
    // Without a line feed find() returns npos, and npos - 2 is still far longer than the text, so
    // substr() simply stops at the end.
    std::string_view line = text.substr(2, text.find('\n') - 2);
    std::vector<std::string> words;
    std::string current;
    for (char c : std::string(line) + " ") {
      if (is_blank(c)) {
        if (!current.empty()) words.push_back(current);
        current.clear();
      } else {
        current += c;
      }
    }
    std::size_t k = 0;
    if (k < words.size() && judge::program_name(words[k]) == "env") {
      ++k;
      while (k < words.size() && words[k].starts_with('-'))
        ++k;
    }
    return k < words.size() ? judge::program_name(words[k]) : "sh";
  }

  // A file the line wrote, run by `runner` (a shell, an interpreter, or "" for its "#!" line).
  void run_script(const Stream& script, std::string_view runner, std::vector<Field> operands,
                  const State& state, Stream& out, int nesting) {
    if (script.tainted) note(kDownloadAndRunReason);
    // When the text cannot be told there is nothing to read; the taint has already been checked.
    if (!script.text) return;
    std::string name = judge::program_name(runner);
    if (name.empty()) name = script_runner(*script.text);
    if (is_interpreter(name)) {
      // Code for an interpreter is not parsed as shell. The callback lets inline_code_reason()
      // hand texts back to be screened as shell lines, each in its own copy of the state.
      note(inline_code_reason(*script.text, [&](std::string_view text) -> Reason {
        State copy = state;
        Stream ignored;
        nested_line(text, copy, Stream{}, ignored, nesting);
        return found_;
      }));
      return;
    }
    State copy = state;
    // The operands become $1, $2 and so on inside the script, as they do in a function call.
    copy.positional = std::move(operands);
    nested_line(*script.text, copy, Stream{}, out, nesting);
  }

  void interpreter(const std::vector<Field>& w, State& state, const Stream& in, int nesting) {
    std::vector<std::string> texts;
    for (const Field& f : w)
      texts.push_back(f.text);
    auto screen_shell = [&](std::string_view text) -> Reason {
      State copy = state;
      Stream ignored;
      nested_line(text, copy, Stream{}, ignored, nesting);
      return found_;
    };
    // The program is looked for in three places in turn: in the words themselves, on the input,
    // and in a script file.
    if (const auto code = inline_code(texts)) {
      // inline_code() receives plain texts without taint, so the field with the same text is
      // looked up again to find it.
      for (const Field& f : w)
        if (f.text == *code && f.tainted) note(kDownloadAndRunReason);
      note(inline_code_reason(*code, screen_shell));
      return;
    }
    if (reads_program_from_input(texts)) {
      if (in.tainted) note(kDownloadAndRunReason);
      if (in.text) note(inline_code_reason(*in.text, screen_shell));
      return;
    }
    for (std::size_t k = 1; k < w.size(); ++k) {
      // The first word that is no option is taken as the script. The words after it are its
      // operands, so the search ends there.
      if (w[k].text.starts_with('-')) continue;
      if (w[k].tainted || downloaded(w[k].text)) note(kDownloadAndRunReason);
      if (const Stream* script = written_file(w[k].text, state)) {
        Stream ignored;
        run_script(*script, w[0].text, operands_after(w, k), state, ignored, nesting);
      }
      break;
    }
  }

  void download(std::string_view name, const std::vector<Field>& w, Stream& out) {
    std::vector<std::string> files;
    std::vector<std::string_view> addresses;
    bool to_output = false;
    for (std::size_t k = 1; k < w.size(); ++k) {
      const std::string& t = w[k].text;
      std::optional<std::string> file;
      // The words are lower case, so curl's -O, which keeps the remote name, arrives as -o as
      // well. The next word is then the address, and base_name() further down takes its last part.
      if (t == "--output" || t == "--output-document" || t == "-o") {
        if (k + 1 < w.size()) file = w[++k].text;
      } else if (t.starts_with("--output=") || t.starts_with("--output-document=")) {
        file = t.substr(t.find('=') + 1);
      } else if (t == "--remote-name" || t == "--remote-name-all") {
        file = "*remote";
      } else if (single_dash_with(t, 'o')) {
        const auto at = t.find('o');
        // In a bundle the name follows the letter directly or is the next word: "-qo-" gives "-",
        // and "-so f" gives "f".
        if (at + 1 < t.size()) {
          file = t.substr(at + 1);
        } else if (k + 1 < w.size()) {
          file = w[++k].text;
        }
      } else if (!t.starts_with('-')) {
        addresses.push_back(t);
      }
      if (!file) continue;
      if (*file == "-") {
        to_output = true;
      } else {
        files.push_back(*file);
      }
    }
    if (name == "curl" || name == "http" || name == "https") {
      // Without a file to save to, the download is printed, so whatever reads the output gets
      // tainted text.
      if (files.empty()) to_output = true;
    } else if (name == "wget") {
      // wget saves under the name in the address unless it is told another place.
      if (files.empty() && !to_output)
        for (std::string_view address : addresses)
          downloads_.insert(saved_name(address));
    } else {
      // The options of the remaining programs are not told apart, so the worst is assumed: a file
      // of any name may have been saved, and the output is downloaded text too.
      downloads_.insert("*");
      to_output = true;
    }
    for (const std::string& file : files) {
      if (file == "*remote") {
        for (std::string_view address : addresses)
          downloads_.insert(saved_name(address));
      } else {
        downloads_.insert(has_unknown(file) ? "*" : base_name(file));
      }
    }
    if (to_output) out.tainted = true;
  }

  // Picks out commands that print something other than the text seen on the line, because they
  // decode or reverse it. run() then marks the output as tainted, so feeding it to a shell is
  // refused.
  static bool decodes(std::string_view name, const std::vector<Field>& w) {
    auto any = [&](auto&& test) {
      return std::any_of(w.begin() + 1, w.end(), [&](const Field& f) { return test(f.text); });
    };
    if (name == "base64" || name == "base32" || name == "basenc" || name == "gbase64")
      return any([](std::string_view t) { return t == "--decode" || single_dash_with(t, 'd'); });
    if (name == "xxd")
      return any([](std::string_view t) { return t == "-revert" || single_dash_with(t, 'r'); });
    if (name == "rev" || name == "uudecode" || name == "uudeview") return true;
    if (name == "openssl") return any([](std::string_view t) { return t == "-d"; });
    if (name == "printf") {
      return any([](std::string_view t) {
        for (std::size_t at = t.find('\\'); at != std::string_view::npos && at + 1 < t.size();
             at = t.find('\\', at + 1)) {
          const char e = t[at + 1];
          // Escapes such as \x41 spell characters by number and hide the text; \n and \t do not
          // count.
          if (e == 'x' || e == 'u' || (e >= '0' && e <= '7')) return true;
        }
        return t.find("%b") != std::string_view::npos;
      });
    }
    if (name == "echo") {
      bool escapes = false;
      for (std::size_t k = 1; k < w.size() && single_dash_with(w[k].text, 'e'); ++k)
        escapes = true;
      return escapes &&
             any([](std::string_view t) { return t.find('\\') != std::string_view::npos; });
    }
    return false;
  }

  // What printf prints: its escapes, and %s, %b, %d, %i, %u and %% filled from the arguments
  // (the format used again while arguments are left). Nothing for formats read no further.
  static std::optional<std::string> printf_text(std::string_view format,
                                                const std::vector<std::string>& arguments) {
    auto escapes = [](std::string_view text, std::string& out) {
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
          out += text[i];
          continue;
        }
        switch (text[++i]) {
          case 'n':
            out += '\n';
            break;
          case 't':
            out += '\t';
            break;
          case '\\':
            out += '\\';
            break;
          case '"':
            out += '"';
            break;
          case '\'':
            out += '\'';
            break;
          default:
            return false;  // octal, hexadecimal and the rest: decoded text
        }
      }
      return true;
    };
    std::string out;
    std::size_t next = 0;
    // One round fills the format once: "%s\n" with the arguments a and b prints "a\n" in the first
    // round and "b\n" in the second.
    do {
      bool used = false;
      for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '\\') {
          std::size_t end = std::min(i + 2, format.size());
          if (!escapes(format.substr(i, end - i), out)) return std::nullopt;
          i = end - 1;
          continue;
        }
        if (format[i] != '%') {
          out += format[i];
          continue;
        }
        if (i + 1 == format.size()) return std::nullopt;
        const char conversion = format[++i];
        if (conversion == '%') {
          out += '%';
          continue;
        }
        // A width or a flag, as in "%5s", is not read; the printed text is then left unknown
        // instead of being guessed.
        if (std::string_view("sbdiu").find(conversion) == std::string_view::npos)
          return std::nullopt;
        // A conversion that has no argument left prints empty text here.
        const std::string argument = next < arguments.size() ? arguments[next] : "";
        if (next < arguments.size()) ++next;
        used = true;
        if (conversion == 'b') {
          if (!escapes(argument, out)) return std::nullopt;
        } else {
          out += argument;
        }
      }
      // A format that takes no argument would never use the rest up, so it is printed just once.
      if (!used) break;
    } while (next < arguments.size());
    return out;
  }

  // read, mapfile and printf -v given text known before the line runs: the variables they set
  // hold it, split as bash splits it. False when the text or the options are not known.
  static bool read_known(std::string_view name, const std::vector<Field>& w, State& state,
                         const Stream& in) {
    std::vector<std::string> names;
    std::optional<std::string> array;
    bool strip = false;
    std::optional<std::string> format;
    std::vector<std::string> arguments;
    for (std::size_t k = 1; k < w.size(); ++k) {
      const std::string& t = w[k].text;
      if (has_unknown(t)) return false;
      if (name == "printf") {
        if (t == "-v" && k + 1 < w.size() && names.empty()) {
          names.push_back(w[++k].text);
        } else if (t == "--" && !format) {
          continue;
        } else if (!format) {
          format = t;
        } else {
          arguments.push_back(t);
        }
        continue;
      }
      if (t.starts_with('-') && t.size() > 1 && names.empty()) {
        // Bundled letters ("-ra"); "a" takes the array's name from the next word.
        for (std::size_t i = 1; i < t.size(); ++i) {
          const char letter = t[i];
          if (letter == 'a' && i + 1 == t.size() && k + 1 < w.size()) {
            array = w[++k].text;
          } else if (letter == 't') {
            strip = true;
          } else if (letter != 'r' && letter != 's') {
            return false;  // a prompt, a delimiter, a count, a time-out, another descriptor
          }
        }
        continue;
      }
      names.push_back(t);
    }
    if (name == "printf") {
      // Without -v, printf prints and sets no variable. run() deals with that case after getting
      // false here.
      if (names.empty() || !format) return false;
      const auto text = printf_text(*format, arguments);
      if (!text) return false;
      bool tainted = false;
      for (const Field& f : w)
        tainted = tainted || f.tainted;
      state.vars[names[0]] = Value{.text = *text, .known = true, .tainted = tainted};
      return true;
    }
    if (!in.text || has_unknown(*in.text)) return false;
    if (name == "mapfile" || name == "readarray") {
      std::vector<std::string> lines;
      std::string_view rest = *in.text;
      while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // Each element keeps its line feed unless -t strips it; a last line that had none gets
        // none.
        lines.push_back(std::string(line) + (strip || end == std::string_view::npos ? "" : "\n"));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
      }
      const std::string target = names.empty() ? "mapfile" : names[0];
      Value value{.known = true, .tainted = in.tainted, .items = lines};
      if (!lines.empty()) value.text = lines[0];
      state.vars[target] = value;
      return true;
    }
    // read: the first line, split at the field separators; the last name takes the rest.
    const std::string line = in.text->substr(0, in.text->find('\n'));
    Piece piece{.tainted = in.tainted};
    // Marked like an unquoted expansion so that split_fields() cuts the line at the field
    // separators.
    piece.add(line, 'e');
    std::vector<Field> fields;
    split_fields(piece, field_separators(state), fields);
    if (array) {
      Value value{.known = true, .tainted = in.tainted, .items = std::vector<std::string>{}};
      for (const Field& f : fields)
        value.items->push_back(f.text);
      if (!fields.empty()) value.text = fields[0].text;
      state.vars[*array] = value;
      return true;
    }
    if (names.empty()) names.push_back("reply");
    for (std::size_t k = 0; k < names.size(); ++k) {
      std::string text;
      if (k + 1 < names.size()) {
        if (k < fields.size()) text = fields[k].text;
      } else {
        // For the line "a b c", "read x y" sets x to "a" and y to "b c". With more names than
        // fields, the names left over are known to be empty.
        for (std::size_t i = k; i < fields.size(); ++i)
          text += (i > k ? " " : "") + fields[i].text;
      }
      state.vars[names[k]] = Value{.text = text, .known = true, .tainted = in.tainted};
    }
    return true;
  }

  void builtin_effects(std::string_view name, const std::vector<Field>& w, State& state,
                       const Stream& in) {
    if (name == "cd" || name == "pushd") {
      std::size_t k = 1;
      while (k < w.size() && w[k].text.starts_with('-') && w[k].text != "-")
        ++k;
      if (k == w.size()) {
        if (name == "cd") state.folder = "~";
        return;
      }
      const std::string& target = w[k].text;
      // The previous folder is not recorded, and an unknown target may turn out to be the root.
      // "/" is then assumed, the worst folder for a later relative deletion.
      if (target == "-" || (has_unknown(target) && judge::wipes(target, std::nullopt))) {
        state.folder = "/";
      } else if (target.starts_with('/') || target.starts_with('~')) {
        state.folder = target;
      } else if (state.folder) {
        // Joined as written below a known folder. From an unknown folder a relative target leaves
        // the folder unknown.
        state.folder = *state.folder + "/" + target;
      }
      return;
    }
    if (name == "popd") {
      // The folder stack is not kept, so the worst folder is assumed here as well.
      state.folder = "/";
      return;
    }
    if (name == "set") {
      // set -- a b c, set a b c: the operands become "$@" (options alone leave it).
      std::size_t k = 1;
      while (k < w.size() && (w[k].text.starts_with('-') || w[k].text.starts_with('+'))) {
        if (w[k].text == "--" || w[k].text == "-") {
          ++k;
          // For "set -- a b" k is now 2, and operands_after(w, 1) gives a and b. "set --" alone
          // makes the list known and empty.
          state.positional = operands_after(w, k - 1);
          return;
        }
        k += (w[k].text == "-o" || w[k].text == "+o") ? 2 : 1;
      }
      if (k < w.size()) state.positional = operands_after(w, k - 1);
      return;
    }
    if (name == "shift") {
      if (!state.positional) return;
      const std::size_t n =
          w.size() > 1 && is_number(w[1].text) ? std::stoul(w[1].text.substr(0, 6)) : 1;
      // Shifting by more than there are leaves the operands as they were, as bash does.
      if (n <= state.positional->size())
        state.positional->erase(state.positional->begin(),
                                state.positional->begin() + static_cast<long>(n));
      return;
    }
    // Text that is known gives the variables real values. Failing that, the code below marks them
    // as unknown, so that an older value does not stay in use.
    if ((name == "read" || name == "mapfile" || name == "readarray" || name == "printf") &&
        read_known(name, w, state, in))
      return;
    if (name == "read" || name == "mapfile" || name == "readarray" || name == "getopts" ||
        name == "printf") {
      bool any = false;
      for (std::size_t k = 1; k < w.size(); ++k) {
        const std::string& t = w[k].text;
        if (name == "printf") {
          if (t == "-v" && k + 1 < w.size())
            state.vars[w[k + 1].text] = Value{.tainted = in.tainted};
          continue;
        }
        if (t.starts_with('-')) {
          // The word after such an option is its value and not a variable to set, except after -a,
          // where it names the array.
          if (t == "-p" || t == "-d" || t == "-n" || t == "-t" || t == "-u" || t == "-i" ||
              t == "-a" || t == "-c" || t == "-s" || t == "-o")
            ++k;
          if (t == "-a" && k < w.size()) state.vars[w[k].text] = Value{.tainted = in.tainted};
          continue;
        }
        state.vars[t] = Value{.tainted = in.tainted};
        any = true;
      }
      if (!any && name != "printf") {
        state.vars[name == "read" ? "reply" : "mapfile"] = Value{.tainted = in.tainted};
      }
      return;
    }
    if (name == "declare" || name == "typeset" || name == "local" || name == "export" ||
        name == "readonly") {
      for (std::size_t k = 1; k < w.size(); ++k) {
        const std::string& t = w[k].text;
        const auto equals = t.find('=');
        if (t.starts_with('-') || equals == std::string::npos || equals == 0) continue;
        std::string var = t.substr(0, equals);
        if (var.ends_with('+')) var.pop_back();
        const std::string value = t.substr(equals + 1);
        // "x=b" sets a known value, while "x+=b" adds to one that is not looked up here, so its
        // result is unknown.
        state.vars[var] = Value{.text = value,
                                .known = !has_unknown(value) && !t.contains("+="),
                                .tainted = w[k].tainted};
      }
      return;
    }
    if (name == "unset") {
      // Once erased, a name reads as unknown in variable(), or as "~" for the home folder.
      for (std::size_t k = 1; k < w.size(); ++k)
        state.vars.erase(w[k].text);
    }
  }

  // Judges one program call whose words are already expanded, then follows what it does to the
  // state, the output and the files. simple() calls it for each command with words, and
  // find_commands() for the commands that find would start.
  void run(std::vector<Field> w, State& state, const Stream& in, Stream& out, int nesting) {
    // Administrator rights last as long as this one program run.
    struct Restore {
      State& state;
      bool admin;
      ~Restore() { state.admin = admin; }
    } restore{state, state.admin};
    // Wrappers can be stacked, as in "sudo env nice rm x", and each round takes one off, up to 16.
    // A tainted first word means that downloaded text chooses the program, so it is refused at
    // each step.
    for (int peeled = 0; peeled < 16 && !w.empty(); ++peeled) {
      if (w[0].tainted) {
        note(kDownloadAndRunReason);
        return;
      }
      const std::string name = judge::program_name(w[0].text);
      bool done = false;
      if (name.empty() || !unwrap(w, name, state, in, out, nesting, done)) break;
      if (done) return;
    }
    if (w.empty()) return;
    // The last round may have put a new program in front, so the taint is checked once more.
    if (w[0].tainted) {
      note(kDownloadAndRunReason);
      return;
    }
    const std::string name = judge::program_name(w[0].text);
    // Reported once the wrappers are gone and before the judging, so a program that is refused is
    // reported too.
    if (on_run_) {
      std::vector<std::string> texts;
      for (const Field& f : w)
        texts.push_back(f.text);
      on_run_(texts);
    }
    Call call{.words = w, .admin = state.admin, .folder = state.folder};
    note(judge::judge(call));
    // A function of this line runs its body with the operands as "$@".
    if (const auto function = state.functions.find(w[0].text);
        function != state.functions.end() && state.calls < 3) {
      // Each followed call raises the count in its own copy, and at 3 no further one is followed.
      // This ends functions that call themselves.
      State copy = state;
      ++copy.calls;
      copy.positional = operands_after(w, 0);
      walk(*function->second, copy, in, out, nesting);
    }
    if (name.empty()) {
      // The program is known only when run: it may be a shell reading what arrives.
      if (in.tainted) note(kDownloadAndRunReason);
      // A "-c" after an unknown program may well be a shell's, so the word behind it is screened
      // as a command text.
      for (std::size_t k = 1; k + 1 < w.size(); ++k)
        if (w[k].text == "-c") shell({Field{"sh", false}, w[k], w[k + 1]}, state, in, out, nesting);
    } else if (is_shell(name)) {
      shell(w, state, in, out, nesting);
    } else if (name == "eval") {
      std::string text;
      bool tainted = false;
      for (std::size_t k = 1; k < w.size(); ++k) {
        text += (k > 1 ? " " : "") + w[k].text;
        tainted = tainted || w[k].tainted;
      }
      if (tainted) note(kDownloadAndRunReason);
      // eval works in the shell itself, so the state is handed on without a copy and later
      // commands see what the text sets.
      nested_line(text, state, in, out, nesting);
    } else if (name == "source" || name == ".") {
      if (w.size() > 1) {
        const Field& file = w[1];
        const bool input =
            file.text == "/dev/stdin" || file.text == "/dev/fd/0" || file.text == "/proc/self/fd/0";
        if (file.tainted || downloaded(file.text) || (input && in.tainted))
          note(kDownloadAndRunReason);
        // Sourced commands act on the shell's own state, unlike a script run as a program, which
        // gets a copy.
        if (input && in.text) nested_line(*in.text, state, Stream{}, out, nesting);
        if (const Stream* script = written_file(file.text, state)) {
          if (script->tainted) note(kDownloadAndRunReason);
          if (script->text) nested_line(*script->text, state, Stream{}, out, nesting);
        }
        // A file's commands are unknown: every variable it could set is.
        state.vars.clear();
      }
    } else if (is_interpreter(name)) {
      interpreter(w, state, in, nesting);
    } else if (name == "trap" && w.size() > 1) {
      // The text runs later, on a signal or at exit. It is screened right away, with the state as
      // it is at this point.
      State copy = state;
      Stream ignored;
      nested_line(w[1].text, copy, Stream{}, ignored, nesting);
    } else if (name == "find") {
      find_commands(w, state, nesting);
    } else if (name == "curl" || name == "wget" || name == "fetch" || name == "aria2c" ||
               name == "http" || name == "https" || name == "lwp-download") {
      download(name, w, out);
    } else if (decodes(name, w)) {
      // This test comes before the echo and printf cases, so text written with escapes counts as
      // tainted with unknown content instead of being read as it stands.
      out.tainted = true;
    } else if (name == "mktemp") {
      // In "d=$(mktemp -d); rm -rf $d" the line feed is stripped and d is known to be
      // /tmp/tmp.fresh. Left unknown, the operand would count as the worst path it could be.
      out.text = std::string(kFreshTemp) + "\n";
    } else if (name == "echo") {
      std::size_t k = 1;
      bool newline = true;
      while (k < w.size() && w[k].text.size() > 1 && w[k].text[0] == '-' &&
             w[k].text.find_first_not_of("neE", 1) == std::string::npos) {
        if (w[k].text.find('n') != std::string::npos) newline = false;
        ++k;
      }
      std::string text;
      bool tainted = false;
      for (std::size_t i = k; i < w.size(); ++i) {
        text += (i > k ? " " : "") + w[i].text;
        tainted = tainted || w[i].tainted;
      }
      // echo does not read its input, so the whole stream is replaced and the taint that came from
      // the input is dropped with it.
      out = Stream{.tainted = tainted, .text = text + (newline ? "\n" : "")};
    } else if (name == "printf") {
      if (read_known(name, w, state, in)) return;
      std::string text;
      bool tainted = false;
      std::vector<std::string> arguments;
      for (std::size_t i = 1; i < w.size(); ++i) {
        text += (i > 1 ? " " : "") + w[i].text;
        tainted = tainted || w[i].tainted;
        if (i > 1) arguments.push_back(w[i].text);
      }
      if (w.size() > 2 && w[1].text == "-v") {
        // Into a variable whose text is not known: it holds whatever the words carried.
        state.vars[w[2].text] = Value{.tainted = tainted};
        return;
      }
      // The printed text when the format can be read; else every word, the worst it could print.
      if (w.size() > 1 && !has_unknown(w[1].text))
        if (auto printed = printf_text(w[1].text, arguments)) text = *printed;
      out = Stream{.tainted = tainted, .text = text};
    } else if (name == "cat" || name == "tee") {
      bool files = false;
      bool tainted = in.tainted;
      std::optional<std::string> text = std::string();
      const bool append = has_flag(w, w.size(), {"-a", "--append"});
      for (std::size_t k = 1; k < w.size(); ++k) {
        if (w[k].text.starts_with('-') && w[k].text != "-") continue;
        // Each named file gets a copy of the input, so running one of them later is judged by what
        // was piped in.
        if (name == "tee") write_file(w[k].text, in, append, state);
        if (name == "cat" && w[k].text != "-") {
          files = true;
          tainted = tainted || w[k].tainted || downloaded(w[k].text);
          // A file this line wrote reads back as what was written.
          const Stream* file = written_file(w[k].text, state);
          if (file) tainted = tainted || file->tainted;
          // A single file whose text is not known makes the combined output unknown. Taint is
          // still gathered from all the files.
          if (file && file->text && text) {
            *text += *file->text;
          } else {
            text.reset();
          }
        }
      }
      // cat without files hands on its input as it is, with text and taint, and so does tee
      // whatever files it writes.
      out = files ? Stream{.tainted = tainted, .text = text} : in;
    } else {
      builtin_effects(name, w, state, in);
    }
    // Running a file that a download of the same command line saved, or that it wrote.
    if (w[0].text.find('/') != std::string::npos && downloaded(w[0].text))
      note(kDownloadAndRunReason);
    // A first word with a slash is a path. Without one bash searches its PATH and does not look
    // for a file in the working folder. The empty runner makes run_script() go by the "#!" line.
    if (w[0].text.find('/') != std::string::npos) {
      if (const Stream* script = written_file(w[0].text, state))
        run_script(*script, "", operands_after(w, 0), state, out, nesting);
    }
  }

  // The commands of find's -exec, -execdir, -ok and -okdir, judged once per starting folder
  // with "{}" standing for everything below it.
  void find_commands(const std::vector<Field>& w, State& state, int nesting) {
    std::vector<std::string> roots;
    // find takes its link options -H, -L and -P before the folders; they are lower case by now.
    std::size_t k = 1;
    while (k < w.size() && (w[k].text == "-h" || w[k].text == "-l" || w[k].text == "-p"))
      ++k;
    for (; k < w.size(); ++k) {
      const std::string& t = w[k].text;
      if (t.starts_with('-') || t == "(" || t == "!") break;
      roots.push_back(t);
    }
    // find starts in the working folder when no folder is named.
    if (roots.empty()) roots.push_back(".");
    for (; k < w.size(); ++k) {
      const std::string& t = w[k].text;
      if (t != "-exec" && t != "-execdir" && t != "-ok" && t != "-okdir") continue;
      std::size_t end = k + 1;
      while (end < w.size() && w[end].text != ";" && w[end].text != "+")
        ++end;
      for (const std::string& root : roots) {
        std::vector<Field> command(w.begin() + static_cast<long>(k + 1),
                                   w.begin() + static_cast<long>(end));
        for (Field& f : command) {
          for (auto at = f.text.find("{}"); at != std::string::npos;
               at = f.text.find("{}", at + 1)) {
            const std::string below = root + "/*";
            f.text.replace(at, 2, below);
            // Moves to the last byte put in, so the next search starts behind it. A folder name
            // that itself holds "{}" is not replaced over and over.
            at += below.size() - 1;
          }
        }
        State copy = state;
        Stream ignored;
        // The words are expanded already, so they go straight to run() without another pass
        // through the parser.
        run(std::move(command), copy, Stream{}, ignored, nesting);
      }
      k = end;
    }
  }
};

}  // namespace

// A refusal ends the walk early, so programs further along the line may be absent from the list.
// Programs in a function's body are listed at its definition and again for calls that are
// followed.
std::vector<std::vector<std::string>> programs_run(std::string_view lowered_text) {
  Screen screen;
  std::vector<std::vector<std::string>> runs;
  screen.on_run_ = [&](const std::vector<std::string>& words) { runs.push_back(words); };
  State state;
  Stream out;
  (void)screen.line(lowered_text, state, Stream{}, out, 0);
  return runs;
}

// Starts with no variables, operands or working folder known. Program names and options are
// compared in lower case, so the caller has to lower the text first.
std::optional<std::string_view> screen_command_line(std::string_view lowered_text) {
  Screen screen;
  State state;
  Stream out;
  return screen.line(lowered_text, state, Stream{}, out, 0);
}

}  // namespace bash
