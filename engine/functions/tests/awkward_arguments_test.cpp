// Every registered builtin called with awkward arguments: function values, partial
// applications, MetaCode, durations, decimals of every width, array vectors, empty
// and zero-row values, huge counts. A call may refuse with an engine error; what it
// must not do is crash, or answer with a value that crashes whatever reads it next,
// so each answer goes through the builtins that read any value.
//
// Each builtin runs in a child process, so that one crash names its call and the
// sweep goes on to the others.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/functions/registry.h"
#include "engine/functions/tests/outside_builtins.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"

namespace vlm::awkward_arguments_test {

struct Argument {
  std::string text;  // how the argument reads in messages
  ConstantPtr value;
};

class AwkwardArguments : public ::testing::Test {
 protected:
  AwkwardArguments() : session_(VelmoraLib::createSession()) {}

  std::vector<Argument> awkward() {
    std::vector<Argument> out;
    for (const char* script : {
             // function values and partial applications
             "sum", "add", "x -> x", "def (a, b) { return a }", "add{1}", "add{, 2}",
             // MetaCode
             "<1 + 2>", "sqlCol(`a)",
             // durations
             "5d", "1m",
             // every decimal width, scalars and vectors
             "decimal32(1.5, 2)", "decimal64(1.5, 2)", "decimal128(1.5, 10)", "decimal32(1.5 NULL, 2)",
             "decimal64(1.5 NULL, 2)", "decimal128(1.5 NULL, 10)",
             // array vectors
             "arrayVector(2 3, 1 2 3)", "arrayVector(1 2, [1.5, 2.5])",
             // empty and zero-row values
             "array(INT, 0)", "array(STRING, 0)", "matrix(INT, 0, 3)", "matrix(DOUBLE, 3, 0)", "table(1 as a)[0:0]",
             "dict(INT, INT)", "\"\"", "keyedTable(`k, 1 2 as k, 3 4 as v)",
             // huge and negative counts
             "4294967301", "3000000000", "-1", "9223372036854775807", "-2147483648",
             // nulls, tuples and ordinary values
             "NULL", "00i", "(1, `a)", "1 2 3", "`a`b", "2.5", "2024.01.02 2024.01.03",
             // a tensor (a form no other builtin makes)
             "tensor((1 2, 3 4))"}) {
      out.push_back({script, session_->run(script)});
    }
    // A matrix of an array type with no rows: the serialized form allows it.
    out.push_back({"a zero-row INT[] matrix", ConstantPtr(Util::createMatrix(DT_INT + 64, 2, 0))});
    return out;
  }

  ConstantPtr call(const FunctionDefPtr& fn, std::vector<ConstantPtr> args) {
    return fn->call(session_->getHeap(), args);
  }

  // Runs `name` on copies of the arguments (some builtins change theirs in place);
  // an engine error is an answer. Returns the result, empty after an error.
  ConstantPtr attempt(const std::string& name, const std::vector<const Argument*>& args) {
    FunctionDefPtr fn = FunctionRegistry::instance().find(name);
    std::string text = name + "(";
    std::vector<ConstantPtr> values;
    for (const Argument* a : args) {
      text += (values.empty() ? "" : ", ") + a->text;
      values.push_back(a->value->isScalar() || a->value->isVector() ? a->value->getValue() : a->value);
    }
    text += ")";
    report("CALL " + text);
    ConstantPtr result;
    try {
      result = call(fn, values);
    } catch (const std::exception&) {
      return ConstantPtr();
    }
    if (!result) {
      report("FAIL " + text + " gave no value");
      return result;
    }
    for (const char* reader : {"typestr", "isNull", "size", "first", "last", "string", "lowDouble", "highLong",
                               "makeKey", "undef"}) {
      try {
        ConstantPtr read = call(FunctionRegistry::instance().find(reader), {result});
        if (!read) report(std::string("FAIL ") + reader + "(" + text + ") gave no value");
      } catch (const std::exception&) {
      }
    }
    for (const char* combiner : {"add", "ifValid"}) {
      try {
        ConstantPtr read = call(FunctionRegistry::instance().find(combiner), {result, Util::createInt(1)});
        if (!read) report(std::string("FAIL ") + combiner + "(" + text + ", 1) gave no value");
      } catch (const std::exception&) {
      }
    }
    try {
      (void)result->getString();
    } catch (const std::exception&) {
    }
    return result;
  }

