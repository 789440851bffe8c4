// The program's resources: a resource script (menus, accelerator tables, dialogs, icons) that
// the build embeds in the program together with the files it names, read here on first use.
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "window_internal.h"

namespace win32::detail {
namespace {

// The bytes are held here as a copy; an icon statement refers to a file by name alone, and the
// match is made when the icon is asked for.
struct ResourceFile {
  std::string name;
  std::vector<unsigned char> bytes;
};

// The scripts and files are the lasting input and only grow. The four maps are derived from the
// scripts, can be rebuilt at any time, and are keyed by the normalised names that Name and
// ResourceNameText produce.
struct Resources {
  std::vector<std::string> scripts;
  std::vector<ResourceFile> files;
  // False means the maps don't yet reflect the scripts; Parsed sets it and AddResourceScript
  // resets it.
  bool parsed = false;
  std::map<std::string, std::vector<ResourceMenuItem>> menus;
  std::map<std::string, std::vector<ACCEL>> accelerators;
  std::map<std::string, ResourceDialog> dialogs;
  std::map<std::string, std::string> icons;  // resource name -> file name
};

// A function-local static is built on the first call, so a script registered during another source
// file's static initialisation still finds a constructed store.
Resources& Store() {
  static Resources store;
  return store;
}
// Held while a script is added and while the scripts are parsed, so that the maps aren't filled
// while the list of scripts is changing.
std::mutex storeMutex;

// ------------------------------------------------------------------------------------------
// Tokens

enum class Tok { End, Word, Number, String, Punct };
// For a String the text is already unescaped and without its quotes; for a Number it is the
// spelling as written, with the parsed result in value. A Punct holds exactly one character.
struct Token {
  Tok kind = Tok::End;
  std::string text;
  long long value = 0;
};

// Holds a reference to the script text rather than a copy, so the string must outlive the lexer.
class Lexer {
 public:
  explicit Lexer(const std::string& text) : s_(text) {}

