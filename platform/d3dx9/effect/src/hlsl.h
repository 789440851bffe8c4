// The HLSL front end: tokens, preprocessor, syntax tree and the parsed effect.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace d3dx9::hlsl {

// Collected diagnostics. Every message is one line "file(line,col): error: text".
struct Diagnostics {
  std::vector<std::string> lines;
  bool failed = false;
  void Error(const std::string& file, int line, int col, const std::string& text);
  // A warning: reported with the errors (or alone, with a program that compiles), once per place.
  void Warning(const std::string& file, int line, int col, const std::string& text);
  std::string Text() const;
};

enum class Tok { End, Ident, Number, String, Punct };

struct Token {
  Tok kind = Tok::End;
  std::string text;
  double number = 0;
  bool isFloat = false;
  int file = 0;  // index into Preprocessed::files
  int line = 1, col = 1;
};

// Reads an included file's text and gives the name it is known by in messages (and as the
// base of its own includes); returns false when it cannot be opened.
using IncludeReader = std::function<bool(const std::string& name, const std::string& fromFile, std::string& text,
                                         std::string& resolved)>;

struct Preprocessed {
  std::vector<std::string> files;
  std::vector<Token> tokens;  // ends with one Tok::End
};

bool Preprocess(const std::string& source, const std::string& fileName,
                const std::vector<std::pair<std::string, std::string>>& macros, const IncludeReader& include,
                Preprocessed& out, Diagnostics& diag);

// ---- types ----
enum class Base { Void, Bool, Int, Float, String, Texture, Sampler, Struct };
enum class ObjDim { Any, D1, D2, D3, Cube };

struct StructDef;

struct Type {
  Base base = Base::Void;
  int rows = 1, cols = 1;  // scalar 1x1, vector 1xN, matrix RxC (isMatrix)
  bool isMatrix = false;
  bool rowMajor = false;
  bool isUnsigned = false;  // uint / dword (Base::Int)
  int arraySize = 0;  // 0: not an array
  std::vector<int> moreDims;  // the inner sizes of a multi-dimensional array, outer first
  ObjDim dim = ObjDim::Any;
  const StructDef* def = nullptr;

  bool IsNumeric() const { return base == Base::Bool || base == Base::Int || base == Base::Float; }
  bool IsScalar() const { return IsNumeric() && !isMatrix && cols == 1 && arraySize == 0; }
  bool IsVector() const { return IsNumeric() && !isMatrix && arraySize == 0; }
  int ElemComps() const;  // components of one element (of the innermost array)
  int Comps() const {
    int n = ElemComps() * (arraySize ? arraySize : 1);
    for (int d : moreDims) n *= d;
    return n;
  }
  // One element: the array's inner dimensions, or the element type.
  Type Element() const {
    Type t = *this;
    if (t.moreDims.empty()) {
      t.arraySize = 0;
    } else {
      t.arraySize = t.moreDims.front();
      t.moreDims.erase(t.moreDims.begin());
    }
    return t;
  }
  bool SameArray(const Type& o) const { return arraySize == o.arraySize && moreDims == o.moreDims; }
  std::string Name() const;
};

struct Field {
  std::string name;
  Type type;
  std::string semantic;
};
struct StructDef {
  std::string name;
  std::vector<Field> fields;
  int Offset(size_t i) const {
    int o = 0;
    for (size_t k = 0; k < i; ++k) o += fields[k].type.Comps();
    return o;
  }
};

// ---- syntax tree ----
struct Loc {
  int file = 0, line = 1, col = 1;
};

struct Expr;
using ExprP = std::unique_ptr<Expr>;
enum class EK { Number, Bool, Name, Member, Index, Call, Construct, Cast, Unary, Binary, Assign, Ternary, IncDec, InitList };

struct Expr {
  EK kind;
  Loc loc;
  double number = 0;
  bool isFloat = true;
  std::string name;  // Name, Member field, Call function, operator text
  Type type;         // Construct / Cast target
  bool prefix = false;
  std::vector<ExprP> args;
};

struct StateValue {
  Loc loc;
  std::string name;  // state name
  int index = -1;    // Name[index]
  // compile profile fn(args)
  bool isCompile = false;
  std::string profile, function;
  std::vector<ExprP> args;
  // otherwise a value: identifier, number, or <name>/(name) reference
  std::string ident;
  bool isNumber = false;
  double number = 0;
  bool isNull = false;
  std::vector<double> numbers;  // { a, b, ... } lists
  // any other expression: a constant, a parameter, or an element of an array of shaders
  std::shared_ptr<Expr> expr;
};

// An annotation: `< type name = value; ... >` on a parameter, technique or pass.
struct Annotation {
  Loc loc;
  std::string name;
  Type type;
  std::string stringValue;  // string annotations
  ExprP init;               // the others: a constant
};

