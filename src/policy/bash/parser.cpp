/*
 * Reads a bash command line into a tree of nodes, words and parts by recursive descent over one
 * reading position. Control goes from parse() to top(), list(), pipeline() and command(), which
 * either opens a compound command or hands over to simple(). Words are read by read_parts(), which
 * calls back into the list reader for substitutions, so commands hidden in words become subtrees
 * too. Malformed or unclosed input raises no error: what can be read is kept and the rest is
 * stepped over. Here-document bodies are read at their operator, and take_newline() later jumps
 * over them.
 */
#include <array>
#include <cstdint>
#include <optional>

#include "bash/syntax.h"

namespace bash::syntax {

namespace {

using Kind = Part::Kind;

// Nesting deeper than this is read as text: no command line a person writes comes near it, and
// it bounds the recursion on hostile input.
constexpr int kMaxDepth = 48;

// The carriage return counts as a separator, so a line ending in "\r\n" does not leave it stuck to
// the last word.
bool is_meta(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' ||
         c == ')' || c == '<' || c == '>' || c == '\r';
}

bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9');
}

// These words end a list whatever construct opened it. In "fi; ls" the list stops at once, top()
// skips "fi", and reading goes on to "ls".
constexpr std::array<std::string_view, 10> kEnders = {"then", "elif", "else", "fi", "do",
                                                      "done", "esac", "}",    "in", "]]"};

// 0xE9 takes the two-byte branch: 0xE9 >> 6 is 3, giving C3, and the low six bits are 0x29, giving
// A9. A value from 0x110000 up adds nothing.
void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x110000) {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The value of a hexadecimal digit, or -1. As peek() gives '\0' at the end of the text, -1 also
// stops a digit loop there.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Parser {
 public:
  Parser(std::string_view text, int depth) : s_(text), depth_(depth) {}

  Node top() {
    Node all = Node::of(Node::Kind::list);
    while (true) {
      Node part = list({});
      // Connector k is what followed child k, so the two vectors must grow together.
      for (std::size_t k = 0; k < part.children.size(); ++k) {
        all.children.push_back(std::move(part.children[k]));
        all.connectors.push_back(part.connectors[k]);
      }
      if (i_ >= s_.size()) break;
      // A word or character no construct expects here: bash would stop with a syntax error;
      // skipping it reads at least as much as bash could run.
      if (!skip_word()) ++i_;
    }
    return all;
  }

 private:
  // Only a view: the text must outlive the parser. The tree copies what it keeps into its own
  // strings.
  std::string_view s_;
  std::size_t i_ = 0;
  int depth_;
  // A here-document body read ahead: when the newline at `jump_at_` is reached, reading goes on
  // after the bodies.
  std::size_t jump_at_ = std::string_view::npos;
  // Has a meaning only while `jump_at_` is set. It is also where the body of a further
  // here-document on the same line begins.
  std::size_t jump_to_ = 0;

  bool at_end() const { return i_ >= s_.size(); }
  // Gives '\0' past the end, so comparing with an ordinary character needs no separate end test.
  char peek(std::size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
  bool looking_at(std::string_view text) const { return s_.substr(i_).starts_with(text); }

  // For "cat <<E\nhi\nE\nls" the newline at 7 is the jump point and reading goes on at 13, the "l"
  // of "ls". A plain step there would read "hi" as a command.
  void take_newline() {
    if (i_ == jump_at_) {
      i_ = jump_to_;
      jump_at_ = std::string_view::npos;
    } else {
      ++i_;
    }
  }

  void skip_blanks() {
    while (!at_end()) {
      const char c = peek();
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else if (c == '#') {
        // Reached only between words, since a "#" inside a word is taken by read_parts(). The
        // newline is left, because it still ends the command and may be a jump point.
        while (!at_end() && peek() != '\n')
          ++i_;
      } else {
        break;
      }
    }
  }

  void skip_blanks_and_newlines() {
    while (true) {
      skip_blanks();
      if (peek() == '\n' && !at_end()) {
        take_newline();
      } else {
        break;
      }
    }
  }

  // The plain word at the reading position (for keywords), without moving.
  std::string_view peek_word() const {
    std::size_t end = i_;
    while (end < s_.size() && !is_meta(s_[end]) && s_[end] != '"' && s_[end] != '\'' &&
           s_[end] != '\\' && s_[end] != '$' && s_[end] != '`')
      ++end;
    // A word that goes on with a quote, a backslash or an expansion gives an empty result, so
    // "fi$x" or a partly quoted keyword is not taken for a keyword.
    if (end < s_.size() && !is_meta(s_[end])) return {};
    return s_.substr(i_, end - i_);
  }

  // Compares the whole word: "iffy" is not "if", and "{ls" does not open a group.
  bool at_keyword(std::string_view word) const { return peek_word() == word; }

  // False when no plain word starts here, in which case nothing has moved and the caller must step
  // on by itself.
  bool skip_word() {
    const std::string_view word = peek_word();
    i_ += word.size();
    return !word.empty();
  }

  // Only looks, never consumes: the construct waiting for the ender takes it, and one that fits no
  // construct is left for top() to skip.
  bool at_ender(const std::vector<std::string_view>& stops) const {
    if (at_end()) return true;
    if (peek() == ')') return true;
    if (looking_at(";;") || looking_at(";&")) return true;
    const std::string_view word = peek_word();
    for (std::string_view stop : stops)
      if (word == stop) return true;
    for (std::string_view ender : kEnders)
      if (word == ender) return true;
    return false;
  }

  // Gives one connector per child, ";" also standing for a newline and for the end of the text: "a
  // && b" has the connectors "&&" and ";".
  Node list(const std::vector<std::string_view>& stops) {
    Node out = Node::of(Node::Kind::list);
    while (true) {
      skip_blanks_and_newlines();
      if (at_ender(stops)) break;
      const std::size_t before = i_;
      Node node = pipeline(stops);
      skip_blanks();
      std::string connector = ";";
      // The doubled operators are tested before the single "&", which would otherwise match the
      // first half of "&&" and mark the command as a background one.
      if (looking_at("&&") || looking_at("||")) {
        connector = std::string(s_.substr(i_, 2));
        i_ += 2;
      } else if (peek() == '&' && !at_end()) {
        connector = "&";
        node.background = true;
        // ";;" and ";&" are left unread here, because they end a branch of a case and
        // case_command() looks for them.
        ++i_;
      } else if (peek() == ';' && !looking_at(";;") && !looking_at(";&")) {
        ++i_;
      } else if (peek() == '\n' && !at_end()) {
        take_newline();
      }
      out.children.push_back(std::move(node));
      out.connectors.push_back(std::move(connector));
      // Each round has to move the position, or the loop would not end.
      if (i_ == before) {
        // Nothing could be read here (a lone "|" or "<"): skip the character.
        ++i_;
      }
    }
    return out;
  }

  Node pipeline(const std::vector<std::string_view>& stops) {
    skip_blanks();
    // Both words may repeat or mix, as in "! time ls". They are dropped from the tree because the
    // command behind them runs all the same.
    while (at_keyword("!") || at_keyword("time")) {
      skip_word();
      skip_blanks();
      if (looking_at("-p ")) i_ += 2;
      skip_blanks();
    }
    Node first = command(stops);
    skip_blanks();
    // A command without a pipe is returned as it is, so a pipeline node appears only once a "|"
    // was seen. "ls |" still gives one, with a single child.
    if (!(peek() == '|' && !looking_at("||"))) return first;
    Node out = Node::of(Node::Kind::pipeline);
    out.children.push_back(std::move(first));
    while (peek() == '|' && !looking_at("||") && !at_end()) {
      // "|&" sends standard error along as well; the tree does not keep that difference.
      i_ += looking_at("|&") ? 2 : 1;
      skip_blanks_and_newlines();
      if (at_ender(stops)) break;
      out.children.push_back(command(stops));
      skip_blanks();
    }
    return out;
  }

  // Counts one level of nesting for the time of the call. function_body(), the "${" case of
  // dollar() and the inner parsers count too, and all compare with the same kMaxDepth.
  Node nested_list(const std::vector<std::string_view>& stops) {
    ++depth_;
    Node out = list(stops);
    --depth_;
    return out;
  }

  // A missing word is no error: a conditional that lacks its "fi" still gives its node with the
  // branches read so far.
  void expect_word(std::string_view word) {
    skip_blanks_and_newlines();
    if (at_keyword(word)) skip_word();
  }

  // Redirections after a compound command belong to the whole of it: in "{ a; b; } > f" the target
  // is stored on the group, not on "b". The loop ends because redirect() moves on whenever it
  // returns true.
  void trailing_redirects(Node& node) {
    while (true) {
      skip_blanks();
      if (!redirect(node)) break;
    }
  }

  Node command(const std::vector<std::string_view>& stops) {
    skip_blanks();
    // At the limit simple() takes keywords as ordinary words, and read_parts() and dollar() open
    // no substitutions there, so the recursion ends here.
    if (depth_ >= kMaxDepth) return simple(stops);
    Node node;
    // "((" is read as two subshells, also where bash reads arithmetic: the words of an
    // arithmetic expression run nothing as commands, and text bash falls back to reading as
    // subshells is then screened as it runs.
    if (peek() == '(') {
      ++i_;
      node.kind = Node::Kind::subshell;
      node.children.push_back(nested_list({}));
      if (peek() == ')') ++i_;
    } else if (at_keyword("{")) {
      skip_word();
      node.kind = Node::Kind::group;
      node.children.push_back(nested_list({"}"}));
      expect_word("}");
    } else if (at_keyword("if")) {
      skip_word();
      node.kind = Node::Kind::conditional;
      node.children.push_back(nested_list({"then"}));
      // Conditions and branches all become children in text order: "if a; then b; elif c; then d;
      // else e; fi" gives a, b, c, d, e. Each keyword only starts the next list, so their order is
      // not checked.
      while (true) {
        skip_blanks_and_newlines();
        if (at_keyword("then") || at_keyword("else") || at_keyword("elif")) {
          skip_word();
          node.children.push_back(nested_list({"elif", "else", "fi", "then"}));
        } else {
          break;
        }
      }
      expect_word("fi");
    } else if (at_keyword("while") || at_keyword("until")) {
      // The name tells a loop from an "if", which has the same kind and sets no name. It must be
      // copied before skip_word() moves past it.
      node.name = std::string(peek_word());
      skip_word();
      node.kind = Node::Kind::conditional;
      node.children.push_back(nested_list({"do"}));
      expect_word("do");
      node.children.push_back(nested_list({"done"}));
      expect_word("done");
    } else if (at_keyword("for") || at_keyword("select")) {
      skip_word();
      for_loop(node);
    } else if (at_keyword("case")) {
      skip_word();
      case_command(node);
    } else if (at_keyword("[[")) {
      skip_word();
      node.kind = Node::Kind::conditional;
      // Inside the brackets "<", "&&" and "(" are operators of the test, not redirections or
      // connectors, so they are stepped over: "[[ a < b ]]" keeps the words "a" and "b". The words
      // are kept because a substitution in them still runs.
      while (true) {
        skip_blanks_and_newlines();
        if (at_end() || at_keyword("]]")) break;
        if (is_meta(peek())) {
          ++i_;
          continue;
        }
        Word word;
        read_word(word);
        node.words.push_back(std::move(word));
      }
      expect_word("]]");
    } else if (at_keyword("function")) {
      skip_word();
      skip_blanks();
      node.kind = Node::Kind::function;
      node.name = std::string(peek_word());
      skip_word();
      skip_blanks();
      if (looking_at("()")) i_ += 2;
      node.children.push_back(function_body());
    } else {
      // simple() has read its own redirections already, so this branch leaves before
      // trailing_redirects().
      return simple(stops);
    }
    trailing_redirects(node);
    return node;
  }

  // A function's body. "{" opens the group even with no blank after it ("f(){ f|f& }" written
  // as ":(){:|:&};:"): bash refuses that spelling, and reading it as meant is the safe side.
  Node function_body() {
    skip_blanks_and_newlines();
    // Raised before the body is read, because "a() b() c() ..." nests one definition in the next
    // without any bracket, and this is the only count on that path.
    ++depth_;
    Node body;
    if (peek() == '{' && depth_ < kMaxDepth) {
      ++i_;
      body.kind = Node::Kind::group;
      body.children.push_back(nested_list({"}"}));
      expect_word("}");
      trailing_redirects(body);
    } else {
      body = command({});
    }
    --depth_;
    return body;
  }

  void for_loop(Node& node) {
    node.kind = Node::Kind::for_loop;
    skip_blanks();
    // The C-style form has no variable and no word list: its header becomes one arithmetic word,
    // so substitutions in it are still found, and the name stays empty.
    if (looking_at("((")) {
      i_ += 2;
      Word word;
      arithmetic_parts(word.parts);
      node.words.push_back(std::move(word));
      node.name = "";
    } else {
      node.name = std::string(peek_word());
      skip_word();
      skip_blanks_and_newlines();
      if (at_keyword("in")) {
        skip_word();
        while (true) {
          skip_blanks();
          // The word list ends at ";" or a newline; other separators are stepped over without
          // ending it.
          if (at_end() || peek() == ';' || peek() == '\n') break;
          if (is_meta(peek())) {
            ++i_;
            continue;
          }
          Word word;
          read_word(word);
          node.words.push_back(std::move(word));
        }
      } else {
        // Without "in" bash loops over the positional parameters, so the word "$@" is put in for
        // the missing list.
        node.words.push_back(Word{{Part{.kind = Kind::parameter, .text = "@"}}});
      }
    }
    skip_blanks();
    if (peek() == ';') ++i_;
    skip_blanks_and_newlines();
    if (at_keyword("do")) {
      skip_word();
      node.children.push_back(nested_list({"done"}));
      expect_word("done");
    } else if (at_keyword("{")) {
      skip_word();
      node.children.push_back(nested_list({"}"}));
      expect_word("}");
    } else {
      // An empty list stands in for a missing body, so a for node has exactly one child on each
      // path.
      node.children.push_back(Node::of(Node::Kind::list));
    }
  }

  // `words` holds the subject first and then the patterns, with no mark of the branch a pattern
  // belongs to. Each branch adds one child list, as any of them may run.
  void case_command(Node& node) {
    node.kind = Node::Kind::conditional;
    skip_blanks();
    Word subject;
    read_word(subject);
    node.words.push_back(std::move(subject));
    expect_word("in");
    while (true) {
      skip_blanks_and_newlines();
      if (at_end() || at_keyword("esac")) break;
      if (peek() == '(') ++i_;
      // The patterns, up to ")".
      while (!at_end() && peek() != ')') {
        skip_blanks();
        if (peek() == '|' || peek() == '\n') {
          ++i_;
          continue;
        }
        if (is_meta(peek()) && peek() != ')') {
          ++i_;
          continue;
        }
        Word pattern;
        const std::size_t before = i_;
        read_word(pattern);
        if (i_ == before) ++i_;
        node.words.push_back(std::move(pattern));
      }
      if (peek() == ')') ++i_;
      node.children.push_back(nested_list({"esac"}));
      skip_blanks_and_newlines();
      // The longest terminator comes first: after a match on ";;" alone, the "&" would be left
      // standing in front of the next pattern or of "esac".
      if (looking_at(";;&")) {
        i_ += 3;
      } else if (looking_at(";;") || looking_at(";&")) {
        i_ += 2;
      }
    }
    expect_word("esac");
  }

  // True for a name, an optional subscript and an optional "+", followed by "=". `name_end` is the
  // offset just past the name and may be set even when the result is false, so it counts only on
  // true.
  static bool assignment_name(std::string_view text, std::size_t& name_end) {
    if (text.empty() || !is_name_start(text[0])) return false;
    std::size_t k = 1;
    while (k < text.size() && is_name_char(text[k]))
      ++k;
    name_end = k;
    if (k < text.size() && text[k] == '[') {
      const auto close = text.find(']', k);
      if (close == std::string_view::npos) return false;
      k = close + 1;
    }
    if (k < text.size() && text[k] == '+') ++k;
    return k < text.size() && text[k] == '=';
  }

  Node simple(const std::vector<std::string_view>& stops) {
    Node node = Node::of(Node::Kind::simple);
    while (true) {
      skip_blanks();
      if (at_end()) break;
      // Comes before the separator test, since "<" and ">" are separators and would end the
      // command. It also lets a redirection stand anywhere, even before the program word.
      if (redirect(node)) continue;
      const char c = peek();
      if (is_meta(c) && !((c == '<' || c == '>') && peek(1) == '(')) break;
      // Enders count only in first place: in "echo done" the word "done" is an operand.
      if (node.words.empty() && node.assignments.empty() && at_ender(stops)) break;
      // Assignments are read only before the first word: in "A=1 make B=2" the last word is an
      // operand of make.
      if (node.words.empty()) {
        std::size_t name_end = 0;
        if (assignment_name(s_.substr(i_), name_end)) {
          // For "a[1]+=x" the name is "a" with `name_end` 1, the subscript is "1", the "+" before
          // the "=" sets `append`, and the value is "x".
          Assignment assignment{.name = std::string(s_.substr(i_, name_end))};
          const std::size_t equals = s_.find('=', i_);
          if (s_[i_ + name_end] == '[')
            assignment.subscript =
                s_.substr(i_ + name_end + 1, s_.find(']', i_) - i_ - name_end - 1);
          assignment.append = s_[equals - 1] == '+';
          i_ = equals + 1;
          if (peek() == '(') {
            ++i_;
            assignment.is_array = true;
            while (true) {
              skip_blanks_and_newlines();
              if (at_end() || peek() == ')') break;
              if (is_meta(peek())) {
                ++i_;
                continue;
              }
              Word word;
              read_word(word);
              assignment.array.push_back(std::move(word));
            }
            if (peek() == ')') ++i_;
          } else {
            // The value may be empty: in "A= ls" the blank ends it at once and "ls" becomes the
            // program word.
            read_word(assignment.value);
          }
          node.assignments.push_back(std::move(assignment));
          continue;
        }
      }
      Word word;
      const std::size_t before = i_;
      read_word(word);
      // At kMaxDepth a "<(" is not opened and read_word() does not move. Stopping here leaves it
      // to list(), which steps over it. An empty pair of quotes does move the position and so
      // still makes a word.
      if (i_ == before) break;
      node.words.push_back(std::move(word));
      // "name() body": a function definition.
      if (node.words.size() == 1 && node.assignments.empty() && depth_ < kMaxDepth) {
        // Looks ahead with its own index, so when no "()" follows, the position is still right
        // behind the word.
        std::size_t k = i_;
        while (k < s_.size() && (s_[k] == ' ' || s_[k] == '\t'))
          ++k;
        if (s_.substr(k).starts_with("(")) {
          std::size_t m = k + 1;
          while (m < s_.size() && (s_[m] == ' ' || s_[m] == '\t'))
            ++m;
          if (m < s_.size() && s_[m] == ')') {
            std::string name;
            literal_text(node.words[0], name);
            i_ = m + 1;
            Node function = Node::of(Node::Kind::function);
            function.name = std::move(name);
            function.children.push_back(function_body());
            return function;
          }
        }
      }
    }
    return node;
  }

  // A redirection at the reading position, added to `node`; false when there is none.
  bool redirect(Node& node) {
    // `i_` stays put until an operator has matched: on false the digits or the brace are still
    // there to be read as a word, as the 2 in "echo 2".
    std::size_t k = i_;
    // In "{log}>f" bash stores the descriptor it opens in the variable "log". The name is not
    // kept, so `fd` stays empty.
    if (k < s_.size() && s_[k] == '{') {
      const auto close = s_.find('}', k);
      if (close != std::string_view::npos && close + 1 < s_.size() &&
          (s_[close + 1] == '<' || s_[close + 1] == '>'))
        k = close + 1;
    }
    const std::size_t digits = k;
    while (k < s_.size() && s_[k] >= '0' && s_[k] <= '9')
      ++k;
    const std::string fd(s_.substr(digits, k - digits));
    const std::string_view rest = s_.substr(k);
    // The first match wins, so an operator stands before its own beginnings: with ">" tried first,
    // ">>" would leave a ">" behind. The empty last entry means that no operator was found.
    static constexpr std::array<std::string_view, 13> kOps = {
        "&>>", "<<<", "<<-", "&>", ">>", ">|", "<>", ">&", "<&", "<<", "<", ">", ""};
    std::string_view op;
    for (std::string_view candidate : kOps) {
      if (candidate.empty()) return false;
      // "&>" takes no descriptor before it: in "echo 2&>f" the 2 is read as a word first, and "&>"
      // matches on the next round.
      if (k != i_ && candidate.starts_with('&')) continue;
      if (rest.starts_with(candidate)) {
        op = candidate;
        break;
      }
    }
    // "<(" and ">(" begin a process substitution, a word.
    if ((op == "<" || op == ">") && rest.size() > 1 && rest[1] == '(' && k == i_) return false;
    i_ = k + op.size();
    skip_blanks();
    // "2>&1" gives the descriptor "2", the operator ">&" and the target "1". The descriptor is
    // empty when none is written.
    Redirect redirect{.fd = fd, .op = std::string(op)};
    read_word(redirect.target);
    // For a here-document the target just read is the delimiter. The body is fetched now, while
    // the position is still on the operator's line.
    if (op == "<<" || op == "<<-") here_document(redirect, op == "<<-");
    node.redirects.push_back(std::move(redirect));
    return true;
  }

  void here_document(Redirect& redirect, bool strip_tabs) {
    std::string delimiter;
    bool quoted = false;
    for (const Part& part : redirect.target.parts) {
      // One quoted part is enough to keep the whole body from being expanded, as in bash.
      if (part.kind == Kind::quoted) quoted = true;
      if (part.kind == Kind::literal || part.kind == Kind::quoted) {
        delimiter += part.text;
      } else if (part.kind == Kind::parameter) {
        // The delimiter is not expanded: with "<<$E" the closing line is the text "$E" itself.
        delimiter += "$" + part.text;
      }
    }
    std::size_t start;
    // A second here-document on the line, as in "cat <<A <<B", starts where the first one ended,
    // and the jump point stays at the same newline.
    if (jump_at_ != std::string_view::npos) {
      start = jump_to_;
    } else {
      const auto newline = s_.find('\n', i_);
      if (newline == std::string_view::npos) return;
      jump_at_ = newline;
      start = newline + 1;
    }
    std::size_t line = start;
    std::string body;
    while (line < s_.size()) {
      auto end = s_.find('\n', line);
      if (end == std::string_view::npos) end = s_.size();
      std::string_view text = s_.substr(line, end - line);
      // Tabs go before the comparison, so that an indented delimiter still closes the body.
      if (strip_tabs) {
        while (!text.empty() && text.front() == '\t')
          text.remove_prefix(1);
      }
      line = end + 1;
      if (text == delimiter) break;
      body.append(text);
      body += '\n';
    }
    // When the last line has no newline, `line` is one past the size, and the minimum brings it
    // back. A body whose delimiter never comes takes the rest of the text.
    jump_to_ = std::min(line, s_.size());
    if (quoted) {
      redirect.body.parts.push_back(Part{.kind = Kind::quoted, .text = std::move(body)});
    } else {
      // An unquoted body is expanded by bash, so its substitutions are parsed as well, by a parser
      // of its own that starts one level deeper.
      Parser inner(body, depth_ + 1);
      inner.read_parts(redirect.body.parts, Mode::here_document);
    }
  }

  // Each mode has its own end: a word stops before a separator, double quotes at the next quote, a
  // brace at its matching "}", arithmetic at "))", and a here-document only at the end of its
  // text. Outside `word`, separators are ordinary text.
  enum class Mode { word, double_quotes, brace, here_document, arithmetic };

  void read_word(Word& word) { read_parts(word.parts, Mode::word); }

  // Callers often add one character at a time; joining equal neighbours makes one part of "abc". A
  // change of kind or quoting starts a new part: a"b" gives a literal and a quoted one.
  static void add_text(std::vector<Part>& parts, Kind kind, std::string_view text, bool dq) {
    if (!parts.empty() && parts.back().kind == kind && parts.back().in_double_quotes == dq &&
        !parts.back().body) {
      parts.back().text.append(text);
    } else {
      parts.push_back(Part{.kind = kind, .in_double_quotes = dq, .text = std::string(text)});
    }
  }

  void arithmetic_parts(std::vector<Part>& parts) {
    Part part{.kind = Kind::arithmetic};
    read_parts(part.arg, Mode::arithmetic);
    parts.push_back(std::move(part));
  }

  // Reads parts until the end of what `mode` covers; the closing character is consumed for
  // double quotes, braces and arithmetic.
  void read_parts(std::vector<Part>& parts, Mode mode) {
    // A here-document body follows the rules of double quotes, except that a double quote in it is
    // plain text.
    const bool dq = mode == Mode::double_quotes || mode == Mode::here_document;
    const Kind plain = dq ? Kind::quoted : Kind::literal;
    int parens = 0;
    int braces = 0;
    // A process substitution begins a word.
    if (mode == Mode::word && (looking_at("<(") || looking_at(">(")) && depth_ < kMaxDepth) {
      const Kind kind = peek() == '<' ? Kind::process_in : Kind::process_out;
      i_ += 2;
      Part part{.kind = kind};
      part.body = std::make_shared<Node>(nested_list({}));
      if (peek() == ')') ++i_;
      parts.push_back(std::move(part));
    }
    while (!at_end()) {
      const char c = peek();
      if (mode == Mode::word && is_meta(c)) return;
      if (mode == Mode::double_quotes && c == '"') {
        ++i_;
        return;
      }
      if (mode == Mode::brace) {
        // For "${a:-{b}}" the count goes from 0 to 1 and back to 0, and the last "}" closes. A
        // nested "${" is read whole by dollar() and does not touch the count.
        if (c == '}' && braces == 0) {
          ++i_;
          return;
        }
        if (c == '{') ++braces;
        if (c == '}') --braces;
      }
      if (mode == Mode::arithmetic) {
        if (c == '(') ++parens;
        if (c == ')') {
          // In "((i=(1+2)))" the inner pair takes the count to 1 and back to 0, so the next "))"
          // closes. A single ")" is accepted as the end too.
          if (parens == 0) {
            i_ += looking_at("))") ? 2 : 1;
            return;
          }
          --parens;
        }
      }
      // Handled before quotes, backquotes and "$", so that an escaped one of these loses its
      // meaning.
      if (c == '\\') {
        const char next = peek(1);
        if (i_ + 1 >= s_.size()) {
          add_text(parts, plain, "\\", dq);
          ++i_;
        } else if (!dq || next == '$' || next == '`' || next == '"' || next == '\\' ||
                   next == '\n') {
          // The escaped character counts as quoted even outside quotes. A backslash before a
          // newline joins the lines, so neither of the two is kept.
          if (next != '\n') add_text(parts, Kind::quoted, s_.substr(i_ + 1, 1), dq);
          i_ += 2;
        } else {
          // Within double quotes other characters keep their backslash: "\d" stays two characters.
          add_text(parts, plain, s_.substr(i_, 2), dq);
          i_ += 2;
        }
        continue;
      }
      // Nothing is an escape between single quotes, so the next one closes. Without it the rest of
      // the text is quoted.
      if (c == '\'' && !dq) {
        const auto close = s_.find('\'', i_ + 1);
        const auto end = close == std::string_view::npos ? s_.size() : close;
        add_text(parts, Kind::quoted, s_.substr(i_ + 1, end - i_ - 1), false);
        i_ = end == s_.size() ? end : end + 1;
        continue;
      }
      if (c == '"' && mode != Mode::here_document) {
        if (dq) {
          add_text(parts, plain, "\"", dq);
          ++i_;
          continue;
        }
        ++i_;
        const std::size_t before = parts.size();
        read_parts(parts, Mode::double_quotes);
        // Keeps an empty pair of quotes as an empty part. In "a""b" the second text joins the
        // first part and the size is unchanged too, but adding nothing to that part does no harm.
        if (parts.size() == before) add_text(parts, Kind::quoted, "", true);
        continue;
      }
      if (c == '`' && depth_ < kMaxDepth) {
        backquote(parts, dq);
        continue;
      }
      if (c == '$' && dollar(parts, dq)) continue;
      add_text(parts, plain, s_.substr(i_, 1), dq);
      // A newline inside quotes can also be the one where a here-document body begins, so it has
      // to go through take_newline().
      if (c == '\n') {
        take_newline();
      } else {
        ++i_;
      }
    }
  }

  void backquote(std::vector<Part>& parts, bool dq) {
    ++i_;
    std::string inner;
    // One level of backslashes is removed before parsing, so escaped backquotes inside become
    // plain ones and open a nested substitution in the inner parser.
    while (!at_end() && peek() != '`') {
      if (peek() == '\\' && (peek(1) == '`' || peek(1) == '\\' || peek(1) == '$')) {
        inner += peek(1);
        i_ += 2;
      } else {
        inner += peek();
        ++i_;
      }
    }
    if (!at_end()) ++i_;
    // The extra level carries the nesting limit over into the new parser, which would otherwise
    // count from 0 again.
    Parser nested(inner, depth_ + 1);
    Part part{.kind = Kind::command, .in_double_quotes = dq};
    part.body = std::make_shared<Node>(nested.top());
    parts.push_back(std::move(part));
  }

  // A "$" expansion at the reading position; false when the "$" is plain text.
  bool dollar(std::vector<Part>& parts, bool dq) {
    const char next = peek(1);
    if (depth_ >= kMaxDepth) return false;
    // "$((" likewise reads as a substitution of a subshell.
    if (next == '(') {
      i_ += 2;
      Part part{.kind = Kind::command, .in_double_quotes = dq};
      // The commands are parsed in place rather than cut out at the next ")", so a parenthesis
      // inside quotes, as in $(echo ")"), does not end the substitution.
      part.body = std::make_shared<Node>(nested_list({}));
      if (peek() == ')') ++i_;
      parts.push_back(std::move(part));
      return true;
    }
    if (next == '{') {
      i_ += 2;
      Part part{.kind = Kind::parameter, .in_double_quotes = dq};
      if (peek() == '!' || peek() == '#') {
        // Indirection and length: the value is known only when run.
        part.op = std::string(1, peek());
        ++i_;
      }
      // A symbol such as "@" or "?" is a name only in first place: in "${x-1}" the name is "x" and
      // the "-" is left for the operator.
      while (!at_end() && (is_name_char(peek()) ||
                           (part.text.empty() &&
                            std::string_view("@*#?$!-").find(peek()) != std::string_view::npos)))
        part.text += s_[i_++];
      if (peek() == '[') {
        const auto close = s_.find(']', i_);
        part.subscript = s_.substr(i_ + 1, std::min(close, s_.size()) - i_ - 1);
        i_ = close == std::string_view::npos ? s_.size() : close + 1;
        // Marks the subscript in front of any operator that follows: "${a[0]:-b}" gets the
        // operator "[]:-", the subscript "0" and the argument "b".
        part.op += "[]";
      }
      // Longer operators come first here as well. The lone ":" is the substring form: "${x:1:2}"
      // has the argument "1:2".
      static constexpr std::array<std::string_view, 20> kOps = {
          ":-", ":=", ":?", ":+", "-",  "=", "?",  "+", "%%", "%",
          "##", "#",  "//", "/",  "^^", "^", ",,", ",", "@",  ":"};
      for (std::string_view op : kOps) {
        if (looking_at(op)) {
          part.op += op;
          i_ += op.size();
          break;
        }
      }
      // The argument may hold further expansions, and "${a:-${b:-...}}" recurses without passing
      // through nested_list(), so the level is counted here.
      ++depth_;
      read_parts(part.arg, Mode::brace);
      --depth_;
      parts.push_back(std::move(part));
      return true;
    }
    if (next == '\'' && !dq) {
      i_ += 2;
      parts.push_back(Part{.kind = Kind::quoted, .text = ansi_c()});
      return true;
    }
    if (next == '"' && !dq) {
      // In $"..." only the "$" is dropped; the caller then reads the quotes as ordinary double
      // quotes.
      ++i_;
      return true;
    }
    if (is_name_start(next)) {
      std::size_t k = i_ + 1;
      while (k < s_.size() && is_name_char(s_[k]))
        ++k;
      parts.push_back(Part{.kind = Kind::parameter,
                           .in_double_quotes = dq,
                           .text = std::string(s_.substr(i_ + 1, k - i_ - 1))});
      i_ = k;
      return true;
    }
    // Without braces a positional parameter is one digit: "$10" is "$1" followed by the text "0".
    if (next != '\0' &&
        std::string_view("@*#?$!-0123456789").find(next) != std::string_view::npos) {
      parts.push_back(
          Part{.kind = Kind::parameter, .in_double_quotes = dq, .text = std::string(1, next)});
      i_ += 2;
      return true;
    }
    return false;
  }

  // The text of $'...' with its escapes decoded, the closing quote consumed.
  std::string ansi_c() {
    std::string out;
    while (!at_end() && peek() != '\'') {
      // A backslash that is the last character of the text has nothing to escape and is kept.
      if (peek() != '\\' || i_ + 1 >= s_.size()) {
        out += s_[i_++];
        continue;
      }
      const char e = peek(1);
      i_ += 2;
      switch (e) {
        case 'a':
          out += '\a';
          break;
        case 'b':
          out += '\b';
          break;
        case 'e':
          out += '\x1b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'v':
          out += '\v';
          break;
        case 'c':
          // Keeps the low five bits: "A" is 0x41 and gives 0x01, "[" is 0x5B and gives 0x1B.
          if (!at_end()) out += static_cast<char>(s_[i_++] & 0x1F);
          break;
        case 'x':
        case 'u': {
          const std::size_t most = e == 'x' ? 2 : 4;
          std::uint32_t value = 0;
          std::size_t n = 0;
          while (n < most && hex_value(peek()) >= 0) {
            value = value * 16 + static_cast<std::uint32_t>(hex_value(peek()));
            ++i_;
            ++n;
          }
          // Without any digit the escape is no escape, and both characters stay as text.
          if (n == 0) {
            out += '\\';
            out += e;
          } else if (e == 'x') {
            out += static_cast<char>(value);
          } else {
            append_utf8(out, value);
          }
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            std::uint32_t value = static_cast<std::uint32_t>(e - '0');
            // At most three octal digits with the first: "\101" is 64 + 1 = 65, the letter "A".
            // "\777" is 511, which the mask cuts to 255.
            for (int n = 0; n < 2 && peek() >= '0' && peek() <= '7'; ++n)
              value = value * 8 + static_cast<std::uint32_t>(s_[i_++] - '0');
            out += static_cast<char>(value & 0xFF);
          } else if (e == '\\' || e == '\'' || e == '"' || e == '?') {
            out += e;
          } else {
            out += '\\';
            out += e;
          }
      }
    }
    if (!at_end()) ++i_;
    return out;
  }
};

}  // namespace

// The outermost text starts at level 0. Text that is not valid bash gives a tree as well, so a
// result does not mean that bash would accept it.
Node parse(std::string_view text) {
  Parser parser(text, 0);
  return parser.top();
}

// False when some part is an expansion; `out` then holds the text before that part, which simple()
// still uses as a function's name. A word without parts gives true and an empty text.
bool literal_text(const Word& word, std::string& out) {
  out.clear();
  for (const Part& part : word.parts) {
    if (part.kind != Kind::literal && part.kind != Kind::quoted) return false;
    out += part.text;
  }
  return true;
}

}  // namespace bash::syntax