  // Makes one pass over the text, returning the tokens and collecting the #define values on the
  // side. Since the whole script is lexed before parsing starts, a symbol also applies to
  // statements above its definition, and the last definition of a name wins.
  std::vector<Token> Run(std::map<std::string, long long>* defines) {
    std::vector<Token> out;
    bool lineStart = true;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '\n') { lineStart = true; ++i_; continue; }
      if (std::isspace(static_cast<unsigned char>(c))) { ++i_; continue; }
      if (c == '/' && Peek(1) == '/') { SkipLine(); continue; }
      if (c == '/' && Peek(1) == '*') {
        size_t end = s_.find("*/", i_ + 2);
        // A block comment that is never closed swallows the rest of the script.
        i_ = end == std::string::npos ? s_.size() : end + 2;
        continue;
      }
      // Spaces and comments leave lineStart as it is, so an indented directive is still
      // recognised, while a '#' after other tokens on the line becomes punctuation.
      if (c == '#' && lineStart) { Directive(defines); continue; }
      lineStart = false;
      if (c == '"') { out.push_back(String()); continue; }
      // A minus sign directly before a digit belongs to the number. Before a name or a parenthesis
      // it stays punctuation, which Term applies as negation.
      if (std::isdigit(static_cast<unsigned char>(c)) || (c == '-' && std::isdigit(static_cast<unsigned char>(Peek(1))))) {
        out.push_back(Number());
        continue;
      }
      if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        size_t start = i_;
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) ++i_;
        out.push_back(Token{Tok::Word, s_.substr(start, i_ - start), 0});
        continue;
      }
      out.push_back(Token{Tok::Punct, std::string(1, c), 0});
      ++i_;
    }
    return out;
  }

 private:
  char Peek(size_t ahead) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
  void SkipLine() {
    while (i_ < s_.size() && s_[i_] != '\n') ++i_;
  }
  // Consumes the line up to, but not including, its newline, so Run sees the newline and starts a
  // fresh line. Only a #define with both a name and a value has an effect; other directives are
  // passed over, and the text between them is still tokenised.
  void Directive(std::map<std::string, long long>* defines) {
    size_t end = s_.find('\n', i_);
    std::string line = s_.substr(i_, end == std::string::npos ? std::string::npos : end - i_);
    i_ = end == std::string::npos ? s_.size() : end;
    char name[128] = {};
    char value[128] = {};
    // The width of 127 leaves room for the terminating zero in each 128-byte buffer.
    if (std::sscanf(line.c_str(), "#define %127s %127s", name, value) == 2) {
      (*defines)[name] = std::strtoll(value, nullptr, 0);
    }
  }
  // Starts on the opening quote and ends past the closing one, or at the end of the text if there
  // is none.
  Token String() {
    Token t{Tok::String, "", 0};
    ++i_;
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == '"') {
        // Two quotes in a row stand for one quote inside the string, so this must be tested before
        // the quote is taken as the end.
        if (i_ < s_.size() && s_[i_] == '"') { t.text += '"'; ++i_; continue; }
        break;
      }
      if (c == '\\' && i_ < s_.size()) {
        char e = s_[i_++];
        switch (e) {
          case 't': t.text += '\t'; break;
          case 'n': t.text += '\n'; break;
          case 'a': t.text += '\b'; break;  // right-aligns in menus on the platform
          case '\\': t.text += '\\'; break;
          case '"': t.text += '"'; break;
          // An unknown escape keeps its backslash, so a path such as "res\icon.ico" comes through
          // unchanged.
          default: t.text += '\\'; t.text += e; break;
        }
        continue;
      }
      t.text += c;
    }
    return t;
  }
  // Takes letters along with digits so that hex digits, the 'x' and type suffixes stay in one
  // token. The suffixes are then stripped and base 0 picks the radix from the prefix: "0x10L"
  // becomes "0x10" and gives 16.
  Token Number() {
    size_t start = i_;
    if (s_[i_] == '-') ++i_;
    while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])))) ++i_;
    std::string text = s_.substr(start, i_ - start);
    std::string digits = text;
    while (!digits.empty() && (digits.back() == 'L' || digits.back() == 'l' || digits.back() == 'U' || digits.back() == 'u')) digits.pop_back();
    return Token{Tok::Number, text, std::strtoll(digits.c_str(), nullptr, 0)};
  }
  const std::string& s_;
  size_t i_ = 0;
};

// ------------------------------------------------------------------------------------------
// Symbols

