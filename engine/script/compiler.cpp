/*
 * Turns a syntax tree into a tree of runnable expression and statement nodes, deciding for each
 * name whether it is a slot of a function, an attribute of the instance or something looked up by
 * name at run time. Each Compiler entry point makes a new CompilerImpl and a new Scope, then
 * stmt() and expr() switch on the node kind and recurse. A lookup can change its Scope: a variable
 * found in an enclosing function gets a slot and a capture here. For that reason function()
 * declares parameters and assigned names first, compiles the body next, and reads the slot count
 * and captures last. The inQuery_ flag, shared by these methods, says whether names are columns.
 */
#include "engine/script/compiler.h"
#include "engine/values/vector.h"

#include <unordered_set>

#include "engine/functions/registry.h"
#include "engine/script/code_statements.h"
#include "engine/script/compiler_scope.h"
#include "engine/script/literal_values.h"
#include "engine/script/meta_code.h"
#include "engine/script/operators.h"
#include "engine/script/sql_compile.h"
#include "engine/script/value_convert.h"
#include "engine/script/value_slots.h"
#include "engine/util/util.h"

namespace vlm::script {

// ---- scopes --------------------------------------------------------------------------------------

int ClassInfo::attributeIndex(const std::string& n) const {
  // The position found here goes into SelfAttrRef and into SELF_ATTR targets as the attribute's
  // number, so the list must keep the order in which defineClass gives the attributes to
  // DefineClassStmt.
  for (size_t i = 0; i < attributes.size(); ++i)
    if (attributes[i] == n) return static_cast<int>(i);
  return -1;
}

// call() asks this before it turns to the registry for the function to call, so inside its class a
// method hides a builtin of the same name.
bool ClassInfo::hasMethod(const std::string& n) const {
  for (const auto& m : methods)
    if (m == n) return true;
  return false;
}

// Adding a name twice is harmless but does not update it: the first slot and the first readOnly
// flag stay. For def f(x) { x = 1 } the parameter takes slot 0 as read-only, and the later add(x,
// false) for the assigned name returns 0 and leaves it read-only.
int Scope::add(const std::string& name, bool readOnly) {
  auto it = slots_.find(name);
  if (it != slots_.end()) return it->second;
  // Slots are numbered from 0 without gaps, and readOnly_ has one entry per slot, so its size is
  // the next free number. The two insertions below must stay together.
  int slot = static_cast<int>(readOnly_.size());
  slots_.emplace(name, slot);
  readOnly_.push_back(readOnly);
  return slot;
}

// Looks in this function's own slots, then at the class's attributes, then in the enclosing
// functions. A result of -1 means "no slot here", and the caller goes on to attributes and
// globals. The top scope gives -1 for each name, so script variables are reached by name.
int Scope::find(const std::string& name) {
  if (top_) return -1;
  auto it = slots_.find(name);
  if (it != slots_.end()) return it->second;
  // An attribute stops the search before the enclosing function is asked; name() and target() then
  // find the attribute themselves.
  if (cls_ && cls_->attributeIndex(name) >= 0) return -1;
  if (!outer_) return -1;
  int outerSlot = outer_->find(name);
  if (outerSlot < 0) return -1;
  // A captured variable becomes an ordinary slot of this function, paired with the slot it comes
  // from. If x is slot 0 of f and is used in h, nested in g, nested in f, the recursion first
  // gives g a slot filled from 0, then gives h a slot filled from g's. Later lookups hit slots_,
  // so the capture is recorded once.
  int slot = add(name, false);
  captures_.emplace_back(outerSlot, slot);
  return slot;
}

namespace compiler_detail {

// Being [[noreturn]], a call may end a switch case or a function branch with no break or return
// after it.
[[noreturn]] void fail(const SyntaxNode& node, const std::string& message) {
  throw SyntaxException("Syntax error at line " + std::to_string(node.position().line) + ", column " +
                        std::to_string(node.position().column) + ": " + message);
}

// Names a function body assigns (its locals), not looking into nested functions.
void collectAssigned(const SyntaxNode* node, std::vector<std::string>& out) {
  // Optional parts, such as a missing else branch, arrive here as null.
  if (!node) return;
  switch (node->kind()) {
    case NodeKind::Block:
      for (const auto& s : static_cast<const BlockNode*>(node)->statements) collectAssigned(s.get(), out);
      break;
    case NodeKind::Assign:
      // Only plain names become locals. In x[i] = v or x.a = v the target is an index or member
      // node, so x is not declared and can still resolve to a captured or global variable.
      for (const auto& t : static_cast<const AssignNode*>(node)->targets)
        if (t->kind() == NodeKind::Name) out.push_back(static_cast<const NameNode*>(t.get())->name);
      break;
    case NodeKind::If: {
      auto* n = static_cast<const IfNode*>(node);
      collectAssigned(n->thenBranch.get(), out);
      collectAssigned(n->elseBranch.get(), out);
      break;
    }
    case NodeKind::For: {
      auto* n = static_cast<const ForNode*>(node);
      out.push_back(n->variable);
      collectAssigned(n->body.get(), out);
      break;
    }
    case NodeKind::While: collectAssigned(static_cast<const WhileNode*>(node)->body.get(), out); break;
    case NodeKind::DoWhile: collectAssigned(static_cast<const DoWhileNode*>(node)->body.get(), out); break;
    case NodeKind::Try: {
      auto* n = static_cast<const TryNode*>(node);
      collectAssigned(n->body.get(), out);
      if (!n->variable.empty()) out.push_back(n->variable);
      collectAssigned(n->handler.get(), out);
      break;
    }
    // The name of a nested function is a local of this one, but what its body assigns belongs to
    // its own scope, which function() fills when it compiles that body.
    case NodeKind::Function: {
      auto* n = static_cast<const FunctionNode*>(node);
      if (!n->name.empty()) out.push_back(n->name);
      break;
    }
    default:
      break;
  }
}

// The default value that fixes an attribute's type: INT, DOUBLE[], DECIMAL64(2),
// ANY, or a class name (any instance).
ConstantPtr attributeDefault(const AttributeSpec& a, const SyntaxNode& where) {
  // The text is taken apart from its end: for DECIMAL64(2)[] the brackets go first and set
  // `vector`, then the parenthesis gives scale 2 and cuts the type to DECIMAL64. Looking for the
  // parenthesis first would drop the brackets unseen. `a.type` stays whole for the messages.
  std::string type = a.type;
  bool vector = type.size() > 2 && type.compare(type.size() - 2, 2, "[]") == 0;
  if (vector) type.resize(type.size() - 2);
  int scale = 0;
  size_t paren = type.find('(');
  if (paren != std::string::npos) {
    scale = std::atoi(type.c_str() + paren + 1);
    type.resize(paren);
  }
  int code = getDataTypeCode(Util::upper(type));
  // Unknown names read as OBJECT: another class, so any instance (or value) fits.
  if (Util::upper(type) == "ANY" || code == DT_OBJECT || code == DT_VOID) {
    // A vector needs a concrete element type, so ANY[] or a class name followed by [] is refused,
    // while the plain form is accepted with a null default.
    if (vector) fail(where, "the attribute [" + a.name + "] has an unknown element type " + a.type);
    return Util::nullConstant();
  }
  if (vector) {
    // The default is an empty vector, which carries the element type and scale without any
    // elements.
    VectorPtr v = Util::createVector(code, 0, 0, true, scale);
    if (!v) fail(where, "the attribute [" + a.name + "] has a type without vectors: " + a.type);
    return v;
  }
  ConstantPtr v = Util::createNullConstant(code, scale);
  if (!v) fail(where, "the attribute [" + a.name + "] has an unsupported type " + a.type);
  return v;
}

// Holds the recursive compile steps. Scopes are passed as parameters, since each function has its
// own, and the object itself is handed to compileSqlStatement as the ExprCompiler, so that the
// parts of a query can be compiled through compileExpr.
class CompilerImpl : public ExprCompiler {
 public:
  ExprCode expr(const ExprNode& node, Scope& scope);
  // Inside a query its names are column references (see sql_compile.h).
  ExprCode compileExpr(const ExprNode& node, Scope& scope, bool inQuery) override {
    // Queries and ordinary expressions nest in each other, so the caller's mode is put back
    // afterwards, also when a syntax error passes through; otherwise the rest of the outer
    // expression would resolve its names in the wrong mode.
    bool outer = inQuery_;
    inQuery_ = inQuery;
    ExprCode out;
    try {
      out = expr(node, scope);
    } catch (...) {
      inQuery_ = outer;
      throw;
    }
    inQuery_ = outer;
    return out;
  }
  StmtCode stmt(const SyntaxNode& node, Scope& scope, bool keepValue);
  std::vector<StmtCode> statements(const std::vector<NodePtr>& nodes, Scope& scope, bool keepLast);
  ObjectPtr<FunctionLiteral> function(const FunctionNode& node, Scope& outer, const ClassInfo* cls);

