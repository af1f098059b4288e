// Builtins that read or change the calling session: objByName, defined, defs, objs,
// undef, print, writeLog, getCurrentSessionAndUser and getUserAccess.
#include <climits>

#include "engine/functions/support/function_args.h"
#include "engine/functions/registry.h"
#include "engine/runtime/session.h"
#include "engine/runtime/shared_objects.h"
#include "engine/script/code_nodes.h"
#include "engine/script/run_scope.h"
#include "engine/script/script_state.h"
#include "engine/script/session_text.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "engine_support/logger.h"

namespace vlm::script::session_functions {

// A null heap and a heap without a session end in the same error, so callers can use the result
// without a null check.
Session* sessionOf(const char* name, Heap* heap) {
  Session* s = heap ? heap->getSession() : nullptr;
  if (!s) fnargs::throwArgument(name, std::string(name) + " needs a session.");
  return s;
}

// The names in a STRING or SYMBOL scalar or vector.
std::vector<std::string> namesArg(const char* name, const ConstantPtr& v) {
  if (v->getCategory() != LITERAL || (!v->isScalar() && !v->isVector()))
    fnargs::throwArgument(name, std::string(name) + " expects a name or a vector of names (STRING or SYMBOL).");
  // Order and duplicates are kept, because defined pairs its flags with the names by position. A
  // scalar gives exactly one name, an empty vector none.
  std::vector<std::string> out;
  if (v->isScalar()) {
    out.push_back(v->getString());
  } else {
    for (INDEX i = 0; i < v->size(); ++i) out.push_back(v->getString(i));
  }
  return out;
}

// VAR (1, the default), SHARED (2) or DEF (4, functions): a code or its name.
int objectKindArg(const char* name, const std::vector<ConstantPtr>& a, size_t index) {
  // A missing argument and an explicit VOID both mean VAR.
  if (a.size() <= index || a[index]->getType() == DT_VOID) return OBJ_VAR;
  const ConstantPtr& v = a[index];
  if (v->getCategory() == LITERAL) {
    // Names are compared in upper case, so "shared" and "Shared" work too.
    std::string kind = Util::upper(v->getString());
    if (kind == "VAR") return OBJ_VAR;
    if (kind == "SHARED") return OBJ_SHARED;
    if (kind == "DEF") return OBJ_FUNCTION;
  } else if (v->isScalar() && v->getCategory() == INTEGRAL) {
    int k = v->getInt();
    // The codes are compared whole and not as bits: 3, which would be VAR plus SHARED, is refused.
    if (k == OBJ_VAR || k == OBJ_SHARED || k == OBJ_FUNCTION) return k;
  }
  fnargs::throwArgument(name, std::string(name) + ": the object kind must be VAR, SHARED or DEF.");
}

// The result takes the shape of the names: one name gives a BOOL scalar, a vector gives a BOOL
// vector of the same length, even for a single element. Reading flags[0] relies on one flag per
// name, which holds because a scalar always yields one.
ConstantPtr namedResult(const ConstantPtr& names, const std::vector<char>& flags) {
  if (names->isScalar()) return Util::createBool(flags[0]);
  VectorPtr out = Util::createVector(DT_BOOL, static_cast<INDEX>(flags.size()));
  out->setBool(0, static_cast<int>(flags.size()), flags.data());
  return out;
}

ConstantPtr objByName(Heap* heap, std::vector<ConstantPtr>& a) {
  if (!a[0]->isScalar() || a[0]->getCategory() != LITERAL)
    fnargs::throwArgument("objByName", "objByName expects the name of an object as a STRING or SYMBOL scalar.");
  std::string name = a[0]->getString();
  // With sharedVar true only the shared registry is searched, so a session variable of the same
  // name is not returned. Without it the name goes through lookupGlobal.
  bool sharedOnly = a.size() > 1 && a[1]->getBool();
  ConstantPtr v = sharedOnly ? SharedObjectRegistry::instance().find(name) : lookupGlobal(heap, name);
  if (!v) throw RuntimeException("Can't find the object with name " + name);
  return v;
}

ConstantPtr defined(Heap* heap, std::vector<ConstantPtr>& a) {
  std::vector<std::string> names = namesArg("defined", a[0]);
  int kind = objectKindArg("defined", a, 1);
  // Holds char and not bool because std::vector<bool> packs its bits and has no data() to hand to
  // setBool.
  std::vector<char> flags;
  for (const std::string& n : names) {
    bool found = false;
    if (kind == OBJ_VAR) {
      // There may be no current run scope, hence the null test. A name counts as defined when
      // either the scope or the heap has it.
      RunScope* run = RunScope::current(heap);
      found = (run && run->contains(n)) || heap->contains(n);
    } else if (kind == OBJ_SHARED) {
      found = SharedObjectRegistry::instance().contains(n);
    } else {
      // Builtins count as defined as well, although undef can't remove them: it looks in the
      // session's own table only.
      found = ScriptState::of(heap).findFunction(n) || FunctionRegistry::instance().contains(n);
    }
    flags.push_back(found ? 1 : 0);
  }
  return namedResult(a[0], flags);
}

ConstantPtr undef(Heap* heap, std::vector<ConstantPtr>& a) {
  std::vector<std::string> names = namesArg("undef", a[0]);
  int kind = objectKindArg("undef", a, 1);
  Session* session = heap->getSession();
  // Names are removed one by one and the first failure throws, with no rollback: for the names a,
  // nope, b, with nope unknown, a is gone and b is still there. A function listed twice fails at
  // its second turn.
  for (const std::string& n : names) {
    bool removed = false;
    // A function that is removed while guarded script calls are running stays alive until the
    // outermost one returns (see ScriptState::CallGuard), so a function may undefine itself.
    // Variables go through the session if there is one, else straight to the heap.
    if (kind == OBJ_SHARED) removed = SharedObjectRegistry::instance().remove(n);
    else if (kind == OBJ_FUNCTION) removed = ScriptState::of(heap).removeFunction(n);
    else removed = session ? session->undefine(n, OBJ_VAR) : heap->remove(n);
    if (!removed) throw RuntimeException("Can't undefine [" + n + "]: no such " +
                                         (kind == OBJ_SHARED ? "shared object" : kind == OBJ_FUNCTION ? "function" : "variable") + ".");
  }
  return Util::voidConstant();
}

// Whether `name` matches a pattern with % for any text (no pattern: everything).
bool matches(const std::string& name, const std::string& pattern) {
  // Matches greedily with one point of return: star is the position of the latest %, mark the
  // start of the text not yet given to it. For "abcbd" and "a%bd", the % first takes nothing and b
  // matches, but d fails against c; it then takes "b", then "bc", after which "bd" matches to the
  // end.
  size_t n = 0, p = 0, star = std::string::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '%') {
      // Tested before the literal comparison, so a % in the pattern is a wildcard even where the
      // name has a % too. It starts out covering no text.
      star = p++;
      mark = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      // Gives the latest % one more character and retries what follows it. Earlier ones need no
      // retry, since they already matched as early as possible, which leaves the most text for the
      // rest.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  // The name is used up here, so whatever remains of the pattern has to be empty: "ab" matches
  // "ab%" but not "abc".
  return p == pattern.size();
}

// "name(a, b)": how a function is called.
std::string syntaxOf(const std::string& name, const FunctionDef& fn) {
  std::string text = name + "(";
  for (int i = 0; i < fn.getParamCount(); ++i) text += (i ? ", " : "") + fn.getParam(i)->name;
  return text + ")";
}

// defs([pattern]): the functions a session can call, builtins and its own.
ConstantPtr defs(Heap* heap, std::vector<ConstantPtr>& a) {
  std::string pattern = a.empty() || a[0]->getType() == DT_VOID ? "%" : a[0]->getString();
  VectorPtr names = Util::createVector(DT_STRING, 0), user = Util::createVector(DT_BOOL, 0),
            minCount = Util::createVector(DT_INT, 0), maxCount = Util::createVector(DT_INT, 0),
            syntax = Util::createVector(DT_STRING, 0);
  // Appends to all five columns or to none, which keeps them equally long for createTable.
  auto add = [&](const std::string& name, const FunctionDef& fn) {
    if (!matches(name, pattern)) return;
    std::string text = syntaxOf(name, fn);
    names->append(Util::createString(name));
    user->append(Util::createBool(fn.isUserDefined()));
    minCount->append(Util::createInt(fn.getMinParamCount()));
    // A function without an upper limit, such as print, is registered with INT32_MAX and shows
    // INT_MIN in this column.
    maxCount->append(Util::createInt(fn.getMaxParamCount() == INT32_MAX ? INT_MIN : fn.getMaxParamCount()));
    syntax->append(Util::createString(text));
  };
  for (const std::string& n : FunctionRegistry::instance().names())
    if (FunctionDefPtr fn = FunctionRegistry::instance().find(n)) add(n, *fn);
  // The session's functions follow the builtins in definition order. One that has a builtin's name
  // gets a row of its own beside it, told apart by userDefined.
  for (const FunctionDefPtr& fn : ScriptState::of(heap).functions()) add(fn->getName(), *fn);
  return Util::createTable({"name", "userDefined", "minParamCount", "maxParamCount", "syntax"},
                           {names, user, minCount, maxCount, syntax});
}

// objs([shared]): the session's variables (and, with true, the shared objects).
ConstantPtr objs(Heap* heap, std::vector<ConstantPtr>& a) {
  bool withShared = !a.empty() && a[0]->getBool();
  VectorPtr names = Util::createVector(DT_STRING, 0), types = Util::createVector(DT_STRING, 0),
            forms = Util::createVector(DT_STRING, 0), rows = Util::createVector(DT_INT, 0),
            columns = Util::createVector(DT_INT, 0), shared = Util::createVector(DT_BOOL, 0);
  auto add = [&](const std::string& name, const ConstantPtr& v, bool isShared) {
    names->append(Util::createString(name));
    types->append(Util::createString(getDataTypeName(v->getType())));
    forms->append(Util::createString(getDataFormName(v->getForm())));
    rows->append(Util::createInt(static_cast<int>(v->rows())));
    columns->append(Util::createInt(static_cast<int>(v->columns())));
    shared->append(Util::createBool(isShared));
  };
  Session* session = heap->getSession();
  for (const std::string& n : heap->variableNames()) {
    // A name whose value comes back empty is left out, since add reads type, form and size from
    // it.
    ConstantPtr v = session ? session->getVariable(n) : heap->getValue(n);
    if (v) add(n, v, false);
  }
  // A name that is both a session variable and a shared object gives two rows, which differ in the
  // shared column.
  if (withShared)
    for (const std::string& n : SharedObjectRegistry::instance().names())
      if (ConstantPtr v = SharedObjectRegistry::instance().find(n)) add(n, v, true);
  return Util::createTable({"name", "type", "form", "rows", "columns", "shared"}, {names, types, forms, rows, columns, shared});
}

std::string textOf(const std::vector<ConstantPtr>& a) {
  std::string text;
  for (size_t i = 0; i < a.size(); ++i) text += (i ? " " : "") + a[i]->getString();
  return text;
}

// print(args...): one line with the arguments' text to the session's output.
ConstantPtr print(Heap* heap, std::vector<ConstantPtr>& a) {
  std::string text = textOf(a);
  Session* session = heap ? heap->getSession() : nullptr;
  // Without a session or an output the text is dropped silently, and print still succeeds.
  if (session && session->getOutput()) session->getOutput()->writeText(text);
  return Util::voidConstant();
}

// The text as one log line: line breaks and other control characters are written as
// escapes, so that script text can't forge further lines of the log.
std::string oneLogLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // The bytes are read as unsigned so that those from 0x80 on, as in UTF-8 text, aren't negative
  // and don't fall under the test for values below 0x20. They are copied unchanged, while byte
  // 0x1b becomes \x1b: the high half gives 1, the low half 11, which is b.
  for (unsigned char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
    else out += static_cast<char>(c);
  }
  return out;
}