const std::map<std::string, long long>& Constants() {
  // The macro turns each constant into a pair of its spelled name and its value; the # operator
  // uses the spelling as written, even if the constant is itself a macro. A constant that scripts
  // use must be listed here or defined in the script, or Symbol won't find it.
  static const std::map<std::string, long long> table = {
#define C(x) {#x, (long long)(x)}
      C(WS_OVERLAPPED), C(WS_POPUP), C(WS_CHILD), C(WS_MINIMIZE), C(WS_VISIBLE), C(WS_DISABLED),
      C(WS_CLIPSIBLINGS), C(WS_CLIPCHILDREN), C(WS_MAXIMIZE), C(WS_CAPTION), C(WS_BORDER),
      C(WS_DLGFRAME), C(WS_VSCROLL), C(WS_HSCROLL), C(WS_SYSMENU), C(WS_THICKFRAME), C(WS_GROUP),
      C(WS_TABSTOP), C(WS_MINIMIZEBOX), C(WS_MAXIMIZEBOX), C(WS_OVERLAPPEDWINDOW), C(WS_POPUPWINDOW),
      C(WS_EX_DLGMODALFRAME), C(WS_EX_TOPMOST), C(WS_EX_TOOLWINDOW), C(WS_EX_WINDOWEDGE),
      C(WS_EX_CLIENTEDGE), C(WS_EX_STATICEDGE), C(WS_EX_CONTROLPARENT), C(WS_EX_APPWINDOW),
      C(DS_ABSALIGN), C(DS_SYSMODAL), C(DS_3DLOOK), C(DS_FIXEDSYS), C(DS_NOFAILCREATE), C(DS_LOCALEDIT),
      C(DS_SETFONT), C(DS_MODALFRAME), C(DS_NOIDLEMSG), C(DS_SETFOREGROUND), C(DS_CONTROL), C(DS_CENTER),
      C(DS_CENTERMOUSE), C(DS_CONTEXTHELP), C(DS_SHELLFONT),
      C(BS_PUSHBUTTON), C(BS_DEFPUSHBUTTON), C(BS_CHECKBOX), C(BS_AUTOCHECKBOX), C(BS_RADIOBUTTON),
      C(BS_3STATE), C(BS_AUTO3STATE), C(BS_GROUPBOX), C(BS_AUTORADIOBUTTON), C(BS_OWNERDRAW), C(BS_LEFTTEXT),
      C(SS_LEFT), C(SS_CENTER), C(SS_RIGHT), C(SS_NOPREFIX), C(SS_NOTIFY), C(SS_CENTERIMAGE),
      C(CBS_SIMPLE), C(CBS_DROPDOWN), C(CBS_DROPDOWNLIST), C(CBS_OWNERDRAWFIXED), C(CBS_AUTOHSCROLL),
      C(CBS_SORT), C(CBS_HASSTRINGS), C(CBS_NOINTEGRALHEIGHT),
      C(IDOK), C(IDCANCEL), C(IDABORT), C(IDRETRY), C(IDIGNORE), C(IDYES), C(IDNO),
      C(VK_BACK), C(VK_TAB), C(VK_RETURN), C(VK_SHIFT), C(VK_CONTROL), C(VK_MENU), C(VK_PAUSE),
      C(VK_ESCAPE), C(VK_SPACE), C(VK_PRIOR), C(VK_NEXT), C(VK_END), C(VK_HOME), C(VK_LEFT), C(VK_UP),
      C(VK_RIGHT), C(VK_DOWN), C(VK_INSERT), C(VK_DELETE), C(VK_F1), C(VK_F2), C(VK_F3), C(VK_F4),
      C(VK_F5), C(VK_F6), C(VK_F7), C(VK_F8), C(VK_F9), C(VK_F10), C(VK_F11), C(VK_F12),
      C(VK_ADD), C(VK_SUBTRACT), C(VK_MULTIPLY), C(VK_DIVIDE),
#undef C
      {"IDC_STATIC", -1},
  };
  return table;
}

// A recursive-descent parser over the token list, with p_ as its one cursor. Helpers consume what
// they recognise and leave p_ alone otherwise, so the loops that call them must make sure it moves
// on.
class Parser {
 public:
  Parser(std::vector<Token> tokens, std::map<std::string, long long> defines, Resources* out)
      : t_(std::move(tokens)), defines_(std::move(defines)), out_(out) {}

  void Run() {
    while (!AtEnd()) {
      size_t before = p_;
      Statement();
      if (p_ == before) ++p_;  // never stall on something unknown
    }
  }

 private:
  bool AtEnd() const { return p_ >= t_.size(); }
  // Past the last token this yields a static End token, which matches no word or punctuation, so
  // callers can look at the current token without a bounds check.
  const Token& Cur() const {
    static const Token end;
    return AtEnd() ? end : t_[p_];
  }
  bool IsWord(const char* w) const { return Cur().kind == Tok::Word && Cur().text == w; }
  bool IsPunct(char c) const { return Cur().kind == Tok::Punct && Cur().text[0] == c; }
  bool Accept(char c) {
    if (!IsPunct(c)) return false;
    ++p_;
    return true;
  }
  bool IsBegin() const { return IsWord("BEGIN") || IsPunct('{'); }
  bool IsEndWord() const { return IsWord("END") || IsPunct('}'); }

