// Lexer and preprocessor: #define (object-like and function-like), #undef, #include,
// #if/#ifdef/#ifndef/#elif/#else/#endif, #error, #pragma pack_matrix (others ignored).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "hlsl.h"

namespace d3dx9::hlsl {

// Turns effect source into one flat token list, with macros expanded, includes pulled in and
// inactive branches dropped, and collects the messages raised. Preprocess defines the caller's
// macros, then hands the source to Preprocessor::File, where a Lexer cuts the text into logical
// lines that are walked in order. Directive lines act on state such as the macro table and the
// conditional stack, or recurse into File for an include; other active lines go through Expand
// into the shared output. Errors set the failed flag, which Preprocess checks last, because a bad
// #if does not stop the walk.
void Diagnostics::Error(const std::string& file, int line, int col, const std::string& text) {
  // Set before the cap is tested, so an error still fails the run when 50 messages are already
  // stored and its own text is dropped.
  failed = true;
  if (lines.size() < 50)
    lines.push_back(file + "(" + std::to_string(line) + "," + std::to_string(col) + "): error: " + text);
}

// Warnings leave failed alone but share the cap of 50 with errors. A warning whose full text,
// position included, is already stored is not added again.
void Diagnostics::Warning(const std::string& file, int line, int col, const std::string& text) {
  std::string l = file + "(" + std::to_string(line) + "," + std::to_string(col) + "): warning: " + text;
  if (lines.size() < 50 && std::find(lines.begin(), lines.end(), l) == lines.end()) lines.push_back(l);
}

std::string Diagnostics::Text() const {
  std::string s;
  for (auto& l : lines) s += l + "\n";
  return s;
}

namespace {

// The top file has depth 0, so depth 16 still opens and depth 17 is refused. This is also what
// ends a file that includes itself.
constexpr int kMaxIncludeDepth = 16;
constexpr size_t kMaxTokens = 1 << 18;  // real effects are a few thousand

// The flag is needed besides params: "#define F() x" and "#define F x" both have no parameters,
// but the first is replaced only where a "(" follows the name.
struct Macro {
  bool function = false;
  std::vector<std::string> params;
  std::vector<Token> body;
};

// Splits one file's text into lines of tokens; directives are recognised per line.
struct Line {
  // On a directive line the # itself is not stored, so the first token is the directive's name. A
  // lone # gives a directive with no tokens.
  std::vector<Token> tokens;
  bool directive = false;
};

// The cast is required: isalpha and isalnum are undefined for negative values, which a plain char
// can hold for non-ASCII bytes.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdent(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Keeps references to the text and the file name, so both must outlive the call to Run.
class Lexer {
 public:
  Lexer(const std::string& text, int file, const std::string& fileName, Diagnostics& diag)
      : s_(text), file_(file), name_(fileName), diag_(diag) {}

