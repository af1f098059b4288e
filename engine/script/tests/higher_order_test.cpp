// The higher-order builtins and the template syntax f:X.
#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::script {
namespace {

using test_support::ScriptTest;
// Checks the functions that take another function as an argument, mostly by pairing a named form
// such as each with its template form such as :E and expecting the same result. The later tests
// cover windows and groups, lookup of functions by name, the form of mixed results, and error
// messages. Helper functions are defined in the session first, and the cases then call them.
class HigherOrder : public ScriptTest {};

TEST_F(HigherOrder, TemplatesApplyFunctionsElementByElement) {
  run("def sq(x) { return x * x }");
  // With sub the order of the arguments shows: eachPre takes the previous element from the current
  // one, so 1 4 9 gives null, 3, 5, and a starting value of 0 turns the null into 1. eachPost
  // takes the next from the current, leaving the null at the end. loop keeps an ANY vector even
  // where each would give INT[].
  expectValues({
      {"each(sq, 1 2 3)", "INT[] [1,4,9]"},
      {"sq:E(1 2 3)", "INT[] [1,4,9]"},
      {"each(add, 1 2, 10 20)", "INT[] [11,22]"},
      {"add:E(1 2, 10 20)", "INT[] [11,22]"},
      {"each(x -> x + 1, 1 2)", "INT[] [2,3]"},
      {"each((x, y) -> x * y, 1 2 3, 2)", "INT[] [2,4,6]"},
      {"eachLeft(sub, 10 20, 1 2)", "ANY[] ([9,8],[19,18])"},
      {"sub:L(10 20, 1)", "INT[] [9,19]"},
      {"eachRight(sub, 10, 1 2)", "INT[] [9,8]"},
      {"sub:R(10, 1 2)", "INT[] [9,8]"},
      {"eachPre(sub, 1 4 9)", "INT[] [,3,5]"},
      {"sub:P(1 4 9)", "INT[] [,3,5]"},
      {"eachPre(sub, 1 4 9, 0)", "INT[] [1,3,5]"},
      {"eachPost(sub, 1 4 9)", "INT[] [-3,-5,]"},
      {"reduce(add, 1 2 3 4)", "INT 10"},
      {"add:T(1 2 3 4)", "INT 10"},
      {"reduce(add, 1 2 3, 100)", "INT 106"},
      {"accumulate(add, 1 2 3 4)", "INT[] [1,3,6,10]"},
      {"add:A(1 2 3)", "INT[] [1,3,6]"},
      {"accumulate((a, x) -> a * 10 + x, 1 2 3, 0)", "INT[] [1,12,123]"},
      {"cross(mul, 1 2, 10 20 30).rows()", "INT 2"},
      {"cross(mul, 1 2, 10 20 30).size()", "INT 6"},
      {"cross(mul, 1 2, 10 20 30)[1, 2]", "INT 60"},
      {"loop(x -> x + 1, 1 2)", "ANY[] (2,3)"},
      {"call(sq, 5)", "INT 25"},
      {"unifiedCall(sub, [10, 3])", "INT 7"},
      {"p = partial(sub, 10); p(4)", "INT 6"},
  });
}

TEST_F(HigherOrder, MovingWindowsAndGroups) {
  // A window of 3 gives null until it is full, unless a minimum count of 1 is passed. contextby
  // puts results back at the rows of their group, while segmentby starts a new group whenever the
  // key changes: the last 0 stands alone and gives 5, not 8.
  expectValues({
      {"moving(sum, 1 2 3 4 5, 3)", "LONG[] [,,6,9,12]"},
      {"moving(sum, 1 2 3 4 5, 3, 1)", "LONG[] [1,3,6,9,12]"},
      {"moving((a, b) -> last(a) - first(b), [1 2 3 4, 10 20 30 40], 2)", "INT[] [,-8,-17,-26]"},
      {"contextby(sum, 1 2 3 4, `a`b`a`b)", "LONG[] [4,6,4,6]"},
      {"contextby(x -> x - first(x), 5 7 1 4, `a`a`b`b)", "INT[] [0,2,0,3]"},
      {"segmentby(sum, 1 2 3 4 5, 0 0 1 1 0)", "LONG[] [3,3,7,7,5]"},
      {"ploop(x -> x * 2, 1 2)", "ANY[] (2,4)"},
      {"pcall(add, 1 2, 10)", "INT[] [11,12]"},
  });
  // In the last case each key has one row, so a result of three elements fits neither a scalar nor
  // the group.
  expectErrors({
      {"moving(sum, 1 2 3, 0)", "moving: window must be a positive integer."},
      {"moving(x -> x, 1 2 3, 2)", "moving: the function must give a scalar for each window."},
      {"contextby(sum, 1 2 3, `a`b)", "contextby: the key column must be a vector as long as the arguments."},
      {"segmentby(sum, 1 2 3, 1 1)", "segmentby: the key column must be a vector as long as the arguments."},
      {"contextby(x -> 1 2 3, 1 2, `a`b)", "the function must give a scalar or a vector as long as its group"},
  });
}

TEST_F(HigherOrder, FunctionsByNameAndTheirSyntax) {
  run("def addTo(a, b = 10) { return a + b }");
  // f(1) gives 11 because the default b = 10 also applies through a looked-up function.
  // makeUnifiedCall builds the call without running it; eval then gives 3.
  expectValues({
      {"f = funcByName(\"addTo\"); f(1)", "INT 11"},
      {"funcByName(`sum)(1 2)", "LONG 3"},
      {"syntax(addTo)", "STRING addTo(a, b)"},
      {"makeUnifiedCall(addTo, [1, 2])", "CODE < addTo(1, 2) >"},
      {"eval(makeUnifiedCall(addTo, [1, 2]))", "INT 3"},
  });
  expectErrors({{"funcByName(`nothing)", "The function [nothing] is not defined."}});
}

TEST_F(HigherOrder, ResultsOfDifferentShapesGiveAnAnyVector) {
  expectValues({{"each(x -> 1..x, 1 2)", "ANY[] ([1],[1,2])"}});
}

TEST_F(HigherOrder, Errors) {
  // Vectors of length 2 and 3 are refused, whereas a scalar argument is repeated for each element.
  expectErrors({
      {"each(1, 1 2)", "each expects a function as its first argument."},
      {"each(add, 1 2, 1 2 3)", "each: the arguments have different lengths (2 and 3)."},
      {"each(x -> y, 1 2)", "Variable [y] is not defined"},
  });
}

}  // namespace
}  // namespace vlm::script