  // The script's own definitions are searched first and so override a built-in constant of the
  // same name. On failure the output value is left untouched.
  bool Symbol(const std::string& name, long long* value) const {
    auto d = defines_.find(name);
    if (d != defines_.end()) { *value = d->second; return true; }
    auto c = Constants().find(name);
    if (c != Constants().end()) { *value = c->second; return true; }
    return false;
  }

  // On a token that can't start a term, sets ok to false, returns 0 and doesn't consume that
  // token. It never sets ok to true, so the caller must do so beforehand.
  long long Term(bool* ok) {
    if (Accept('(')) {
      long long v = Expr(ok);
      Accept(')');
      return v;
    }
    if (Accept('-')) return -Term(ok);
    if (Accept('~')) return ~Term(ok);
    const Token& tok = Cur();
    if (tok.kind == Tok::Number) { ++p_; return tok.value; }
    if (tok.kind == Tok::Word) {
      long long v = 0;
      if (Symbol(tok.text, &v)) { ++p_; return v; }
    }
    *ok = false;
    return 0;
  }

  // Applies '|' and '+' strictly from left to right with equal precedence: 1 | 1 + 1 is (1 | 1) +
  // 1, which gives 2.
  long long Expr(bool* ok) {
    long long v = Term(ok);
    while (*ok) {
      if (Accept('|')) v |= Term(ok);
      else if (Accept('+')) v += Term(ok);
      else break;
    }
    return v;
  }

  // A style: terms joined by "|", where "NOT x" removes x from what is there by default.
  DWORD Style(DWORD base) {
    bool ok = true;
    DWORD value = base;
    bool first = true;
    for (;;) {
      bool negate = false;
      if (IsWord("NOT")) { ++p_; negate = true; }
      long long term = Term(&ok);
      // A missing term ends the style without consuming anything, so an empty style field returns
      // the base unchanged and the comma after it is still there for the caller.
      if (!ok) break;
      // With a base of WS_CHILD | WS_VISIBLE, "NOT WS_VISIBLE | WS_GROUP" first clears the visible
      // bit, then adds the group bit, leaving WS_CHILD | WS_GROUP.
      if (negate) value &= ~DWORD(term);
      else value |= DWORD(term);
      first = false;
      if (!Accept('|')) break;
    }
    (void)first;
    return value;
  }

  // Drops the error flag: where no expression starts, the result is 0 and the cursor stays put.
  int Int() {
    bool ok = true;
    return int(Expr(&ok));
  }

  // Builds the map key for a resource name, and must agree with ResourceNameText or lookups miss.
  // With "#define IDR_MAIN 101", the name IDR_MAIN becomes "101", the same key as a plain 101; a
  // name with no numeric value is upper-cased, which makes its lookup case-insensitive.
  std::string Name(const Token& tok) const {
    if (tok.kind == Tok::Number) return std::to_string(tok.value & 0xFFFF);
    long long v = 0;
    if (tok.kind == Tok::Word && Symbol(tok.text, &v)) return std::to_string(v & 0xFFFF);
    std::string upper = tok.text;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    return upper;
  }

  void SkipToBegin() {
    while (!AtEnd() && !IsBegin()) ++p_;
  }

  // Counts nested blocks so that an inner END doesn't finish the skip: for BEGIN BEGIN END END the
  // depth goes 1, 2, 1, 0, and the cursor ends just past the last END.
  void SkipBlock() {
    SkipToBegin();
    int depth = 0;
    while (!AtEnd()) {
      if (IsBegin()) ++depth;
      else if (IsEndWord() && --depth == 0) { ++p_; return; }
      ++p_;
    }
  }

