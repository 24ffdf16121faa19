// A command line read the way bash reads it: lists, pipelines, compound commands, simple
// commands, words with their quoting, redirections and here-documents, and the commands nested in
// substitutions. The screening judges what this tree would run, not how the text is spelled.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bash::syntax {

struct Node;

// One piece of a word. Literal text is kept with its quoting resolved.
struct Part {
  enum class Kind {
    literal,      // unquoted text ("~" at the start of a word stays "~")
    quoted,       // text inside quotes or after a backslash: no globbing, splitting or tilde
    parameter,    // $name, ${name...}: `text` is the name, `op` the operator, `arg` its word
    command,      // $(...) and `...`: `body` is the nested list
    process_in,   // <(...)
    process_out,  // >(...)
    arithmetic,   // $((...)): the parts inside are kept in `arg` for their substitutions
  };
  Kind kind = Kind::literal;
  bool in_double_quotes = false;
  std::string text;
  std::string op;
  std::string subscript;  // ${name[subscript]}: the index as written ("@", "*", "0", ...)
  std::vector<Part> arg;
  std::shared_ptr<Node> body;
};

struct Word {
  std::vector<Part> parts;
};

struct Redirect {
  std::string fd;  // the descriptor written before the operator ("2" of "2>"), if any
  std::string op;  // "<", ">", ">>", ">|", "<>", "&>", "&>>", ">&", "<&", "<<", "<<-", "<<<"
  Word target;     // the file, the here-string, or the here-document's delimiter
  Word body;       // a here-document's text (expansions resolved when the delimiter is unquoted)
};

struct Assignment {
  std::string name;
  std::string subscript;  // name[subscript]=value
  bool append = false;    // name+=value, name+=(...)
  Word value;
  std::vector<Word> array;  // name=(a b c)
  bool is_array = false;
};

struct Node {
  enum class Kind {
    simple,       // assignments, words, redirections
    list,         // children joined by `connectors` (";", "&", "&&", "||")
    pipeline,     // children joined by "|"
    subshell,     // ( list )
    group,        // { list; }
    conditional,  // if/while/until/case/[[ ]]/(( )): every child may or may not run
    for_loop,     // for `name` in `words`; do children[0]; done
    function,     // name() children[0]
  };
  Kind kind = Kind::simple;
  std::vector<Assignment> assignments;
  std::vector<Word> words;
  std::vector<Redirect> redirects;
  std::vector<Node> children;
  std::vector<std::string> connectors;  // list: the connector after each child
  std::string name;  // function and loop variable; "while" or "until" for those conditionals
  bool background = false;

  // Moves stated noexcept: a list of many commands grows by moving, never by deep copies.
  Node() = default;
  Node(const Node&) = default;
  Node(Node&&) noexcept = default;
  Node& operator=(const Node&) = default;
  Node& operator=(Node&&) noexcept = default;
  ~Node() = default;

  static Node of(Kind kind) {
    Node node;
    node.kind = kind;
    return node;
  }
};

// The command line as a list. Reading never fails: text bash would refuse as a syntax error is
// read as far as it goes (an unclosed quote runs to the end, a stray ")" is skipped), so
// whatever bash could run is in the tree. Nesting deeper than a fixed bound is read as literal
// text of the level that reached it. The text is expected lower-cased already.
Node parse(std::string_view text);

// The literal text of a word when it has no expansion (quotes resolved); otherwise false.
bool literal_text(const Word& word, std::string& out);

}  // namespace bash::syntax
