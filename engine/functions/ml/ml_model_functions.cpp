// predict(model, X) for every model the machine-learning builtins fit, and
// saveModel / loadModel, which keep a model in a file in the engine's marshal format.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/functions/ml/ml_support.h"
#include "engine/functions/registry.h"
#include "engine/marshal/constant_marshal.h"
#include "engine/runtime/session_rights.h"

namespace vlm::ml_model_functions {

using fnargs::throwArgument;
using Args = std::vector<ConstantPtr>;

// predict(model, X): the model's prediction for each row of X.
ConstantPtr predictFn(Heap*, Args& a) {
  std::string name = ml::modelNameOf(a[0]);
  if (name.empty()) throwArgument("predict", "predict: model must be a model dictionary (with a modelName).");
  ml::Predictor predictor = ml::findPredictor(name);
  if (!predictor) throwArgument("predict", "predict: there is no model named " + name + ".");
  return predictor(a[0], a[1]);
}

// The file a path names, as the session's rights allow (relative paths start at the
// working directory).
std::filesystem::path modelPath(const char* function, const ConstantPtr& value) {
  std::string text = fnargs::stringParam(function, "path", value);
  if (text.empty() || text.find('\0') != std::string::npos)
    throwArgument(function, std::string(function) + ": the path must be a non-empty text without zero bytes.");
  return session_rights::resolvePath(function, text);
}

// saveModel(model, path): writes the model to the file (replacing it); true.
ConstantPtr saveModelFn(Heap*, Args& a) {
  std::string name = ml::modelNameOf(a[0]);
  if (name.empty() || !ml::findPredictor(name))
    throwArgument("saveModel", "saveModel: model must be a model dictionary one of the model builtins gave.");
  std::filesystem::path path = modelPath("saveModel", a[1]);
  DataOutputStream bytes;
  marshalConstant(a[0], bytes);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throwArgument("saveModel", "saveModel: cannot open " + path.string() + " for writing: " + std::strerror(errno) + ".");
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throwArgument("saveModel", "saveModel: writing " + path.string() + " failed.");
  return Util::createBool(1);
}

// loadModel(path): the model a file written by saveModel holds.
ConstantPtr loadModelFn(Heap*, Args& a) {
  std::filesystem::path path = modelPath("loadModel", a[0]);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    throwArgument("loadModel", "loadModel: " + path.string() + " is not a file.");
  std::ifstream in(path, std::ios::binary);
  if (!in) throwArgument("loadModel", "loadModel: cannot open " + path.string() + ": " + std::strerror(errno) + ".");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (content.size() >= (1ull << 31)) throwArgument("loadModel", "loadModel: " + path.string() + " is too large for a model.");
  DataInputStream stream(content.data(), static_cast<int>(content.size()));
  ConstantPtr model;
  try {
    model = unmarshalConstant(stream);
  } catch (const std::exception& e) {
    throwArgument("loadModel", "loadModel: " + path.string() + " does not hold a model (" + e.what() + ").");
  }
  std::string name = ml::modelNameOf(model);
  if (name.empty() || !ml::findPredictor(name))
    throwArgument("loadModel", "loadModel: " + path.string() + " does not hold a model.");
  return model;
}

const FunctionRegistrar registrars[] = {
    {"loadModel", loadModelFn, 1, 1, {"path"}},
    {"predict", predictFn, 2, 2, {"model", "X"}},
    {"saveModel", saveModelFn, 2, 2, {"model", "path"}},
};

}  // namespace vlm::ml_model_functions