  // Expects a name followed by a type word, and hands the rest to the reader for that type. A
  // resource defined twice under one name and type keeps the later definition, also across
  // scripts, as they all fill the same maps.
  void Statement() {
    if (Cur().kind != Tok::Word && Cur().kind != Tok::Number && Cur().kind != Tok::String) return;
    Token nameTok = Cur();
    ++p_;
    // The name has been consumed but this token has not, so the next call tries it as the start of
    // a new statement.
    if (Cur().kind != Tok::Word) return;
    std::string type = Cur().text;
    ++p_;
    const std::string name = Name(nameTok);
    if (type == "ICON") {
      if (Cur().kind == Tok::String) {
        out_->icons[name] = Cur().text;
        ++p_;
      }
    } else if (type == "MENU" || type == "MENUEX") {
      SkipToBegin();
      out_->menus[name] = MenuBlock();
    } else if (type == "ACCELERATORS") {
      SkipToBegin();
      out_->accelerators[name] = AccelBlock();
    } else if (type == "DIALOG" || type == "DIALOGEX") {
      out_->dialogs[name] = Dialog();
    } else {
      SkipBlock();
    }
  }

  // Commas between options are optional here. The first token that is not an option ends the list
  // and is left for the caller.
  UINT MenuOptions() {
    UINT flags = 0;
    for (;;) {
      Accept(',');
      if (IsWord("GRAYED")) flags |= MF_GRAYED;
      else if (IsWord("INACTIVE")) flags |= MF_DISABLED;
      else if (IsWord("CHECKED")) flags |= MF_CHECKED;
      else if (IsWord("MENUBREAK")) flags |= MF_MENUBREAK;
      else if (IsWord("MENUBARBREAK")) flags |= MF_MENUBARBREAK;
      else if (IsWord("HELP")) flags |= MF_RIGHTJUSTIFY;
      else break;
      ++p_;
    }
    return flags;
  }

  // Reads one level of a menu and calls itself for each POPUP. It expects the cursor on BEGIN and
  // otherwise returns an empty list; the depth limit bounds the recursion on deeply nested input.
  std::vector<ResourceMenuItem> MenuBlock(int depth = 0) {
    std::vector<ResourceMenuItem> items;
    if (!IsBegin() || depth > 16) return items;
    ++p_;
    while (!AtEnd() && !IsEndWord()) {
      ResourceMenuItem item;
      if (IsWord("POPUP")) {
        ++p_;
        item.popup = true;
        if (Cur().kind == Tok::String) { item.text = Cur().text; ++p_; }
        item.flags = MenuOptions();
        item.children = MenuBlock(depth + 1);
      } else if (IsWord("MENUITEM")) {
        ++p_;
        if (IsWord("SEPARATOR")) {
          ++p_;
          item.separator = true;
        } else {
          if (Cur().kind == Tok::String) { item.text = Cur().text; ++p_; }
          Accept(',');
          // Menu ids are cut to 16 bits, so -1 is stored as 65535.
          item.id = UINT(Int()) & 0xFFFF;
          item.flags = MenuOptions();
        }
      } else {
        // Skips one unknown token, so the loop always moves forward.
        ++p_;
        continue;
      }
      items.push_back(std::move(item));
    }
    if (!AtEnd()) ++p_;  // END
    return items;
  }