  // Appends the non-blank logical lines to the list. On false the error has been reported and the
  // line being built is not delivered.
  bool Run(std::vector<Line>& lines) {
    Line cur;
    bool atLineStart = true;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '\n') {
        Advance();
        if (!cur.tokens.empty() || cur.directive) lines.push_back(std::move(cur));
        cur = Line();
        atLineStart = true;
        continue;
      }
      // A backslash before a line end joins the two lines: cur is not pushed, while Advance still
      // counts the newline, so later tokens keep their physical line numbers. Both \n and \r\n
      // endings are accepted.
      if (c == '\\' && pos_ + 1 < s_.size() && (s_[pos_ + 1] == '\n' || s_[pos_ + 1] == '\r')) {
        Advance();
        if (s_[pos_] == '\r') Advance();
        if (pos_ < s_.size() && s_[pos_] == '\n') Advance();
        continue;
      }
      if (std::isspace(static_cast<unsigned char>(c))) {
        Advance();
        continue;
      }
      if (c == '/' && Peek(1) == '/') {
        while (pos_ < s_.size() && s_[pos_] != '\n') Advance();
        continue;
      }
      // Newlines inside the comment do not end the logical line, so a directive may continue after
      // a block comment that spans several lines. The start position is saved to report an
      // unterminated comment where it opens.
      if (c == '/' && Peek(1) == '*') {
        int l = line_, co = col_;
        Advance();
        Advance();
        while (pos_ < s_.size() && !(s_[pos_] == '*' && Peek(1) == '/')) Advance();
        if (pos_ >= s_.size()) {
          diag_.Error(name_, l, co, "unterminated comment");
          return false;
        }
        Advance();
        Advance();
        continue;
      }
      // Spaces and comments leave atLineStart set, so an indented # still starts a directive.
      // Elsewhere in a line # falls through to the punctuators.
      if (c == '#' && atLineStart) {
        cur.directive = true;
        Advance();
        atLineStart = false;
        continue;
      }
      atLineStart = false;
      Token t;
      t.file = file_;
      t.line = line_;
      t.col = col_;
      if (IsIdentStart(c)) {
        size_t b = pos_;
        while (pos_ < s_.size() && IsIdent(s_[pos_])) Advance();
        t.kind = Tok::Ident;
        t.text = s_.substr(b, pos_ - b);
      } else if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && std::isdigit(static_cast<unsigned char>(Peek(1))))) {
        size_t b = pos_;
        t.kind = Tok::Number;
        if (c == '0' && (Peek(1) == 'x' || Peek(1) == 'X')) {
          Advance();
          Advance();
          while (pos_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[pos_]))) Advance();
          // The prefix is cut off before conversion: "0x1F" passes "1F" and gives 31.
          t.number = static_cast<double>(std::strtoull(s_.substr(b + 2, pos_ - b - 2).c_str(), nullptr, 16));
        } else {
          while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) Advance();
          if (pos_ < s_.size() && s_[pos_] == '.') {
            t.isFloat = true;
            Advance();
            while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) Advance();
          }
          if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            // An e with no digits behind it is not an exponent. The position, line and column are
            // restored together, so "2em" becomes the number 2 followed by the identifier "em".
            size_t save = pos_;
            int sl = line_, sc = col_;
            Advance();
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) Advance();
            if (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) {
              t.isFloat = true;
              while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) Advance();
            } else {
              pos_ = save;
              line_ = sl;
              col_ = sc;
            }
          }
          t.number = std::strtod(s_.substr(b, pos_ - b).c_str(), nullptr);
        }
        // Suffixes stay in the token's text but not in its value: "2h" has number 2, text "2h" and
        // isFloat set. The u and l suffixes do not change isFloat.
        while (pos_ < s_.size() && (s_[pos_] == 'f' || s_[pos_] == 'F' || s_[pos_] == 'h' || s_[pos_] == 'H' ||
                                     s_[pos_] == 'u' || s_[pos_] == 'U' || s_[pos_] == 'l' || s_[pos_] == 'L')) {
          if (s_[pos_] == 'f' || s_[pos_] == 'F' || s_[pos_] == 'h' || s_[pos_] == 'H') t.isFloat = true;
          Advance();
        }
        t.text = s_.substr(b, pos_ - b);
      } else if (c == '"') {
        Advance();
        // \" and \\ stand for " and \; any other backslash is itself (include paths).
        std::string text;
        while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\n') {
          if (s_[pos_] == '\\' && pos_ + 1 < s_.size() && (s_[pos_ + 1] == '"' || s_[pos_ + 1] == '\\')) {
            Advance();
            text += s_[pos_];
            Advance();
            continue;
          }
          text += s_[pos_];
          Advance();
        }
        if (pos_ >= s_.size() || s_[pos_] != '"') {
          diag_.Error(name_, t.line, t.col, "unterminated string");
          return false;
        }
        t.kind = Tok::String;
        t.text = text;
        Advance();
      } else {
        // The first match wins, so longer spellings must come before their prefixes: with "<<"
        // ahead of "<<=", the input "<<=" would split into "<<" and "=".
        static const char* kPuncts[] = {"<<=", ">>=", "++", "--", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=",
                                        "==", "!=", "<=", ">=", "&&", "||", "<<", ">>", "::", "##"};
        t.kind = Tok::Punct;
        for (const char* p : kPuncts) {
          size_t n = std::char_traits<char>::length(p);
          if (s_.compare(pos_, n, p) == 0) {
            t.text = p;
            break;
          }
        }
        if (t.text.empty()) {
          if (std::string("+-*/%=<>!&|^~?:;,.()[]{}#").find(c) == std::string::npos) {
            diag_.Error(name_, line_, col_, std::string("unexpected character '") +
                                                (std::isprint(static_cast<unsigned char>(c)) ? std::string(1, c) : "?") + "'");
            return false;
          }
          t.text = std::string(1, c);
        }
        // Advance moves one character, so it runs once per character of the punctuator to keep the
        // column right.
        for (size_t i = 0; i < t.text.size(); ++i) Advance();
      }
      cur.tokens.push_back(std::move(t));
    }
    if (!cur.tokens.empty() || cur.directive) lines.push_back(std::move(cur));
    return true;
  }

 private:
  // Returns a zero character past the end, so lookahead needs no bounds check by the caller.
  char Peek(size_t n) const { return pos_ + n < s_.size() ? s_[pos_ + n] : '\0'; }
  // Must be called with pos_ inside the text. Moving through here keeps line_ and col_ in step
  // with pos_.
  void Advance() {
    if (s_[pos_] == '\n') {
      ++line_;
      col_ = 1;
    } else {
      ++col_;
    }
    ++pos_;
  }
  const std::string& s_;
  int file_;
  const std::string& name_;
  Diagnostics& diag_;
  size_t pos_ = 0;
  int line_ = 1, col_ = 1;
};

