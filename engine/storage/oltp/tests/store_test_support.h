// What the store's tests share: a fresh directory per test, opening the store there
// (checkpoints only when a test takes them), and reading one value by script.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/storage/oltp/db.h"

namespace vlm::oltp::store_test {

class StoreDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("oltp_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::shared_ptr<DB> open(bool readOnly = false) {
    DBOption o;
    o.readOnly = readOnly;
    o.enableCheckpoint = false;  // checkpoints are taken by the tests
    return std::make_shared<DB>(dir_.string(), o);
  }
  static long long scalar(Connection& c, const std::string& script) { return c.execute(script)->getLong(); }

  std::filesystem::path dir_;
};

}  // namespace vlm::oltp::store_test
