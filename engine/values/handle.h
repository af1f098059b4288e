// HANDLE values: engine values that stand for an outside resource, such as a
// connection to another engine. A handle is shared, never copied: every holder sees
// the same resource, which is released with the last reference. Its kind says what
// it stands for; the Python module reads the kind to choose the value's class.
#pragma once

#include "engine/values/constant.h"

namespace vlm {

enum HANDLE_KIND : int {
  REMOTE_CONNECTION_HANDLE = 3,  // a connection to another engine (xdb)
  DATABASE_HANDLE = 4,           // a database on disk, or a partition scheme (database(...))
};

class Handle : public Constant {
 public:
  explicit Handle(int kind) : Constant(DF_SCALAR, DT_HANDLE), kind_(kind) {}
  int getHandleKind() const noexcept { return kind_; }

  ConstantPtr getValue() const override { return const_cast<Handle*>(this); }
  ConstantPtr getInstance() const override { return const_cast<Handle*>(this); }

 private:
  int kind_;
};

}  // namespace vlm