// Macros, output and diagnostics are shared by the nested File calls, so a macro defined in an
// included file stays visible to the includer afterwards.
class Preprocessor {
 public:
  Preprocessor(const IncludeReader& include, Preprocessed& out, Diagnostics& diag)
      : include_(include), out_(out), diag_(diag) {}

  // Makes an object-like macro whose body is the lexed value, so name "N" with value "4" gives a
  // body of one number token. Messages from lexing go to a scratch object and do not reach the
  // caller's diagnostics.
  void Define(const std::string& name, const std::string& value) {
    Macro m;
    std::vector<Line> lines;
    Diagnostics scratch;
    int f = AddFile("<macro>");
    Lexer(value, f, "<macro>", scratch).Run(lines);
    for (auto& l : lines)
      for (auto& t : l.tokens) m.body.push_back(t);
    macros_[name] = std::move(m);
  }

  // Returns the index that tokens carry in their file field. Names are not merged, and each Define
  // takes an entry too: with two caller macros the main source is file 2.
  int AddFile(const std::string& name) {
    out_.files.push_back(name);
    return static_cast<int>(out_.files.size()) - 1;
  }

  // Lexes the whole text before acting on any directive, so lexical errors are reported even for
  // inactive blocks. The conditional stack is local, so an #if must be closed in the file that
  // opened it.
  bool File(const std::string& text, const std::string& name, int depth) {
    if (depth > kMaxIncludeDepth) {
      diag_.Error(name, 1, 1, "#include nested too deeply");
      return false;
    }
    int f = AddFile(name);
    std::vector<Line> lines;
    if (!Lexer(text, f, name, diag_).Run(lines)) return false;
    // Conditional stack: each entry is (active, anyTaken, parentActive).
    struct Cond {
      bool active, taken, parent;
    };
    std::vector<Cond> conds;
    auto active = [&] { return conds.empty() || conds.back().active; };
    // #line N "name": the lines after it are numbered from N, in a file of that name.
    int lineDelta = 0, lineFile = f;
    for (auto& line : lines) {
      if (line.directive) {
        if (line.tokens.empty()) continue;
        const Token& d = line.tokens[0];
        std::string dir = d.text;
        std::vector<Token> rest(line.tokens.begin() + 1, line.tokens.end());
        if (dir == "ifdef" || dir == "ifndef") {
          bool v = !rest.empty() && macros_.count(rest[0].text);
          if (dir == "ifndef") v = !v;
          bool p = active();
          conds.push_back({p && v, v, p});
        } else if (dir == "if") {
          bool p = active();
          // A condition inside an inactive region is not evaluated, so it cannot raise errors. The
          // entry is still pushed to pair with its #endif.
          bool v = p ? EvalCondition(rest, name, d) : false;
          conds.push_back({p && v, v, p});
        } else if (dir == "elif") {
          if (conds.empty()) return Fail(name, d, "#elif without #if");
          Cond& c = conds.back();
          // After a taken branch, or under an inactive parent, the expression is skipped. For "#if
          // 0 / #elif 1 / #else", the #elif sets active and taken, and the #else then computes
          // true && !true and stays off.
          if (c.taken || !c.parent) {
            c.active = false;
          } else {
            bool v = EvalCondition(rest, name, d);
            c.active = v;
            c.taken = v;
          }
        } else if (dir == "else") {
          if (conds.empty()) return Fail(name, d, "#else without #if");
          Cond& c = conds.back();
          c.active = c.parent && !c.taken;
          // Marks the group as used up, so a later #elif in it stays inactive.
          c.taken = true;
        } else if (dir == "endif") {
          if (conds.empty()) return Fail(name, d, "#endif without #if");
          conds.pop_back();
        } else if (!active()) {
          continue;
        } else if (dir == "define") {
          if (rest.empty() || rest[0].kind != Tok::Ident) return Fail(name, d, "#define needs a name");
          Macro m;
          size_t i = 1;
          // The parenthesis must touch the name to start a parameter list. In "#define F(x)" F is
          // at column 9 with length 1 and "(" at column 10, so it is function-like; in "#define F
          // (x)" the "(" belongs to the body.
          if (rest.size() > 1 && rest[1].text == "(" && rest[1].line == rest[0].line &&
              rest[1].col == rest[0].col + static_cast<int>(rest[0].text.size())) {
            m.function = true;
            i = 2;
            while (i < rest.size() && rest[i].text != ")") {
              if (rest[i].kind == Tok::Ident) m.params.push_back(rest[i].text);
              ++i;
            }
            if (i >= rest.size()) return Fail(name, d, "unterminated macro parameter list");
            ++i;
          }
          m.body.assign(rest.begin() + i, rest.end());
          macros_[rest[0].text] = std::move(m);
        } else if (dir == "undef") {
          if (!rest.empty()) macros_.erase(rest[0].text);
        } else if (dir == "include") {
          if (rest.empty() || (rest[0].kind != Tok::String && rest[0].text != "<"))
            return Fail(name, d, "#include expects \"file\"");
          std::string inc;
          if (rest[0].kind == Tok::String) {
            inc = rest[0].text;
          } else {
            // The angle-bracket form was lexed as ordinary tokens, so the path is rebuilt by
            // joining their text, without any spaces between them.
            for (size_t k = 1; k < rest.size() && rest[k].text != ">"; ++k) inc += rest[k].text;
          }
          // The reader may replace resolved; that name is then used for the nested file's messages
          // and passed to the reader for the includes inside it.
          std::string text, resolved = inc;
          if (!include_ || !include_(inc, name, text, resolved))
            return Fail(name, d, "cannot open include file '" + inc + "'");
          if (!File(text, resolved, depth + 1)) return false;
        } else if (dir == "error") {
          std::string msg;
          for (auto& t : rest) msg += (msg.empty() ? "" : " ") + t.text;
          return Fail(name, d, "#error " + msg);
        } else if (dir == "pragma") {
          // pack_matrix changes how later matrices are declared: the parser sees it as a token.
          if (active() && rest.size() >= 4 && rest[0].text == "pack_matrix" && rest[1].text == "(" &&
              rest[3].text == ")") {
            if (rest[2].text != "row_major" && rest[2].text != "column_major")
              return Fail(name, rest[2], "#pragma pack_matrix expects row_major or column_major");
            // The lexer produces no punctuator with this text, so the token cannot be confused
            // with one from source. It goes straight to the output, in order with the surrounding
            // tokens.
            Token t = rest[0];
            t.kind = Tok::Punct;
            t.text = "#pack_" + rest[2].text;
            out_.tokens.push_back(t);
          }
        } else if (dir == "line") {
          // The range check keeps the conversion to int below valid.
          if (rest.empty() || rest[0].kind != Tok::Number || rest[0].isFloat || rest[0].number < 1 ||
              rest[0].number > 2147483647.0 || (rest.size() > 1 && rest[1].kind != Tok::String) || rest.size() > 2)
            return Fail(name, d, "#line expects a line number and an optional \"file name\"");
          lineDelta = static_cast<int>(rest[0].number) - (d.line + 1);
          if (rest.size() > 1) lineFile = AddFile(rest[1].text);
        } else {
          return Fail(name, d, "unknown directive #" + dir);
        }
        continue;
      }
      if (!active()) continue;
      // Renumbering comes before expansion because expanded tokens and macro errors take their
      // position from these tokens.
      if (lineDelta != 0 || lineFile != f)
        for (auto& t : line.tokens) {
          t.line += lineDelta;
          t.file = lineFile;
        }
      if (!Expand(line.tokens, out_.tokens, 0)) return false;
      if (out_.tokens.size() > kMaxTokens) return Fail(name, line.tokens[0], "source too large");
    }
    if (!conds.empty()) {
      diag_.Error(name, lines.empty() ? 1 : lines.back().tokens.empty() ? 1 : lines.back().tokens.back().line, 1,
                  "missing #endif");
      return false;
    }
    return true;
  }

