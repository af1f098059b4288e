// The kernels of the iteration functions, whose output at a row depends on their own
// earlier outputs:
//
//   stateIterate(X, initial, initialWindow, iterateFunc, combineCoeff)
//     y[k] = initial[k] for the first initialWindow rows, then
//     y[k] = combineCoeff * X[k] + (1 - combineCoeff) * iterateFunc(y)[k - 1];
//   conditionalIterate(cond, trueValue, falseIterFunc)
//     y[k] = trueValue[k] where cond[k] is true, else falseIterFunc(y)[k - 1];
//   genericStateIterate(X, initial, window, func)
//     y[k] = initial[k] for the first max(window, 1) rows, then func(W, X[k]) with W the
//     previous output (window 0) or the last `window` outputs;
//   genericTStateIterate(T, X, initial, window, func)
//     the same over the outputs of the earlier rows within the time window.
//
// iterateFunc and falseIterFunc are functions of one series with a sequential kernel
// (mavg{, 3}, ema{, 10}, cumavg ...): the state steps that kernel over the outputs as
// they are made, so f(y)[k - 1] is exactly the value the vector function gives over
// y[0 .. k - 1]. All results are DOUBLE.
#include "engine/functions/sequential/series_tail.h"
#include "engine/functions/sequential/timed_kernel.h"
#include "engine/functions/sequential/typed_kernel.h"
#include "engine/functions/windows/range_window.h"
#include "engine/runtime/velmora_lib.h"
#include "engine/script/partial_function.h"
#include "engine/util/util.h"

namespace vlm::sequential {

namespace iterate_kernels_detail {

using namespace fnargs;

// The kernel of an iteration function over a series of doubles: a builtin with a
// one-series kernel, given alone or with its parameters fixed by partial application
// (its first argument left open).
KernelPtr outputKernel(const char* name, const char* param, const ConstantPtr& value) {
  auto refuse = [&]() -> KernelPtr {
    throwArgument(name, std::string(param) +
                            " must be a function of one series with its parameters fixed, such as mavg{, 3}, ema{, 10} or cumavg.");
  };
  if (!value || value->getObjectType() != OBJ_FUNCTION) return refuse();
  const auto* fn = static_cast<const FunctionDef*>(value.get());
  std::string target = fn->getName();
  std::vector<ConstantPtr> args{Util::createVector(DT_DOUBLE, 0, 0)};
  if (fn->getFunctionKind() == PARTIALFUNC) {
    const auto* partial = static_cast<const script::PartialFunction*>(fn);
    const std::vector<ConstantPtr>& fixed = partial->fixedArguments();
    if (fixed.empty() || fixed[0]) return refuse();
    for (size_t i = 1; i < fixed.size(); ++i) {
      if (!fixed[i]) return refuse();
      args.push_back(fixed[i]);
    }
    target = partial->target()->getName();
    if (partial->target()->getFunctionKind() != SYSFUNC) return refuse();
  } else if (fn->getFunctionKind() != SYSFUNC) {
    return refuse();
  }
  const KernelEntry* entry = findKernel(target);
  if (!entry || entry->seriesCount != 1) return refuse();
  KernelPtr kernel = entry->bind(target.c_str(), args);
  if (!kernel) return refuse();
  return kernel;
}

// The state of an iteration over its own outputs: the output kernel's state and its
// last value, f(y)[k - 1].
struct OutputIteration {
  explicit OutputIteration(KernelPtr f) : kernel(std::move(f)), state(kernel->newState()) {}
  // A copy steps on from where the original is, its own state of the output kernel a
  // copy of the original's (a kernel's initial state is copied for each series).
  OutputIteration(const OutputIteration& other) : kernel(other.kernel) { *this = other; }
  OutputIteration& operator=(const OutputIteration& other) {
    kernel->copyState(*other.state, state);
    last = other.last;
    seen = other.seen;
    return *this;
  }