  // Each entry is a key, a command id and then options. The key may be a quoted character or a
  // numeric expression such as VK_F1.
  std::vector<ACCEL> AccelBlock() {
    std::vector<ACCEL> entries;
    if (!IsBegin()) return entries;
    ++p_;
    while (!AtEnd() && !IsEndWord()) {
      const size_t start = p_;
      ACCEL a{};
      bool isString = false;
      std::string keyText;
      bool ok = true;
      if (Cur().kind == Tok::String) {
        isString = true;
        keyText = Cur().text;
        ++p_;
      } else {
        a.key = WORD(Expr(&ok));
      }
      const bool comma = Accept(',');
      a.cmd = WORD(Expr(&ok));
      // An entry counts only if its expressions were read and a comma separated key from command.
      ok = ok && comma;
      BYTE flags = 0;
      while (IsPunct(',')) {
        ++p_;
        // ASCII clears what VIRTKEY set, so the later of the two wins.
        if (IsWord("VIRTKEY")) flags |= FVIRTKEY;
        else if (IsWord("ASCII")) flags &= BYTE(~FVIRTKEY);
        else if (IsWord("ALT")) flags |= FALT;
        else if (IsWord("SHIFT")) flags |= FSHIFT;
        else if (IsWord("CONTROL")) flags |= FCONTROL;
        else if (IsWord("NOINVERT")) flags |= FNOINVERT;
        else break;
        ++p_;
      }
      // The key text is resolved only after the options are read, because its meaning depends on
      // VIRTKEY: "c" gives 67, the code of 'C', with VIRTKEY and 99 without.
      if (isString) {
        if (keyText.size() == 2 && keyText[0] == '^') {
          // A caret means a control character: "^C" gives 'C' - '@', that is 67 - 64 = 3.
          a.key = WORD(std::toupper(static_cast<unsigned char>(keyText[1])) - '@');
        } else if (!keyText.empty()) {
          unsigned char k = static_cast<unsigned char>(keyText[0]);
          // A virtual key named by its character is the upper-case letter's code.
          a.key = (flags & FVIRTKEY) ? WORD(std::toupper(k)) : WORD(k);
        }
      }
      a.fVirt = flags;
      if (!ok) {
        if (p_ == start) ++p_;  // not an entry: skip it rather than stall
        continue;
      }
      entries.push_back(a);
    }
    if (!AtEnd()) ++p_;
    return entries;
  }