struct Stmt;
using StmtP = std::unique_ptr<Stmt>;
enum class SK { Block, Var, Expr, If, For, While, DoWhile, Return, Discard, Break, Continue, Empty, Switch, Case };

struct VarDecl {
  Loc loc;
  std::string name;
  Type type;
  bool isStatic = false, isConst = false, isUniform = false;
  std::string semantic;
  int registerIndex = -1;
  char registerFile = 0;
  std::string registerProfile;  // register(ps_3_0, c2) / register(vs, c0): only for that profile
  ExprP init;
  std::string stringValue;  // string parameters
  // sampler_state { Name = value; }
  struct SamplerState {
    Loc loc;
    std::string name;
    std::string value;  // identifier or number text; for Texture the texture's name
    int textureIndex = -1;  // Texture = <t[n]>
    bool isNumber = false;
    double number = 0;
    std::shared_ptr<Expr> expr;  // any other value: a constant expression
  };
  std::vector<SamplerState> samplerStates;
  std::vector<std::vector<SamplerState>> elementStates;  // an array of samplers: per element
  bool hasSamplerState = false;
  // VertexShader / PixelShader objects: what they are set to (compile ..., NULL or another one).
  bool isShader = false, pixelShader = false;
  std::unique_ptr<StateValue> shader;
  std::vector<Annotation> annotations;
};

struct Stmt {
  SK kind;
  Loc loc;
  std::vector<StmtP> body;  // Block
  std::vector<VarDecl> vars;  // Var
  ExprP expr;                 // Expr, Return, If/While condition, For condition
  StmtP init, step;           // For (step is an Expr statement)
  StmtP then, otherwise;
  // [name] or [name(arg)] before the statement (arg -1 when absent).
  struct Attribute {
    Loc loc;
    std::string name;
    int arg = -1;
  };
  std::vector<Attribute> attrs;
  // Switch: body holds Case statements; Case: expr is the label (null for default), body its statements.
};

struct Param {
  Loc loc;
  std::string name;
  Type type;
  bool in = true, out = false, uniform = false, isConst = false;
  std::string semantic;
  ExprP def;
};

struct Function {
  Loc loc;
  std::string name;
  Type ret;
  std::string semantic;
  std::vector<Param> params;
  StmtP body;  // null for a prototype
};

struct Pass {
  Loc loc;
  std::string name;
  std::vector<StateValue> states;
  std::vector<Annotation> annotations;
};
struct Technique {
  Loc loc;
  std::string name;
  std::vector<Pass> passes;
  std::vector<Annotation> annotations;
};

struct Module {
  std::vector<std::string> files;
  std::vector<std::unique_ptr<StructDef>> structs;
  std::vector<VarDecl> globals;
  std::vector<std::unique_ptr<Function>> functions;
  std::vector<Technique> techniques;

  const Function* FindFunction(const std::string& name) const;
  int FindGlobal(const std::string& name) const;
};

bool Parse(const Preprocessed& pp, Module& module, Diagnostics& diag);

// ---- code generation ----
enum class Stage { Vertex, Pixel };
struct Profile {
  Stage stage;
  int major, minor;
};
bool ParseProfile(const std::string& name, Profile& out);

// Where a global parameter lives in a compiled shader.
struct Binding {
  int global;  // index into Module::globals
  int regSet;  // D3DXRS_FLOAT4 or D3DXRS_SAMPLER
  int regIndex;
  int regCount;
};

struct CompiledShader {
  Profile profile;
  std::vector<uint32_t> code;  // with a CTAB comment
  std::vector<Binding> bindings;
  int instructionCount = 0;
};

// Constant registers of a uniform of type `t`, and where each of its components (in the order
// of its value: fields, elements, rows) lands: register * 4 + component. Every element, field
// and matrix row or column starts a register.
int UniformRegisters(const Type& t);
void UniformLayout(const Type& t, std::vector<int>& slots);

// `args` are the uniform arguments of a compile statement (may be empty).
bool CompileFunction(const Module& module, const std::string& function, const Profile& profile,
                     const std::vector<const Expr*>& args, const Loc& where, CompiledShader& out, Diagnostics& diag);

// Evaluates a constant initialiser to floats (for parameter defaults); false when not constant.
bool EvalConstant(const Module& module, const Expr& e, const Type& type, std::vector<float>& out, Diagnostics& diag);
// A constant of any numeric shape (a state's value): its components and how many there are.
bool EvalAnyConstant(const Module& module, const Expr& e, std::vector<float>& out, int& comps, Diagnostics& diag);

}  // namespace d3dx9::hlsl