 private:
  // Returns false so that callers can report and leave in one statement.
  bool Fail(const std::string& file, const Token& t, const std::string& msg) {
    diag_.Error(file, t.line, t.col, msg);
    return false;
  }

  // Appends the expansion of in to out. Source is passed one logical line at a time, so the
  // arguments of a macro call must close within that line.
  bool Expand(const std::vector<Token>& in, std::vector<Token>& out, int depth) {
    if (depth > 64) {
      if (!in.empty()) Fail(out_.files[in[0].file], in[0], "macro expansion too deep");
      return false;
    }
    for (size_t i = 0; i < in.size(); ++i) {
      const Token& t = in[i];
      // A name whose own expansion is under way is copied unchanged, so "#define A A + 1" turns A
      // into "A + 1" and stops.
      auto it = t.kind == Tok::Ident && !active_.count(t.text) ? macros_.find(t.text) : macros_.end();
      if (it == macros_.end()) {
        out.push_back(t);
        // Checked during the expansion too, since macros that repeat one another can grow
        // exponentially within a single line.
        if (out.size() > kMaxTokens) return Fail(out_.files[t.file], t, "source too large");
        continue;
      }
      const Macro& m = it->second;
      std::vector<Token> body;
      if (m.function) {
        // A function-like name without a following "(" is an ordinary identifier.
        if (i + 1 >= in.size() || in[i + 1].text != "(") {
          out.push_back(t);
          continue;
        }
        std::vector<std::vector<Token>> args(1);
        // Commas split arguments only outside nested parentheses: F(a, g(b, c)) gives the two
        // arguments "a" and "g(b, c)".
        int level = 0;
        size_t j = i + 2;
        for (; j < in.size(); ++j) {
          const std::string& x = in[j].text;
          if (in[j].kind == Tok::Punct && x == "(") ++level;
          if (in[j].kind == Tok::Punct && x == ")") {
            if (level == 0) break;
            --level;
          }
          if (in[j].kind == Tok::Punct && x == "," && level == 0) {
            args.emplace_back();
            continue;
          }
          args.back().push_back(in[j]);
        }
        if (j >= in.size()) return Fail(out_.files[t.file], t, "unterminated macro call '" + t.text + "'");
        // F() parses as one empty argument. It is dropped for a macro without parameters, but kept
        // as an empty argument for a macro with one.
        if (m.params.empty() && args.size() == 1 && args[0].empty()) args.clear();
        if (args.size() != m.params.size())
          return Fail(out_.files[t.file], t, "wrong number of arguments to macro '" + t.text + "'");
        for (const Token& b : m.body) {
          size_t p = 0;
          while (p < m.params.size() && !(b.kind == Tok::Ident && m.params[p] == b.text)) ++p;
          if (p < m.params.size()) {
            std::vector<Token> expanded;
            // Arguments are expanded before this macro's name enters active_, so the inner call in
            // F(F(1)) is still replaced.
            if (!Expand(args[p], expanded, depth + 1)) return false;
            body.insert(body.end(), expanded.begin(), expanded.end());
          } else {
            body.push_back(b);
          }
        }
        // Leaves i on the closing parenthesis; the loop increment then steps past it.
        i = j;
      } else {
        body = m.body;
      }
      // The whole replacement, arguments included, takes the position of the macro name, so later
      // messages point at the use and not at the definition.
      for (auto& b : body) {
        b.file = t.file;
        b.line = t.line;
        b.col = t.col;
      }
      // The name is blocked only while its body is rescanned. It cannot have been in the set
      // already, as the lookup above excludes active names, so the erase removes no outer entry.
      active_.insert(t.text);
      bool ok = Expand(body, out, depth + 1);
      active_.erase(t.text);
      if (!ok) return false;
    }
    return true;
  }