  void push(double y) { kernel->stepDoubles(state.get(), &y, 1, &last); }

  KernelPtr kernel;
  KernelStatePtr state;
  double last = DOUBLE_NULL;
  long long seen = 0;
};

void checkDoubleSeries(const char* name, const char* param, const ConstantPtr& v) {
  numericInput(name, v);
  if (!v->isVector() || v->isMatrix()) throwArgument(name, std::string(param) + " must be a numeric vector.");
}

// stateIterate(X, initial, initialWindow, iterateFunc, combineCoeff).
KernelPtr bindStateIterate(const char* name, const std::vector<ConstantPtr>& args) {
  checkDoubleSeries(name, "X", args[0]);
  checkDoubleSeries(name, "initial", args[1]);
  long long initialWindow = integerParam(name, "initialWindow", args[2]);
  if (isNullValue(initialWindow) || initialWindow < 1) throwArgument(name, "initialWindow must be a positive integer.");
  KernelPtr f = outputKernel(name, "iterateFunc", args[3]);
  double c = doubleParam(name, "combineCoeff", args[4]);
  if (!(c >= 0 && c <= 1)) throwArgument(name, "combineCoeff must be between 0 and 1.");
  return makeKernel<double, double, 2>(DT_DOUBLE, OutputIteration(f),
                                       [initialWindow, c](OutputIteration& s, const double* const* in, INDEX n, double* out) {
    const double* x = in[0];
    const double* initial = in[1];
    for (INDEX i = 0; i < n; ++i) {
      double y;
      if (s.seen < initialWindow) y = initial[i];
      else if (c == 1) y = x[i];
      else if (c == 0) y = s.last;
      else y = isNullValue(x[i]) || isNullValue(s.last) ? DOUBLE_NULL : c * x[i] + (1 - c) * s.last;
      out[i] = y;
      s.push(y);
      ++s.seen;
    }
  });
}

// conditionalIterate(cond, trueValue, falseIterFunc).
KernelPtr bindConditionalIterate(const char* name, const std::vector<ConstantPtr>& args) {
  if (args[0]->getType() != DT_BOOL || !args[0]->isVector() || args[0]->isMatrix())
    throwArgument(name, "cond must be a Boolean vector.");
  checkDoubleSeries(name, "trueValue", args[1]);
  KernelPtr f = outputKernel(name, "falseIterFunc", args[2]);
  return makeKernel<double, double, 2>(DT_DOUBLE, OutputIteration(f),
                                       [](OutputIteration& s, const double* const* in, INDEX n, double* out) {
    const double* cond = in[0];
    const double* value = in[1];
    for (INDEX i = 0; i < n; ++i) {
      double y = !isNullValue(cond[i]) && cond[i] != 0 ? value[i] : s.last;
      out[i] = y;
      s.push(y);
    }
  });
}

// The function of the generic iterations, called once per row with the window of
// earlier outputs and X's value. Script and host functions run on a session of their
// own, as they would in a stream engine's thread.
class RowFunction {
 public:
  RowFunction(const char* name, const ConstantPtr& func) : name_(name) {
    if (!func || func->getObjectType() != OBJ_FUNCTION) throwArgument(name, "func must be a function.");
    value_ = func;
    func_ = static_cast<const FunctionDef*>(func.get());
    if (func_->getMaxParamCount() < 2 || func_->getMinParamCount() > 2)
      throwArgument(name, "func must take two arguments: the earlier outputs and the value of X.");
    if (func_->isUserDefined()) session_ = VelmoraLib::createSession();
  }

  double operator()(const ConstantPtr& window, double x) const {
    std::vector<ConstantPtr> args{window, Util::createDouble(x)};
    ConstantPtr y = func_->call(session_ ? session_->getHeap() : nullptr, args);
    if (!y || !y->isScalar() || !(isNumericType(y->getType()) || y->getType() == DT_VOID))
      throwArgument(name_, "func must return one number per row.");
    return y->isNull() ? DOUBLE_NULL : y->getDouble();
  }