  // Reads the position and size, then the header lines up to BEGIN, then the controls up to END.
  // Statement calls it with the cursor just past the type word.
  ResourceDialog Dialog() {
    ResourceDialog d;
    d.x = Int(); Accept(',');
    d.y = Int(); Accept(',');
    d.cx = Int(); Accept(',');
    d.cy = Int();
    // The default for a dialog with no STYLE line; a STYLE line replaces it entirely instead of
    // adding to it.
    d.style = WS_POPUP | WS_BORDER | WS_SYSMENU;
    bool styleGiven = false;
    while (!AtEnd() && !IsBegin()) {
      if (IsWord("STYLE")) {
        ++p_;
        d.style = Style(0);
        styleGiven = true;
      } else if (IsWord("EXSTYLE")) {
        ++p_;
        d.exStyle = Style(0);
      } else if (IsWord("CAPTION")) {
        ++p_;
        if (Cur().kind == Tok::String) { d.caption = Cur().text; ++p_; }
        // An explicit STYLE that came earlier is taken as final, so the caption text then adds no
        // title-bar style of its own.
        if (!styleGiven) d.style |= WS_CAPTION;
      } else if (IsWord("FONT")) {
        ++p_;
        // Only the size and face are kept. In FONT 8, "Tahoma", 400, 0 the trailing numbers are
        // read and dropped.
        d.fontPoints = Int();
        Accept(',');
        if (Cur().kind == Tok::String) { d.fontFace = Cur().text; ++p_; }
        while (Accept(',')) Int();
        d.style |= DS_SETFONT;
      } else {
        ++p_;
      }
    }
    // The input ended before any BEGIN, so the dialog is returned with its header and no controls.
    if (AtEnd()) return d;
    ++p_;  // BEGIN
    while (!AtEnd() && !IsEndWord()) {
      if (Cur().kind != Tok::Word) { ++p_; continue; }
      ResourceControl c;
      c.kind = Cur().text;
      ++p_;
      // The defaults implied by the keyword. The script's style is merged into them by Style, so a
      // script needs NOT to take one away, for example NOT WS_TABSTOP on a PUSHBUTTON.
      DWORD base = WS_CHILD | WS_VISIBLE;
      if (c.kind == "LTEXT") base |= SS_LEFT | WS_GROUP;
      else if (c.kind == "RTEXT") base |= SS_RIGHT | WS_GROUP;
      else if (c.kind == "CTEXT") base |= SS_CENTER | WS_GROUP;
      else if (c.kind == "GROUPBOX") base |= BS_GROUPBOX;
      else if (c.kind == "PUSHBUTTON") base |= BS_PUSHBUTTON | WS_TABSTOP;
      else if (c.kind == "DEFPUSHBUTTON") base |= BS_DEFPUSHBUTTON | WS_TABSTOP;
      else if (c.kind == "AUTORADIOBUTTON") base |= BS_AUTORADIOBUTTON;
      else if (c.kind == "RADIOBUTTON") base |= BS_RADIOBUTTON;
      else if (c.kind == "CHECKBOX") base |= BS_CHECKBOX | WS_TABSTOP;
      else if (c.kind == "AUTOCHECKBOX") base |= BS_AUTOCHECKBOX | WS_TABSTOP;
      else if (c.kind == "COMBOBOX") base |= WS_TABSTOP;
      // The generic CONTROL form names its window class and gives the style before the position,
      // whereas the keyword forms imply the class and put an optional style last.
      if (c.kind == "CONTROL") {
        if (Cur().kind == Tok::String) { c.text = Cur().text; ++p_; }
        Accept(',');
        c.id = Int(); Accept(',');
        if (Cur().kind == Tok::String) { c.className = Cur().text; ++p_; }
        Accept(',');
        c.style = Style(base);
        Accept(',');
        c.x = Int(); Accept(',');
        c.y = Int(); Accept(',');
        c.cx = Int(); Accept(',');
        c.cy = Int();
        if (Accept(',')) c.exStyle = Style(0);
      } else {
        // These kinds have no text field in the script; their first value is the id.
        if (c.kind != "COMBOBOX" && c.kind != "LISTBOX" && c.kind != "EDITTEXT") {
          if (Cur().kind == Tok::String) { c.text = Cur().text; ++p_; }
          Accept(',');
        }
        c.id = Int(); Accept(',');
        c.x = Int(); Accept(',');
        c.y = Int(); Accept(',');
        c.cx = Int(); Accept(',');
        c.cy = Int();
        c.style = base;
        if (Accept(',')) {
          // An empty style field still lets the extended style after it be read, as Style stops at
          // the second comma.
          c.style = Style(base);
          if (Accept(',')) c.exStyle = Style(0);
        }
        if (c.kind == "COMBOBOX") c.className = "ComboBox";
        else if (c.kind == "LTEXT" || c.kind == "RTEXT" || c.kind == "CTEXT") c.className = "Static";
        else c.className = "Button";
      }
      d.controls.push_back(c);
    }
    if (!AtEnd()) ++p_;
    return d;
  }

  std::vector<Token> t_;
  size_t p_ = 0;
  std::map<std::string, long long> defines_;
  Resources* out_;
};

// Parses all scripts on the first lookup after a change, then returns the filled store at once on
// later calls. Each script gets its own defines, so a symbol from one script is unknown in the
// next.
Resources& Parsed() {
  std::lock_guard<std::mutex> lock(storeMutex);
  Resources& store = Store();
  if (!store.parsed) {
    store.parsed = true;
    for (const std::string& script : store.scripts) {
      std::map<std::string, long long> defines;
      auto tokens = Lexer(script).Run(&defines);
      Parser(std::move(tokens), std::move(defines), &store).Run();
    }
  }
  return store;
}

}  // namespace

