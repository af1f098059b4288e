// A script session with a scratch directory for the builtins that read and write
// files: the script variable `dir` holds the directory's path with a trailing '/'.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/script/tests/interpreter_test_support.h"

namespace vlm::builtin_test_support {

class FileScriptTest : public script::test_support::ScriptTest {
 protected:
  FileScriptTest() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("vlm_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    define("dir", Util::createString(dir_.string() + "/"));
  }
  ~FileScriptTest() override { std::filesystem::remove_all(dir_); }
  void write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path dir_;
};

}  // namespace vlm::builtin_test_support