 private:
  ExprCode name(const NameNode& node, Scope& scope);
  ExprCode call(const CallNode& node, Scope& scope);
  ExprCode binary(const BinaryNode& node, Scope& scope);
  ExprCode index(const IndexNode& node, Scope& scope);
  ExprCode rangeBound(const ExprNode& node, Scope& scope);
  std::vector<ExprCode> exprs(const std::vector<ExprPtr>& nodes, Scope& scope);
  // The variable a statement stores into; `rebinds` false when the statement only changes
  // the variable's value in place (x[i] = v, x.a = v) and never gives it another one.
  VarTarget target(const std::string& name, Scope& scope, bool rebinds = true);
  StmtCode assign(const AssignNode& node, Scope& scope);
  StmtCode defineClass(const ClassNode& node, Scope& scope);
  StmtCode block(const NodePtr& node, Scope& scope);

  // True while names are compiled as column references. name(), binary() and the member case of
  // expr() read it; compileExpr() and function() set it for a whole subtree, binary() for a single
  // name.
  bool inQuery_ = false;
};

std::vector<ExprCode> CompilerImpl::exprs(const std::vector<ExprPtr>& nodes, Scope& scope) {
  std::vector<ExprCode> out;
  out.reserve(nodes.size());
  for (const auto& n : nodes) {
    // Lists compiled here can't have gaps. The places where a gap has a meaning, partial
    // application and open ranges, test for Omitted themselves and do not come through here.
    if (n->kind() == NodeKind::Omitted) fail(*n, "an argument is missing");
    out.push_back(expr(*n, scope));
  }
  return out;
}

// The order is local or captured slot, then attribute, then global. A global is kept as a name
// only, so an undefined variable is no error at this point.
ExprCode CompilerImpl::name(const NameNode& node, Scope& scope) {
  ExprCode variable;
  int slot = scope.find(node.name);
  if (slot >= 0) variable = new LocalRef(node.position(), slot, node.name);
  if (const ClassInfo* cls = scope.classInfo(); !variable && cls) {
    int attr = cls->attributeIndex(node.name);
    if (attr >= 0) variable = new SelfAttrRef(node.position(), attr);
  }
  if (!variable) variable = new GlobalRef(node.position(), node.name);
  // The variable reference is built even inside a query because columnReference takes it along;
  // the false here, unlike the true in binary(), does not give the variable precedence over the
  // column.
  return inQuery_ ? columnReference(node, variable, false) : variable;
}

// Picks the kind of call by what the name means here: a local variable first, then a method of the
// class, then a registered function, and last a call by name. A local named f therefore wins over
// a builtin f. The arguments are moved into the node, so letNamesTakeFunctions has to run before
// that.
ExprCode CompilerImpl::call(const CallNode& node, Scope& scope) {
  std::vector<ExprCode> args = exprs(node.args, scope);
  if (node.callee->kind() == NodeKind::Name) {
    const std::string& fname = static_cast<const NameNode*>(node.callee.get())->name;
    int slot = scope.find(fname);
    // A builtin that is not shadowed takes functions where its parameters say so.
    FunctionDefPtr builtin = slot >= 0 ? FunctionDefPtr() : FunctionRegistry::instance().find(fname);
    letNamesTakeFunctions(node.args, args, builtin.get());
    if (slot >= 0) return new ValueCall(node.position(), new LocalRef(node.callee->position(), slot, fname), std::move(args));
    // Inside a class, a bare method name calls the method on the instance; the class's
    // own name still constructs a new instance.
    if (const ClassInfo* cls = scope.classInfo())
      if (cls->hasMethod(fname) && fname != cls->name) return new SelfMethodCall(node.position(), fname, std::move(args));
    // A namespaced function (Module::name) comes and goes with its module: looked up
    // on every call, so compiled script never calls one that was removed.
    bool namespaced = fname.find("::") != std::string::npos;
    if (FunctionDefPtr fn = namespaced ? FunctionDefPtr() : FunctionRegistry::instance().find(fname)) {
      if (fname == "table") return tableCall(node, std::move(args));
      return new StaticCall(node.position(), fn, std::move(args));
    }
    // A name the registry lacks at this moment is not an error. A function defined by an earlier
    // statement of the same program is the usual case: its definition takes effect when that
    // statement runs, after the whole program has been compiled.
    return new GlobalCall(node.position(), fname, std::move(args));
  }
  // This runs while `args` still matches `node.args` one to one; the template case below puts an
  // extra argument in front.
  letNamesTakeFunctions(node.args, args);
  if (node.callee->kind() == NodeKind::Template) {
    // f:E(x, y) is each(f, x, y).
    auto* t = static_cast<const TemplateNode*>(node.callee.get());
    std::string fname = TemplateNode::templateFunction(t->letter);
    args.insert(args.begin(), expr(*t->function, scope));
    // The applied function has no entry in `node.args`, so it is handled through one-element lists
    // of its own.
    letNamesTakeFunctions({t->function}, {args.front()});
    if (FunctionDefPtr fn = FunctionRegistry::instance().find(fname))
      return new StaticCall(node.position(), fn, std::move(args));
    return new GlobalCall(node.position(), fname, std::move(args));
  }
  // Any other callee, as in f(1)(2), is an expression whose value is called.
  return new ValueCall(node.position(), expr(*node.callee, scope), std::move(args));
}

ExprCode CompilerImpl::binary(const BinaryNode& node, Scope& scope) {
  const std::string& op = node.op;
  SourcePosition pos = node.position();
  // The callers that accept an open range, index() and rangeBound(), deal with the missing side
  // before they get here, so a gap that reaches this point is an error.
  if (node.left->kind() == NodeKind::Omitted || node.right->kind() == NodeKind::Omitted)
    fail(node, "an operand of '" + op + "' is missing");
  if (op == "..") return new RangeExpr(pos, expr(*node.left, scope), expr(*node.right, scope));
  if (op == "<-") {
    // v <- x appends to v in place.
    std::vector<ExprPtr> args{node.left, node.right};
    // Going through call() makes the operator resolve just as a written append!(v, x) would,
    // including the treatment of function names among its arguments.
    return call(CallNode(pos, new NameNode(pos, "append!"), args), scope);
  }
  // "not in" becomes !(a in b): the four characters "not " are cut off, and the remaining word
  // serves both as the operator and as the name of its function.
  if (op.rfind("not ", 0) == 0) {
    std::string base = op.substr(4);
    ExprCode inner = new BinaryExpr(pos, base, base, expr(*node.left, scope), expr(*node.right, scope));
    return new UnaryExpr(pos, "!", inner);
  }
  ExprCode left = expr(*node.left, scope), right = expr(*node.right, scope);
  // In a query the right side of a comparison is a variable before it is a column:
  // where schema = schema compares the column with the variable.
  if (inQuery_ && isComparisonOperator(op) && node.right->kind() == NodeKind::Name) {
    // The right name is compiled a second time. The first pass made a column reference of it; with
    // the flag off, name() gives the bare variable, which columnReference then wraps with the
    // variable taking precedence.
    inQuery_ = false;
    ExprCode variable = expr(*node.right, scope);
    inQuery_ = true;
    right = columnReference(static_cast<const NameNode&>(*node.right), variable, true, scope.isTop());
  }
  // The function of ':' is named directly, so this has to come before the lookup in
  // operatorFunctionName.
  if (op == ":") return new BinaryExpr(pos, op, "pair", left, right);
  std::string fname = operatorFunctionName(op, 2);
  if (fname.empty()) fail(node, "the operator '" + op + "' has no function");
  return new BinaryExpr(pos, op, left, right);
}

// An index of an assignment: a range a:b with an open end (x[2:] = v) is the pair
// whose missing bound is null, which stands for the end of the axis.
ExprCode CompilerImpl::rangeBound(const ExprNode& node, Scope& scope) {
  // Used for stores only; reads build a SliceExpr in index(). For x[2:] = v the result is the pair
  // of 2 and a null INT, for x[:3] = v the pair of a null INT and 3. An index that is no range
  // compiles as a usual expression.
  if (node.kind() != NodeKind::Binary || static_cast<const BinaryNode&>(node).op != ":") return expr(node, scope);
  auto& b = static_cast<const BinaryNode&>(node);
  auto side = [&](const ExprPtr& e) -> ExprCode {
    if (e->kind() == NodeKind::Omitted) return new ConstExpr(e->position(), Util::createNullConstant(DT_INT));
    return expr(*e, scope);
  };
  return new BinaryExpr(node.position(), ":", "pair", side(b.left), side(b.right));
}

ExprCode CompilerImpl::index(const IndexNode& node, Scope& scope) {
  ExprCode target = expr(*node.target, scope);
  std::vector<ExprCode> indices;
  for (const auto& i : node.indices) {
    // Only a sole index becomes a slice, where an empty ExprCode marks an open end: x[2:] gives
    // from = 2 and an empty `to`. With several indices, as in x[1:3, 0], the range goes through
    // binary() and becomes a pair, which needs both ends.
    if (i->kind() == NodeKind::Binary && static_cast<const BinaryNode*>(i.get())->op == ":" && node.indices.size() == 1) {
      auto* b = static_cast<const BinaryNode*>(i.get());
      ExprCode from = b->left->kind() == NodeKind::Omitted ? ExprCode() : expr(*b->left, scope);
      ExprCode to = b->right->kind() == NodeKind::Omitted ? ExprCode() : expr(*b->right, scope);
      indices.push_back(new SliceExpr(i->position(), from, to));
    } else {
      if (i->kind() == NodeKind::Omitted) fail(*i, "an index is missing");
      indices.push_back(expr(*i, scope));
    }
  }
  return new IndexExpr(node.position(), target, std::move(indices));
}

ExprCode CompilerImpl::expr(const ExprNode& node, Scope& scope) {
  SourcePosition pos = node.position();
  switch (node.kind()) {
    case NodeKind::Literal: return new ConstExpr(pos, literalValue(static_cast<const LiteralNode&>(node)));
    case NodeKind::VectorLiteral:
      return new ConstExpr(pos, vectorLiteralValue(static_cast<const VectorLiteralNode&>(node)));
    case NodeKind::Value: return new ConstExpr(pos, static_cast<const ValueNode&>(node).value);
    case NodeKind::Array: {
      std::vector<ExprCode> elements = exprs(static_cast<const ArrayNode&>(node).elements, scope);
      std::vector<ConstantPtr> constants;
      // The array is folded into one constant only if no element was skipped here: [1, x, 3] with
      // a variable x collects two constants for three elements and is built at run time. An empty
      // array has equal counts too, hence the separate test that sends it to BuildVector.
      for (const auto& e : elements)
        if (ConstantPtr c = e->constantValue()) constants.push_back(c);
      if (constants.size() == elements.size() && !elements.empty()) return new ConstExpr(pos, makeVector(constants));
      return new BuildVector(pos, std::move(elements));
    }
    case NodeKind::Dict: {
      auto& d = static_cast<const DictNode&>(node);
      return new BuildDict(pos, exprs(d.keys, scope), exprs(d.values, scope));
    }
    case NodeKind::Name: return name(static_cast<const NameNode&>(node), scope);
    case NodeKind::Omitted: fail(node, "an expression is missing");
    case NodeKind::Unary: {
      auto& u = static_cast<const UnaryNode&>(node);
      return new UnaryExpr(pos, u.op, expr(*u.operand, scope));
    }
    case NodeKind::Binary: return binary(static_cast<const BinaryNode&>(node), scope);
    case NodeKind::Call: return call(static_cast<const CallNode&>(node), scope);
    case NodeKind::MethodCall: {
      auto& m = static_cast<const MethodCallNode&>(node);
      std::vector<ExprCode> args = exprs(m.args, scope);
      letNamesTakeFunctions(m.args, args);
      // The node gets both the method name and the registered function of that name, which is null
      // when there is none, because the type of the target is not known while compiling.
      return new MethodCall(pos, expr(*m.target, scope), m.method, FunctionRegistry::instance().find(m.method),
                            std::move(args));
    }
    case NodeKind::Index: return index(static_cast<const IndexNode&>(node), scope);
    case NodeKind::Member: {
      auto& m = static_cast<const MemberNode&>(node);
      ExprCode member = new MemberExpr(pos, expr(*m.target, scope), m.member);
      // Only name.member can be a column qualified by its table. In a.b.c the target of the outer
      // member is itself a member, so the outer one stays a plain MemberExpr.
      if (inQuery_ && m.target->kind() == NodeKind::Name) return qualifiedColumnReference(m, member);
      return member;
    }
    case NodeKind::Partial: {
      auto& p = static_cast<const PartialNode&>(node);
      std::vector<ExprCode> args;
      // A gap is kept as an empty ExprCode in its position: f{, 2} gives an empty entry and then
      // 2, so the 2 still lines up with the second parameter.
      for (const auto& a : p.args) args.push_back(a->kind() == NodeKind::Omitted ? ExprCode() : expr(*a, scope));
      letNamesTakeFunctions(p.args, args);
      ExprCode callee = expr(*p.callee, scope);
      letNamesTakeFunctions({p.callee}, {callee});
      return new PartialExpr(pos, callee, std::move(args));
    }
    case NodeKind::Template: {
      // f:E as a value: each{f}.
      auto& t = static_cast<const TemplateNode&>(node);
      std::string fname = TemplateNode::templateFunction(t.letter);
      std::vector<ExprCode> args{expr(*t.function, scope)};
      letNamesTakeFunctions({t.function}, args);
      return new PartialExpr(pos, name(NameNode(pos, fname), scope), std::move(args));
    }
    case NodeKind::Alias: {
      auto& a = static_cast<const AliasNode&>(node);
      return new AliasExpr(pos, expr(*a.expr, scope), a.alias);
    }
    case NodeKind::Function: return function(static_cast<const FunctionNode&>(node), scope, nullptr);
    case NodeKind::MetaCode:
      return new MetaCodeLiteral(pos, ConstantPtr(new MetaCode(static_cast<const MetaCodeNode&>(node).code)));
    case NodeKind::CaseWhen: {
      auto& c = static_cast<const CaseWhenNode&>(node);
      return new CaseWhenExpr(pos, exprs(c.conditions, scope), exprs(c.values, scope),
                              c.otherwise ? expr(*c.otherwise, scope) : ExprCode());
    }
    case NodeKind::Select:
    case NodeKind::Join:
    case NodeKind::Update:
    case NodeKind::Delete:
    case NodeKind::Insert:
      return compileSqlStatement(node, scope, *this);
    default:
      fail(node, "this is not an expression");
  }
}

// Builds the template in an order that matters. Parameters are added to the empty scope first and
// duplicates are refused, so parameter i has slot i, which the borrowing bits below depend on. The
// assigned names follow, then the body, and only then are the slots and captures complete.
ObjectPtr<FunctionLiteral> CompilerImpl::function(const FunctionNode& node, Scope& outer, const ClassInfo* cls) {
  // A function's body is no part of an enclosing query.
  struct OutsideQuery {
    // The destructor puts the flag back on a normal return and when a syntax error leaves the
    // function, so a lambda inside a query does not change how the rest of that query is compiled.
    bool& flag;
    bool saved;
    ~OutsideQuery() { flag = saved; }
  } outside{inQuery_, inQuery_};
  inQuery_ = false;
  FunctionTemplatePtr t(new FunctionTemplate());
  t->name = node.name;
  t->syntax = FunctionPtr(const_cast<FunctionNode*>(&node));
  t->params = node.params;
  t->isJit = node.isJit;
  t->isMethod = cls != nullptr;
  // A function defined at the top level gets no outer scope, so it captures nothing and reaches
  // script variables as globals. A nested one can look through `outer`.
  Scope scope(outer.isTop() ? nullptr : &outer, cls);
  std::unordered_set<std::string> seen;
  for (const ParamSpec& p : node.params) {
    if (!seen.insert(p.name).second) fail(node, "the parameter [" + p.name + "] is declared twice");
    scope.add(p.name, !p.isMutable);
    // Defaults are compiled in the scope around the function, so they can't refer to its other
    // parameters. A parameter without one still gets an empty entry, which keeps `defaults`
    // parallel to `params`.
    t->defaults.push_back(p.defaultValue ? expr(*p.defaultValue, outer) : ExprCode());
  }
  if (node.isLambda) {
    if (!node.body->isExpression()) fail(node, "a lambda's body must be an expression");
    t->lambdaBody = expr(static_cast<const ExprNode&>(*node.body), scope);
  } else {
    std::vector<std::string> locals;
    // Collecting the names before compiling makes a name that is assigned anywhere in the body a
    // local throughout it, even where it is read earlier or an enclosing function has a variable
    // of that name. In a method, attribute names are left out, so that price = 5 stores into the
    // attribute price unless a parameter has that name.
    collectAssigned(node.body.get(), locals);
    for (const std::string& n : locals)
      if (!cls || cls->attributeIndex(n) < 0) scope.add(n, false);
    const std::vector<NodePtr>* body = nullptr;
    if (node.body->kind() == NodeKind::Block) body = &static_cast<const BlockNode&>(*node.body).statements;
    std::vector<NodePtr> single;
    // A body that is a single statement without braces is treated as a list of one, so both forms
    // share the code below.
    if (!body) {
      single.push_back(node.body);
      body = &single;
    }
    // def f(x) { return expr } runs as a lambda does: the expression is the result.
    if (body->size() == 1 && (*body)[0]->kind() == NodeKind::Return) {
      const auto& ret = static_cast<const ReturnNode&>(*(*body)[0]);
      // A bare return has no expression; lambdaBody stays empty and the body is compiled as
      // statements.
      if (ret.value) t->lambdaBody = expr(*ret.value, scope);
    }
    if (!t->lambdaBody) t->body = statements(*body, scope, false);
  }
  // Compiling the body can add slots for captures and for the hidden joined key, so a count taken
  // earlier could be too small.
  t->slotCount = scope.slotCount();
  t->captures = scope.captures();
  // A parameter that is never given another value may borrow its argument, mutable ones
  // too: changed in place, it is still the caller's object in the caller's slot.
  for (size_t i = 0; i < node.params.size() && i < ValueSlots::kMaxLent; ++i)
    if (!scope.isAssigned(static_cast<int>(i))) t->borrowingParams |= uint64_t{1} << i;
  return new FunctionLiteral(node.position(), t);
}

// Resolves a store in the same order as name() resolves a read, so that x = x + 1 reads and writes
// the same place. If neither a slot nor an attribute matches, only the name is filled in and the
// variable is reached by it.
VarTarget CompilerImpl::target(const std::string& varName, Scope& scope, bool rebinds) {
  VarTarget t;
  t.name = varName;
  if (scope.isTop()) return t;
  int slot = scope.find(varName);
  if (slot >= 0) {
    t.kind = VarTarget::LOCAL;
    t.slot = slot;
    t.readOnly = scope.isReadOnly(slot);
    // This mark costs a parameter its borrowing bit in function(). With parameters a and b, b = a
    // + 1 marks slot 1 and leaves borrowingParams at 1; b[0] = a comes with rebinds false, marks
    // nothing and leaves it at 3.
    if (rebinds) scope.markAssigned(slot);
    return t;
  }
  if (const ClassInfo* cls = scope.classInfo()) {
    int attr = cls->attributeIndex(varName);
    if (attr >= 0) {
      t.kind = VarTarget::SELF_ATTR;
      t.slot = attr;
    }
  }
  return t;
}

namespace {

// A statement that reads or writes a dictionary by a key joined from two texts (x = d[a + b],
// d[a + b] = v) inside a function makes the key in a hidden local, reused from run to run
// (see joinedKey). Such statements of one function share the local: each makes its key
// and is done with it before the next statement runs. Its name is one no script can write.
template <class Statement>
StmtCode keepingJoinedKey(Statement* statement, Scope& scope) {
  // The pointer goes into its owning handle first, so the statement is not leaked if adding the
  // slot throws. Because Scope::add returns the existing slot for a known name, the statements of
  // a function end up with the same hidden local.
  StmtCode code(statement);
  if (!scope.isTop() && statement->joinsKey()) statement->keepKeyIn(scope.add("\x01joined key", false));
  return code;
}

}  // namespace

StmtCode CompilerImpl::assign(const AssignNode& node, Scope& scope) {
  SourcePosition pos = node.position();
  // In a, b = ... the targets must be plain names and the operator a plain '='; elements, members
  // and compound operators are handled only for a single target.
  if (node.targets.size() > 1) {
    if (node.op != "=") fail(node, "'" + node.op + "' takes one target");
    std::vector<VarTarget> targets;
    for (const auto& t : node.targets) {
      if (t->kind() != NodeKind::Name) fail(*t, "several targets must all be variable names");
      targets.push_back(target(static_cast<const NameNode*>(t.get())->name, scope));
    }
    return new MultiAssignStmt(pos, std::move(targets), exprs(node.values, scope));
  }
  if (node.values.size() != 1) fail(node, "one target is assigned " + std::to_string(node.values.size()) + " values");
  const ExprNode& t = *node.targets[0];
  ExprCode value = expr(*node.values[0], scope);
  if (t.kind() == NodeKind::Name) {
    const std::string& varName = static_cast<const NameNode&>(t).name;
    if (node.op != "=") {
      // For a plain variable x += 2 is rewritten as x = x + 2, reading x through name(). Element
      // and member targets are not rewritten: their statements receive the operator and apply it
      // themselves.
      std::string base = compoundBaseOperator(node.op);
      value = new BinaryExpr(pos, base, name(static_cast<const NameNode&>(t), scope), value);
    }
    return keepingJoinedKey(new AssignStmt(pos, target(varName, scope), value), scope);
  }
  // x[i] = v, t.col = v, t.col[i] = v, obj.a.b = v: a variable and a member path.
  const ExprNode* base = &t;
  // The target is peeled from the outside in. For t.col[i] = v the index gives [i] and leaves
  // t.col, then the loop takes off col and leaves the variable t.
  std::vector<ExprPtr> indices;
  if (t.kind() == NodeKind::Index) {
    indices = static_cast<const IndexNode&>(t).indices;
    base = static_cast<const IndexNode&>(t).target.get();
  }
  std::vector<std::string> members;
  // The walk meets the last member first, so each one is inserted at the front: obj.a.b yields b,
  // then a before it, and the path reads a, b.
  while (base->kind() == NodeKind::Member) {
    members.insert(members.begin(), static_cast<const MemberNode*>(base)->member);
    base = static_cast<const MemberNode*>(base)->target.get();
  }
  if (base->kind() != NodeKind::Name) fail(t, "only variables, their elements and members can be assigned");
  // With rebinds false the variable is not marked as assigned, so a parameter that is changed only
  // through its elements or members can still borrow its argument.
  VarTarget var = target(static_cast<const NameNode*>(base)->name, scope, false);
  if (t.kind() == NodeKind::Index) {
    std::vector<ExprCode> idx;
    for (const auto& i : indices) {
      if (i->kind() == NodeKind::Omitted) fail(*i, "an index is missing");
      idx.push_back(rangeBound(*i, scope));
    }
    return keepingJoinedKey(new IndexAssignStmt(pos, var, std::move(members), std::move(idx), value, node.op), scope);
  }
  if (members.empty()) fail(t, "only variables, their elements and members can be assigned");
  return new MemberAssignStmt(pos, var, std::move(members), value, node.op);
}

// A missing branch gives an empty StmtCode. The values of expressions in branches, loops and
// handlers are not kept.
StmtCode CompilerImpl::block(const NodePtr& node, Scope& scope) {
  if (!node) return StmtCode();
  return stmt(*node, scope, false);
}

StmtCode CompilerImpl::defineClass(const ClassNode& node, Scope& scope) {
  if (!scope.isTop()) fail(node, "a class can only be defined at the top level of a script");
  // The attributes and the names of the methods are complete before the first body is compiled, so
  // a method can call one that is declared after it.
  ClassInfo info;
  info.name = node.name;
  std::vector<DefineClassStmt::Attribute> attributes;
  for (const AttributeSpec& a : node.attributes) {
    // Both lists grow in the same loop, which makes the index from attributeIndex the position of
    // the attribute in the statement.
    info.attributes.push_back(a.name);
    attributes.push_back({a.name, attributeDefault(a, node)});
  }
  for (const auto& m : node.methods) info.methods.push_back(m->name);
  // The methods keep a pointer to the class's info while they compile only.
  std::vector<std::pair<std::string, ObjectPtr<FunctionLiteral>>> methods;
  for (const auto& m : node.methods) methods.emplace_back(m->name, function(*m, scope, &info));
  return new DefineClassStmt(node.position(), node.name, std::move(attributes), std::move(methods));
}

// `keepValue` asks for the value of the last expression to be kept. It passes through programs and
// plain blocks to their last statement and has an effect only in the ExprStmt at the end.
StmtCode CompilerImpl::stmt(const SyntaxNode& node, Scope& scope, bool keepValue) {
  SourcePosition pos = node.position();
  switch (node.kind()) {
    case NodeKind::Program:
    case NodeKind::Block: {
      const auto& body = node.kind() == NodeKind::Block ? static_cast<const BlockNode&>(node).statements
                                                         : static_cast<const ProgramNode&>(node).statements;
      std::vector<StmtCode> code = statements(body, scope, keepValue);
      // A block of one statement runs as that statement (a loop's usual body).
      if (code.size() == 1) return code[0];
      // An empty block also ends up here, as a BlockStmt with nothing in it.
      return new BlockStmt(pos, std::move(code));
    }
    case NodeKind::Assign: return assign(static_cast<const AssignNode&>(node), scope);
    case NodeKind::If: {
      auto& n = static_cast<const IfNode&>(node);
      return new IfStmt(pos, expr(*n.condition, scope), block(n.thenBranch, scope), block(n.elseBranch, scope));
    }
    case NodeKind::For: {
      auto& n = static_cast<const ForNode&>(node);
      // C++ does not fix the order in which these arguments are evaluated. That does no harm to
      // the loop variable: inside a function collectAssigned has already declared it, and at the
      // top level it goes by name.
      return new ForStmt(pos, target(n.variable, scope), expr(*n.collection, scope), block(n.body, scope));
    }
    case NodeKind::While: {
      auto& n = static_cast<const WhileNode&>(node);
      // Both loops share WhileStmt; the last argument is true where the condition is tested before
      // the first pass and false where the body runs once before the test.
      return new WhileStmt(pos, expr(*n.condition, scope), block(n.body, scope), true);
    }
    case NodeKind::DoWhile: {
      auto& n = static_cast<const DoWhileNode&>(node);
      return new WhileStmt(pos, expr(*n.condition, scope), block(n.body, scope), false);
    }
    case NodeKind::Break: return new JumpStmt(pos, Flow::Break);
    case NodeKind::Continue: return new JumpStmt(pos, Flow::Continue);
    case NodeKind::Return: {
      auto& n = static_cast<const ReturnNode&>(node);
      return new ReturnStmt(pos, n.value ? expr(*n.value, scope) : ExprCode());
    }
    case NodeKind::Try: {
      auto& n = static_cast<const TryNode&>(node);
      return new TryStmt(pos, block(n.body, scope), target(n.variable, scope), !n.variable.empty(), block(n.handler, scope));
    }
    case NodeKind::Throw: return new ThrowStmt(pos, expr(*static_cast<const ThrowNode&>(node).value, scope));
    case NodeKind::Share: {
      auto& n = static_cast<const ShareNode&>(node);
      return new ShareStmt(pos, expr(*n.value, scope), n.name);
    }
    case NodeKind::Undef: {
      std::vector<VarTarget> targets;
      // Undefining counts as rebinding, so a parameter named here does not borrow its argument.
      for (const auto& n : static_cast<const UndefNode&>(node).names) targets.push_back(target(n, scope));
      return new UndefStmt(pos, std::move(targets));
    }
    case NodeKind::Class: return defineClass(static_cast<const ClassNode&>(node), scope);
    case NodeKind::Function: {
      auto& f = static_cast<const FunctionNode&>(node);
      // A function without a name defines nothing and leaves the switch to be compiled as an
      // expression statement.
      if (f.name.empty()) break;
      ObjectPtr<FunctionLiteral> literal = function(f, scope, nullptr);
      if (scope.isTop()) return new DefineFunctionStmt(pos, literal, f.name);
      // Inside a function the definition is an assignment to a local, whose slot collectAssigned
      // reserved by the function's name.
      return new AssignStmt(pos, target(f.name, scope), literal);
    }
    default:
      break;
  }
  // Kinds without a case above are accepted only if they are expressions, such as a call or a
  // query standing alone.
  if (!node.isExpression()) fail(node, "this statement can't be run");
  return new ExprStmt(pos, expr(static_cast<const ExprNode&>(node), scope), keepValue);
}

std::vector<StmtCode> CompilerImpl::statements(const std::vector<NodePtr>& nodes, Scope& scope, bool keepLast) {
  std::vector<StmtCode> out;
  out.reserve(nodes.size());
  // Only the last statement can keep its value; an empty list gives an empty result.
  for (size_t i = 0; i < nodes.size(); ++i) out.push_back(stmt(*nodes[i], scope, keepLast && i + 1 == nodes.size()));
  return out;
}

}  // namespace compiler_detail

// The whole program is compiled before any of it runs, so registry lookups see the functions
// registered beforehand. The value of the last statement is kept.
CompiledProgram Compiler::compileProgram(const ProgramNode& program) {
  compiler_detail::CompilerImpl impl;
  Scope top;
  return CompiledProgram{impl.statements(program.statements, top, true)};
}

// A node that is not a program is compiled as a program of one statement, with its value kept.
CompiledProgram Compiler::compileTopLevel(const SyntaxNode& node) {
  if (node.kind() == NodeKind::Program) return compileProgram(static_cast<const ProgramNode&>(node));
  compiler_detail::CompilerImpl impl;
  Scope top;
  CompiledProgram p;
  p.statements.push_back(impl.stmt(node, top, true));
  return p;
}

// Starts in query mode, so that names in an expression given without its query still become column
// references.
ExprCode Compiler::compileQueryExpression(const ExprNode& expr) {
  compiler_detail::CompilerImpl impl;
  Scope top;
  return impl.compileExpr(expr, top, true);
}

// A new CompilerImpl starts outside query mode, so names here are variables.
ExprCode Compiler::compileExpression(const ExprNode& expr) {
  compiler_detail::CompilerImpl impl;
  Scope top;
  return impl.expr(expr, top);
}

}  // namespace vlm::script
