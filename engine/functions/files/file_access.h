// Reading and writing whole files for the builtins that load and save data: paths
// come from the caller's arguments and are checked against the rights of the running
// session (engine/runtime/session_rights.h: relative paths are taken from the
// engine's working directory, or from the file directory of a session with limited
// rights), and every failure names the function, the path and the system's reason.
// Every builtin that touches the file system takes its paths through pathParam or
// session_rights::resolvePath.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/values/constant.h"
#include "engine_support/memory_budget.h"

namespace vlm::file_access {

// The path a STRING scalar argument names; "<function>: <param> must be a file path."
// for anything else (an empty text or one holding a zero byte included), and the
// refusal of session_rights::resolvePath for a path the session may not touch.
std::filesystem::path pathParam(const std::string& function, const std::string& param, const ConstantPtr& value);

// The line breaks ('\n') in the text.
size_t countLineBreaks(std::string_view text);

// Watches the lines of a text as it is read, in order, for one longer than the
// maximum line length (start-up option -maxLineLength, 64 MiB by default): input that
// never ends its line (a device, a pipe, a file without line breaks) fails there,
// naming the file and the line, instead of growing without bound.
class LineWatch {
 public:
  LineWatch(const std::string& function, const std::filesystem::path& path);
  // The next bytes of the text. Throws "<function>: line <n> of <path> is longer than
  // <max> bytes (start-up option -maxLineLength)." when a line passes the maximum.
  // `breaks`, when the caller has counted them already (countLineBreaks), is the
  // number of line breaks in the bytes.
  void see(std::string_view bytes, std::optional<size_t> breaks = std::nullopt);
  // The maximum in effect.
  static size_t maxLineBytes();

 private:
  [[noreturn]] void fail() const;

  std::string function_;
  std::filesystem::path path_;
  size_t max_;
  size_t lineBytes_ = 0;  // bytes of the line under way
  size_t breaks_ = 0;     // line breaks before it
};

// The whole content of a file. Throws "<function>: can't read <path>: <reason>".
// Bytes are counted against the memory limit while they are read, and a cancelled
// run stops the read.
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
  const std::string& function() const noexcept { return function_; }
  const std::filesystem::path& path() const noexcept { return path_; }
  // Reads [offset, offset + bytes); throws as the constructor does, and "<function>:
  // can't read <path>: the file changed while it was read" when the file ends before.
  void readAt(size_t offset, char* out, size_t bytes) const;
  // Reads what is left from the current position, in the order it comes, block by
  // block into a buffer counted against the memory limit, checking for a cancelled run
  // after each block (and, with `lines`, for a line longer than the maximum).
  void readRest(memory_budget::ScratchArray<char>& into, size_t& size, LineWatch* lines = nullptr) const;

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
  friend FileContent readFileContent(const OpenFile& file, bool text);
  memory_budget::ScratchArray<char> bytes_;
  size_t size_ = 0;
};
// Throws as readFile does, and "<function>: can't read <path>: the file changed while it
// was read" when a regular file shrinks during the read. With `text`, a line longer
// than the maximum fails the read (LineWatch).
FileContent readFileContent(const std::string& function, const std::filesystem::path& path, bool text);
// The same, from a file already open: a reader that looked at the file first and
// declined it reads it through the same descriptor, so a pipe is opened only once.
FileContent readFileContent(const OpenFile& file, bool text);

// Writes `data` to the file, replacing it or appending to it. Throws
// "<function>: can't write <path>: <reason>".
void writeFile(const std::string& function, const std::filesystem::path& path, std::string_view data, bool append);

// Whether the file exists and holds at least one byte.
bool hasContent(const std::filesystem::path& path);

}  // namespace vlm::file_access
