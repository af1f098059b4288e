// numpy array files: loadNpy reads a .npy file, loadNpz the arrays of a .npz archive,
// saveAsNpy writes a vector or matrix as a .npy file.
#include "engine/functions/files/file_access.h"
#include "engine/functions/support/function_args.h"
#include "engine/functions/files/npy_format.h"
#include "engine/functions/registry.h"
#include "engine/functions/files/zip_archive.h"
#include "engine/values/containers.h"

namespace vlm::npy_functions {

// loadNpy(filename): the array as a scalar (0-D), vector (1-D) or matrix (2-D).
ConstantPtr loadNpyFn(Heap*, std::vector<ConstantPtr>& a) {
  std::filesystem::path path = file_access::pathParam("loadNpy", "filename", a[0]);
  return npy::decode("loadNpy", path.string(), file_access::readFile("loadNpy", path));
}

// loadNpz(filename): a dictionary from each array's name (the member name without
// ".npy") to the array, in the archive's order.
ConstantPtr loadNpzFn(Heap*, std::vector<ConstantPtr>& a) {
  std::filesystem::path path = file_access::pathParam("loadNpz", "filename", a[0]);
  std::string content = file_access::readFile("loadNpz", path);
  DictionaryPtr result = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_ANY, SymbolBasePtr(), 0, 0, true);
  for (const zip::ZipMember& m : zip::readMembers("loadNpz", path.string(), content)) {
    std::string name = m.name.size() > 4 && m.name.compare(m.name.size() - 4, 4, ".npy") == 0
                           ? m.name.substr(0, m.name.size() - 4)
                           : m.name;
    result->set(Util::createString(name), npy::decode("loadNpz", path.string() + ":" + m.name, m.content));
  }
  return result;
}

// saveAsNpy(obj, filename): writes a numeric or temporal vector or matrix.
ConstantPtr saveAsNpyFn(Heap*, std::vector<ConstantPtr>& a) {
  std::filesystem::path path = file_access::pathParam("saveAsNpy", "filename", a[1]);
  file_access::writeFile("saveAsNpy", path, npy::encode("saveAsNpy", a[0]), false);
  return Util::voidConstant();
}

const FunctionRegistrar registrars[] = {
    {"loadNpy", loadNpyFn, 1, 1, {"filename"}},
    {"loadNpz", loadNpzFn, 1, 1, {"filename"}},
    {"saveAsNpy", saveAsNpyFn, 2, 2, {"obj", "filename"}, FunctionFlags::commandFn()},
};

}  // namespace vlm::npy_functions