// writeLog(args...): one INFO line with the arguments' text to the engine log.
ConstantPtr writeLog(Heap* heap, std::vector<ConstantPtr>& a) {
  // The level is tested first, so the arguments aren't turned into text when INFO is off. Escaping
  // comes after joining and thus covers the whole line.
  if (log_inst.enabled(LOG_INFO)) log_inst.print(LOG_INFO, oneLogLine(textOf(a)));
  return Util::voidConstant();
}

// getCurrentSessionAndUser(): [session id, user name].
ConstantPtr getCurrentSessionAndUser(Heap* heap, std::vector<ConstantPtr>& a) {
  Session* session = sessionOf("getCurrentSessionAndUser", heap);
  // An ANY vector, because it holds a LONG next to a STRING. It starts empty since append adds at
  // the end.
  VectorPtr out = Util::createVector(DT_ANY, 0, 2);
  out->append(Util::createLong(session->getSessionId()));
  out->append(Util::createString(session->getUser()));
  return out;
}

// getUserAccess([userName]): one row (userId, groups, isAdmin) for the session's user.
// The local engine knows one user, the session's; it is an administrator when it is
// "admin". Any other name is refused rather than answered.
ConstantPtr getUserAccess(Heap* heap, std::vector<ConstantPtr>& a) {
  Session* session = sessionOf("getUserAccess", heap);
  std::string user = session->getUser();
  if (!a.empty() && a[0]->getType() != DT_VOID) {
    if (!a[0]->isScalar() || a[0]->getCategory() != LITERAL)
      fnargs::throwArgument("getUserAccess", "getUserAccess expects a user name.");
    // The comparison is exact, including case. A missing or VOID name skips it and means the
    // session's user.
    if (a[0]->getString() != user) throw RuntimeException("The user [" + a[0]->getString() + "] does not exist.");
  }
  VectorPtr userId = Util::createVector(DT_STRING, 0), groups = Util::createVector(DT_STRING, 0),
            isAdmin = Util::createVector(DT_BOOL, 0);
  userId->append(Util::createString(user));
  groups->append(Util::createString(""));
  isAdmin->append(Util::createBool(user == "admin"));
  return Util::createTable({"userId", "groups", "isAdmin"}, {userId, groups, isAdmin});
}