 private:
  std::string name_;
  ConstantPtr value_;  // holds func_
  const FunctionDef* func_;
  SessionPtr session_;
};

ConstantPtr doublesOf(const RowQueue<double>& values) {
  VectorPtr v = Util::createVector(DT_DOUBLE, static_cast<INDEX>(values.size()), 0);
  double* dst = dataOf<double>(v);
  for (size_t i = 0; i < values.size(); ++i) dst[i] = values[i];
  v->setNullFlag(true);
  return v;
}

struct GenericIteration {
  RowQueue<double> outputs;  // the last outputs, oldest first
  long long seen = 0;
};

// genericStateIterate(X, initial, window, func).
KernelPtr bindGenericStateIterate(const char* name, const std::vector<ConstantPtr>& args) {
  checkDoubleSeries(name, "X", args[0]);
  checkDoubleSeries(name, "initial", args[1]);
  long long window = integerParam(name, "window", args[2]);
  if (isNullValue(window) || window < 0) throwArgument(name, "window must be a non-negative integer.");
  auto func = std::make_shared<RowFunction>(name, args[3]);
  size_t kept = static_cast<size_t>(window > 0 ? window : 1);
  return makeKernel<double, double, 2>(DT_DOUBLE, GenericIteration(),
                                       [func, window, kept](GenericIteration& s, const double* const* in, INDEX n, double* out) {
    for (INDEX i = 0; i < n; ++i) {
      double y;
      if (s.seen < static_cast<long long>(kept)) y = in[1][i];
      else y = (*func)(window == 0 ? ConstantPtr(Util::createDouble(s.outputs.back())) : doublesOf(s.outputs), in[0][i]);
      out[i] = y;
      s.outputs.push_back(y);
      if (s.outputs.size() > kept) s.outputs.pop_front();
      ++s.seen;
    }
  });
}

struct TimedIteration {
  RowQueue<long long> times;  // the earlier rows still in the window
  RowQueue<double> outputs;
  long long first = LLONG_MIN;  // the series' first time
};

// genericTStateIterate(T, X, initial, window, func): rows before T[0] + window take
// initial; a later row gets the outputs of the earlier rows whose time lies in
// (T[k] - window, T[k]].
KernelPtr bindGenericTStateIterate(const char* name, const std::vector<ConstantPtr>& args) {
  checkTimeSeries(name, args[0]);
  checkDoubleSeries(name, "X", args[1]);
  checkDoubleSeries(name, "initial", args[2]);
  long long length = timeWindowLength(name, args[0], args[3]);
  auto func = std::make_shared<RowFunction>(name, args[4]);
  return makeTimedKernel<double, double, 2>(name, DT_DOUBLE, TimedIteration(),
                                            [func, length](TimedIteration& s, const long long* t, const double* const* in, INDEX n,
                                                           double* out) {
    for (INDEX i = 0; i < n; ++i) {
      if (s.first == LLONG_MIN) s.first = t[i];
      while (!s.times.empty() && range_window::beforeWindow(s.times.front(), t[i], length)) {
        s.times.pop_front();
        s.outputs.pop_front();
      }
      double y = !range_window::beforeWindow(s.first, t[i], length) ? in[1][i] : (*func)(doublesOf(s.outputs), in[0][i]);
      out[i] = y;
      s.times.push_back(t[i]);
      s.outputs.push_back(y);
    }
  });
}

const KernelRegistrar registrars[] = {
    {"stateIterate", 2, bindStateIterate},
    {"conditionalIterate", 2, bindConditionalIterate},
    {"genericStateIterate", 2, bindGenericStateIterate},
    {"genericTStateIterate", 3, bindGenericTStateIterate},
};

}  // namespace iterate_kernels_detail

}  // namespace vlm::sequential
