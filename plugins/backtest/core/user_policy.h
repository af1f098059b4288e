// The holder of a strategy's callbacks for the engines that call them through a policy
// (options, cryptocurrency): the script and compiled forms derive from it.
#pragma once

#include "engine/values/constant.h"

namespace vlm::BacktestPlugin {

class BacktestEngine;

class UserPolicy {
 public:
  explicit UserPolicy(BacktestEngine* owner) : engine(owner) {}
  virtual ~UserPolicy() = default;
  UserPolicy(const UserPolicy&) = delete;
  UserPolicy& operator=(const UserPolicy&) = delete;

  // The strategy context: the dictionary of script strategies, the instance of compiled ones.
  virtual ConstantPtr getContext() = 0;
  virtual void initialize(Heap* heap) = 0;

  Heap* heap = nullptr;  // the engine's current heap, kept in step by its heap stack
  BacktestEngine* engine;
};

}  // namespace vlm::BacktestPlugin
