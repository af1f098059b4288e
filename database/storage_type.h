// The engine kinds of stored tables, as the StorageType enum shows them.
#pragma once

namespace pybind_velmora {

enum STORAGE_ENGINE_TYPE { OLAP = 0, OLTP = 1, TSDB = 2, PKEY = 4 };

}  // namespace pybind_velmora