  // #if expressions: integers, defined(X), ! ~ - + * / % + - < > <= >= == != && || ( ).
  bool EvalCondition(const std::vector<Token>& rest, const std::string& file, const Token& where) {
    std::vector<Token> pre;
    for (size_t i = 0; i < rest.size(); ++i) {
      // Must happen before Expand, which would otherwise replace the name being tested. With FOO
      // defined, "defined(FOO)" becomes a single number token of value 1.
      if (rest[i].text == "defined") {
        size_t j = i + 1;
        bool paren = j < rest.size() && rest[j].text == "(";
        if (paren) ++j;
        Token v = rest[i];
        v.kind = Tok::Number;
        v.number = j < rest.size() && macros_.count(rest[j].text) ? 1 : 0;
        pre.push_back(v);
        i = j + (paren ? 1 : 0);
        continue;
      }
      pre.push_back(rest[i]);
    }
    std::vector<Token> toks;
    if (!Expand(pre, toks, 0)) return false;
    size_t p = 0;
    bool ok = true;
    condDepth_ = 0;
    long long v = CondOr(toks, p, ok);
    // Leftover tokens are an error too: in "1 2" the parser stops after the 1 with p at 1 of 2.
    if (!ok || p != toks.size()) {
      Fail(file, where, "invalid #if expression");
      return false;
    }
    return v != 0;
  }
  long long CondPrimary(const std::vector<Token>& t, size_t& p, bool& ok) {
    // Each parenthesis or unary operator recurses: bound the depth so that no input runs
    // the stack out.
    struct Depth {
      int& d;
      explicit Depth(int& x) : d(++x) {}
      ~Depth() { --d; }
    } depth(condDepth_);
    if (p >= t.size() || condDepth_ > 128) {
      ok = false;
      return 0;
    }
    const Token& k = t[p++];
    // Converting a double beyond the range of long long is undefined, so larger values become 0. A
    // fraction is cut off, so 1.5 counts as 1.
    if (k.kind == Tok::Number) return k.number > 9e18 ? 0 : static_cast<long long>(k.number);
    if (k.kind == Tok::Ident) return 0;  // undefined names are 0
    if (k.text == "(") {
      long long v = CondOr(t, p, ok);
      if (p < t.size() && t[p].text == ")") ++p;
      else ok = false;
      return v;
    }
    if (k.text == "!") return !CondPrimary(t, p, ok);
    // Negates as unsigned because negating the smallest long long would overflow.
    if (k.text == "-") return static_cast<long long>(0ull - static_cast<unsigned long long>(CondPrimary(t, p, ok)));
    if (k.text == "+") return CondPrimary(t, p, ok);
    if (k.text == "~") return ~CondPrimary(t, p, ok);
    ok = false;
    return 0;
  }
  // Parses one precedence level, with looser operators at lower indexes. Operands come from the
  // next level, so in "1 + 2 * 3" the right side of + is already 6. The loop makes operators
  // left-associative: "8 - 3 - 2" goes 8, 5, 3.
  long long CondBinary(const std::vector<Token>& t, size_t& p, bool& ok, int level) {
    static const std::vector<std::vector<std::string>> kLevels = {
        {"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="}, {"<", ">", "<=", ">="}, {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}};
    if (level >= static_cast<int>(kLevels.size())) return CondPrimary(t, p, ok);
    long long a = CondBinary(t, p, ok, level + 1);
    while (ok && p < t.size() && t[p].kind == Tok::Punct) {
      const std::string op = t[p].text;
      bool found = false;
      for (auto& o : kLevels[level]) found |= o == op;
      // The token belongs to a looser level, to an enclosing parenthesis or to nothing valid; it
      // is left at p for the caller to judge.
      if (!found) break;
      ++p;
      long long b = CondBinary(t, p, ok, level + 1);
      // Add, subtract, multiply and left shift work on unsigned values so that overflow wraps
      // instead of being undefined. Shift counts outside 0 to 62 give 0. Dividing by zero, or the
      // smallest value by -1, makes the expression invalid for both / and %.
      if (op == "||") a = a || b;
      else if (op == "&&") a = a && b;
      else if (op == "|") a |= b;
      else if (op == "^") a ^= b;
      else if (op == "&") a &= b;
      else if (op == "==") a = a == b;
      else if (op == "!=") a = a != b;
      else if (op == "<") a = a < b;
      else if (op == ">") a = a > b;
      else if (op == "<=") a = a <= b;
      else if (op == ">=") a = a >= b;
      else if (op == "<<") a = (b >= 0 && b < 63) ? static_cast<long long>(static_cast<unsigned long long>(a) << b) : 0;
      else if (op == ">>") a = (b >= 0 && b < 63) ? a >> b : 0;
      else if (op == "+") a = static_cast<long long>(static_cast<unsigned long long>(a) + static_cast<unsigned long long>(b));
      else if (op == "-") a = static_cast<long long>(static_cast<unsigned long long>(a) - static_cast<unsigned long long>(b));
      else if (op == "*") a = static_cast<long long>(static_cast<unsigned long long>(a) * static_cast<unsigned long long>(b));
      else if (b == 0 || (b == -1 && a == INT64_MIN)) ok = false;
      else if (op == "/") a /= b;
      else a %= b;
    }
    return a;
  }
  long long CondOr(const std::vector<Token>& t, size_t& p, bool& ok) { return CondBinary(t, p, ok, 0); }
  int condDepth_ = 0;