// Turns a caller's resource name into the map key. A number packed into the pointer, the text
// "#101" and a script's numeric name 101 all meet at the key "101"; other text is upper-cased.
std::string ResourceNameText(LPCSTR name) {
  // Must come before the integer test, which null would also pass, giving the key "0".
  if (!name) return {};
  // Such a pointer is a number and not an address, so this test has to precede any read of the
  // text.
  if (IS_INTRESOURCE(name)) return std::to_string(reinterpret_cast<uintptr_t>(name));
  std::string text = name;
  if (!text.empty() && text[0] == '#') return std::to_string(std::strtoul(text.c_str() + 1, nullptr, 10));
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The result points into the store and is owned by it; adding another script clears the map and
// leaves the pointer dangling. It is null when the name is unknown. The accelerator and dialog
// lookups below follow the same rule.
const std::vector<ResourceMenuItem>* FindMenuResource(LPCSTR name) {
  Resources& r = Parsed();
  auto it = r.menus.find(ResourceNameText(name));
  return it == r.menus.end() ? nullptr : &it->second;
}

const std::vector<ACCEL>* FindAcceleratorResource(LPCSTR name) {
  Resources& r = Parsed();
  auto it = r.accelerators.find(ResourceNameText(name));
  return it == r.accelerators.end() ? nullptr : &it->second;
}

const ResourceDialog* FindDialogResource(LPCSTR name) {
  Resources& r = Parsed();
  auto it = r.dialogs.find(ResourceNameText(name));
  return it == r.dialogs.end() ? nullptr : &it->second;
}

// Works in two steps, from resource name to file name and from there to the embedded bytes. The
// outputs are written only on success; an icon whose file was not registered counts as not found.
bool FindIconResource(LPCSTR name, std::vector<unsigned char>* bytes, std::string* resourceName) {
  Resources& r = Parsed();
  const std::string key = ResourceNameText(name);
  auto it = r.icons.find(key);
  if (it == r.icons.end()) return false;
  for (const auto& file : r.files) {
    const std::string& n = file.name;
    const std::string& want = it->second;
    // Accepts an exact name or a match on whole trailing path parts. For "app.ico", "res/app.ico"
    // matches because the character at 11 - 7 - 1 = 3 is '/', but "myapp.ico" doesn't. The first
    // match in order of registration wins.
    if (n == want || (n.size() > want.size() && n.compare(n.size() - want.size(), want.size(), want) == 0 &&
                      n[n.size() - want.size() - 1] == '/')) {
      *bytes = file.bytes;
      *resourceName = key;
      return true;
    }
  }
  return false;
}

// The three arrays must each hold fileCount entries. Names and bytes are copied, so the caller's
// buffers needn't outlive the call; a null script counts as an empty one.
void AddResourceScript(const char* script, const char* const* fileNames, const unsigned char* const* fileData,
                       const size_t* fileSizes, size_t fileCount) {
  std::lock_guard<std::mutex> lock(storeMutex);
  Resources& store = Store();
  store.scripts.emplace_back(script ? script : "");
  for (size_t i = 0; i < fileCount; ++i) {
    store.files.push_back(ResourceFile{fileNames[i], std::vector<unsigned char>(fileData[i], fileData[i] + fileSizes[i])});
  }
  // Nothing is parsed here. Dropping the maps makes the next lookup rebuild them from all scripts
  // in the order they were added.
  store.parsed = false;
  store.menus.clear();
  store.accelerators.clear();
  store.dialogs.clear();
  store.icons.clear();
}

}  // namespace win32::detail

// Called by the code the build generates from a resource script (resources/CMakeLists.txt).
void win32_AddResourceScript(const char* script, const char* const* fileNames, const unsigned char* const* fileData,
                             const size_t* fileSizes, size_t fileCount) {
  win32::detail::AddResourceScript(script, fileNames, fileData, fileSizes, fileCount);
}

HMODULE GetModuleHandleA(LPCSTR moduleName) {
  // Only the program itself is a module here.
  if (moduleName) {
    // The error code is set before returning, so a caller that gets null can ask GetLastError for
    // the reason.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // A fixed non-null value, the same on each call.
  return reinterpret_cast<HMODULE>(uintptr_t(0x400000));
}
