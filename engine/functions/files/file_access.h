// Reading and writing whole files for the builtins that load and save data: paths
// come from the caller's arguments and are checked against the rights of the running
// session (engine/runtime/session_rights.h: relative paths are taken from the
// engine's working directory, or from the file directory of a session with limited
// rights), and every failure names the function, the path and the system's reason.
// Every builtin that touches the file system takes its paths through pathParam or
// session_rights::resolvePath.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/values/constant.h"
#include "engine_support/memory_budget.h"

namespace vlm::file_access {

// The path a STRING scalar argument names; "<function>: <param> must be a file path."
// for anything else (an empty text or one holding a zero byte included), and the
// refusal of session_rights::resolvePath for a path the session may not touch.
std::filesystem::path pathParam(const std::string& function, const std::string& param, const ConstantPtr& value);

// The whole content of a regular file. Throws "<function>: can't read <path>: <reason>".
std::string readFile(const std::string& function, const std::filesystem::path& path);

// An open file read at any offset, for readers that take a large regular file a part
// at a time instead of whole.
class OpenFile {
 public:
  // Throws "<function>: can't read <path>: <reason>".
  OpenFile(const std::string& function, const std::filesystem::path& path);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // A regular file has a size and can be read in parts; pipes and the like can't.
  bool isRegular() const noexcept { return regular_; }
  // The size when the file was opened.
  size_t size() const noexcept { return size_; }
  // Reads [offset, offset + bytes); throws as the constructor does, and "<function>:
  // can't read <path>: the file changed while it was read" when the file ends before.
  void readAt(size_t offset, char* out, size_t bytes) const;
  // What is left to read from the current position, in the order it comes.
  std::string readRest() const;

 private:
  std::string function_;
  std::filesystem::path path_;
  int fd_ = -1;
  bool regular_ = false, directory_ = false;
  size_t size_ = 0;
};

// The whole content of a file held in one buffer counted against the memory limit; a
// large regular file is read in parts on every core straight into it.
class FileContent {
 public:
  std::string_view text() const noexcept { return {bytes_.data(), size_}; }

 private:
  friend FileContent readFileContent(const OpenFile& file);
  memory_budget::ScratchArray<char> bytes_;
  size_t size_ = 0;
};
// Throws as readFile does, and "<function>: can't read <path>: the file changed while it
// was read" when a regular file shrinks during the read.
FileContent readFileContent(const std::string& function, const std::filesystem::path& path);
// The same, from a file already open: a reader that looked at the file first and
// declined it reads it through the same descriptor, so a pipe is opened only once.
FileContent readFileContent(const OpenFile& file);

// Writes `data` to the file, replacing it or appending to it. Throws
// "<function>: can't write <path>: <reason>".
void writeFile(const std::string& function, const std::filesystem::path& path, std::string_view data, bool append);

// Whether the file exists and holds at least one byte.
bool hasContent(const std::filesystem::path& path);

}  // namespace vlm::file_access