  const IncludeReader& include_;
  Preprocessed& out_;
  Diagnostics& diag_;
  // Expand holds references into this map while it recurses, so nothing may change the map during
  // an expansion.
  std::map<std::string, Macro> macros_;
  // Names of the macros whose bodies are being rescanned.
  std::set<std::string> active_;
};

}  // namespace

// The caller's macros are defined first so that the source can test them from its first line. The
// output ends with an End token even on failure.
bool Preprocess(const std::string& source, const std::string& fileName,
                const std::vector<std::pair<std::string, std::string>>& macros, const IncludeReader& include,
                Preprocessed& out, Diagnostics& diag) {
  Preprocessor pp(include, out, diag);
  for (auto& m : macros) pp.Define(m.first, m.second);
  bool ok = pp.File(source, fileName, 0);
  Token end;
  end.kind = Tok::End;
  // Used when no tokens came out. Otherwise End sits just behind the last token: after a "}" at
  // column 1 it gets column 2.
  end.file = out.files.empty() ? 0 : static_cast<int>(out.files.size()) - 1;
  if (!out.tokens.empty()) {
    end.file = out.tokens.back().file;
    end.line = out.tokens.back().line;
    end.col = out.tokens.back().col + static_cast<int>(out.tokens.back().text.size());
  }
  out.tokens.push_back(end);
  return ok && !diag.failed;
}

}  // namespace d3dx9::hlsl
