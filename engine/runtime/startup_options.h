// Start-up arguments of the engine runtime.
//
// Arguments come as "-name value" pairs ("-home /data/engine", "-port 8848"). A
// "-config FILE" argument names a file of "name=value" lines ('#' starts a comment)
// with the same options; options on the command line win over the file. Every
// option is checked against the table of known options: an unknown name, a missing
// value or a value of the wrong kind is a RuntimeException naming the argument.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vlm {

class StartupOptions {
 public:
  // Parses the arguments (and the config file they name); throws RuntimeException.
  static StartupOptions parse(const std::vector<std::string>& args);
  static StartupOptions parse(int argc, char** argv);

  // The value of an option ("" when not given); names are written without the dash.
  const std::string& get(const std::string& name) const;
  bool has(const std::string& name) const;
  // The TCP port of "-port" (0 when not given).
  int port() const;
  // Every option given, in the order first seen, with its final value.
  const std::vector<std::pair<std::string, std::string>>& entries() const noexcept { return entries_; }
  // The names of the known options, sorted.
  static std::vector<std::string> knownOptions();

 private:
  void set(const std::string& name, const std::string& value, const std::string& origin);
  void readConfigFile(const std::string& path);

  std::vector<std::pair<std::string, std::string>> entries_;
};

}  // namespace vlm