  // A line to the parent process.
  void report(const std::string& line) {
    std::string out = line + "\n";
    for (size_t done = 0; done < out.size();) {
      ssize_t n = ::write(pipe_, out.data() + done, out.size() - done);
      if (n <= 0) std::_Exit(3);
      done += static_cast<size_t>(n);
    }
  }

  // Runs `body` in a child process; its failures, or the call it crashed in, become
  // failures of the test.
  template <class Body>
  void isolated(const std::string& name, Body body) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      pipe_ = fds[1];
      body();
      std::_Exit(0);
    }
    ::close(fds[1]);
    std::string lines, lastCall;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) lines.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (size_t at = 0, end; at < lines.size(); at = end + 1) {
      end = lines.find('\n', at);
      if (end == std::string::npos) end = lines.size();
      std::string line = lines.substr(at, end - at);
      if (line.rfind("CALL ", 0) == 0) lastCall = line.substr(5);
      else if (line.rfind("FAIL ", 0) == 0) ADD_FAILURE() << line.substr(5);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ADD_FAILURE() << name << " crashed in " << lastCall;
  }

  SessionPtr session_;
  int pipe_ = -1;
};

bool huge(const Argument& a) { return a.text.size() >= 10 && a.text.find_first_not_of("0123456789") == std::string::npos; }

bool outside(const std::string& name) {
  for (const char* n : test_support::kOutsideBuiltins)
    if (name == n) return true;
  return false;
}

// Each awkward argument in each position: beside a vector, beside a scalar, and after
// a function value; then pairs of awkward arguments picked by a fixed seed
// (VLM_SWEEP_PAIRS sets how many per builtin, for longer runs by hand).
TEST_F(AwkwardArguments, NoBuiltinCrashesOrBuildsABrokenValue) {
  std::vector<Argument> args = awkward();
  Argument vec{"0 1", session_->run("0 1")}, scalar{"2", session_->run("2")}, func{"add", session_->run("add")};
  const char* pairsText = std::getenv("VLM_SWEEP_PAIRS");
  int pairs = pairsText ? std::atoi(pairsText) : 40;
  unsigned seed = 12345;
  auto pick = [&] {
    seed = seed * 1103515245u + 12345u;
    return &args[(seed >> 8) % args.size()];
  };
  for (const std::string& name : FunctionRegistry::instance().names()) {
    if (outside(name)) continue;
    FunctionDefPtr fn = FunctionRegistry::instance().find(name);
    int lo = fn->getMinParamCount(), hi = std::min(fn->getMaxParamCount(), 3);
    isolated(name, [&] {
      for (const Argument& a : args) {
        for (int count = std::max(lo, 1); count <= hi; ++count) {
          for (int at = 0; at < count; ++at) {
            for (int partners = 0; partners < 3; ++partners) {
              if (partners == 2 && at == 0) continue;
              std::vector<const Argument*> call(count, partners == 0 ? &vec : &scalar);
              if (partners == 2) call[0] = &func;
              call[at] = &a;
              attempt(name, call);
            }
          }
        }
      }
      if (hi < 2) return;
      for (int i = 0; i < pairs; ++i) {
        std::vector<const Argument*> call(std::max(lo, 2), &scalar);
        call[0] = pick();
        call[1] = pick();
        // Two huge counts may rightly ask for gigabytes (a range between them).
        if (huge(*call[0]) && huge(*call[1])) continue;
        attempt(name, call);
      }
    });
  }
}

}  // namespace vlm::awkward_arguments_test