// funcByName(name): the function of that name, as script resolves it.
ConstantPtr funcByName(Heap* heap, std::vector<ConstantPtr>& a) {
  if (!a[0]->isScalar() || a[0]->getCategory() != LITERAL)
    fnargs::throwArgument("funcByName", "funcByName expects the name of a function as a STRING or SYMBOL scalar.");
  std::string name = a[0]->getString();
  FunctionDefPtr fn = sessionOf("funcByName", heap)->lookupFunction(name);
  if (!fn) throw RuntimeException("The function [" + name + "] is not defined.");
  return fn;
}

// syntax(func): how the function is called, "name(a, b)".
ConstantPtr syntax(Heap* heap, std::vector<ConstantPtr>& a) {
  // The static_cast below is valid only because of this type test.
  if (a[0]->getType() != DT_FUNCTIONDEF || !a[0]->isScalar())
    fnargs::throwArgument("syntax", "syntax expects a function.");
  auto* fn = static_cast<const FunctionDef*>(a[0].get());
  return Util::createString(syntaxOf(fn->getName(), *fn));
}

// Each entry gives the script name, the function, the least and greatest argument count and the
// parameter names. The bodies rely on the minimum: those with 1 read a[0] without a size test,
// while those with an optional first argument test a.empty(). Lowering a minimum therefore needs a
// change in the function too.
const FunctionRegistrar registrars[] = {
    {"funcByName", funcByName, 1, 1, {"name"}},
    {"syntax", syntax, 1, 1, {"func"}},
    {"objByName", objByName, 1, 2, {"name", "sharedVar"}},
    {"defined", defined, 1, 2, {"names", "type"}},
    {"undef", undef, 1, 2, {"obj", "objType"}, FunctionFlags::commandFn()},
    {"defs", defs, 0, 1, {"pattern"}},
    {"objs", objs, 0, 1, {"shared"}},
    {"print", print, 1, INT32_MAX, {"X"}, FunctionFlags::commandFn()},
    {"writeLog", writeLog, 1, INT32_MAX, {"X"}, FunctionFlags::commandFn()},
    {"getCurrentSessionAndUser", getCurrentSessionAndUser, 0, 0, {}},
    {"getUserAccess", getUserAccess, 0, 1, {"userName"}},
};

}  // namespace vlm::script::session_functions
