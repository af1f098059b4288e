#include "engine/runtime/startup_options.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "engine_support/exceptions.h"

namespace vlm {

namespace startup_options_detail {

enum class OptionKind { Text, Path, Port, PositiveInteger, PositiveNumber, LogLevel };

struct OptionSpec {
  const char* name;
  OptionKind kind;
};

// The options the runtime understands. Add a row to accept a new option.
const OptionSpec KNOWN_OPTIONS[] = {
    {"home", OptionKind::Path},               // home directory (default: the working directory)
    {"port", OptionKind::Port},               // TCP port of this engine (0: none)
    {"logFile", OptionKind::Path},            // log file; relative paths are under home
    {"localSite", OptionKind::Text},          // "host:port:alias" of this engine
    {"config", OptionKind::Path},             // file of further options
    {"logLevel", OptionKind::LogLevel},       // DEBUG, INFO, WARNING or ERROR
    {"localUser", OptionKind::Text},          // user of local sessions (default "admin")
    {"workerNum", OptionKind::PositiveInteger},   // threads of the parallel kernels (default: the cores)
    {"maxMemSize", OptionKind::PositiveNumber},   // gigabytes (fractions allowed)
    {"maxLineLength", OptionKind::PositiveInteger},  // bytes of a line of text read from a file (default 64 MiB)
    {"persistenceDir", OptionKind::Path},     // directory of persisted stream tables (default home/streams)
    {"dataRoot", OptionKind::Path},           // root of the databases (default home/data)
    {"subscriptionWorkers", OptionKind::PositiveInteger},     // default 2
    {"subscriptionQueueLimit", OptionKind::PositiveInteger},  // default 10,000,000
    {"persistenceWorkers", OptionKind::PositiveInteger},      // default 1
    {"dbWriteTimeout", OptionKind::PositiveInteger},  // seconds a database write waits for another process's (default 30)
    {"userFile", OptionKind::Path},           // users of remote logins; relative paths are under home
    {"remoteFileDir", OptionKind::Path},      // the files remote users who are not administrators may touch
};

std::string knownList() {
  std::string out;
  for (const auto& name : StartupOptions::knownOptions()) {
    if (!out.empty()) out += ", ";
    out += "-" + name;
  }
  return out;
}

const OptionSpec& knownOption(const std::string& name, const std::string& origin) {
  for (const auto& spec : KNOWN_OPTIONS)
    if (name == spec.name) return spec;
  throw RuntimeException("Unknown start-up option [-" + name + "]" + origin + ". Known options: " + knownList() + ".");
}

// Digits with at most one decimal point: "4", "0.5", "12.25".
bool isDecimalNumber(const std::string& text) {
  if (text.empty() || text.size() > 18 || text == ".") return false;
  size_t points = std::count(text.begin(), text.end(), '.');
  return points <= 1 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == '.' || std::isdigit(c); });
}

bool isDecimalInteger(const std::string& text) {
  return !text.empty() && text.size() <= 18 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string upperCase(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Checks a value against its option's kind and returns it in canonical form.
std::string checkedValue(const OptionSpec& spec, const std::string& value, const std::string& origin) {
  const std::string where = "Start-up option -" + std::string(spec.name) + origin;
  if (value.empty()) throw RuntimeException(where + " needs a value.");
  switch (spec.kind) {
    case OptionKind::Port:
      if (!isDecimalInteger(value) || std::stoll(value) > 65535)
        throw RuntimeException(where + " expects a port number from 0 to 65535, got [" + value + "].");
      return std::to_string(std::stoll(value));
    case OptionKind::PositiveInteger:
      if (!isDecimalInteger(value) || std::stoll(value) == 0 || std::stoll(value) > INT32_MAX)
        throw RuntimeException(where + " expects a positive integer, got [" + value + "].");
      return std::to_string(std::stoll(value));
    case OptionKind::PositiveNumber:
      if (!isDecimalNumber(value) || std::stod(value) <= 0)
        throw RuntimeException(where + " expects a positive number, got [" + value + "].");
      return value;
    case OptionKind::LogLevel: {
      std::string level = upperCase(value);
      if (level != "DEBUG" && level != "INFO" && level != "WARNING" && level != "ERROR")
        throw RuntimeException(where + " expects DEBUG, INFO, WARNING or ERROR, got [" + value + "].");
      return level;
    }
    case OptionKind::Text:
    case OptionKind::Path:
      break;
  }
  return value;
}

}  // namespace startup_options_detail

std::vector<std::string> StartupOptions::knownOptions() {
  std::vector<std::string> names;
  for (const auto& spec : startup_options_detail::KNOWN_OPTIONS) names.emplace_back(spec.name);
  std::sort(names.begin(), names.end());
  return names;
}

void StartupOptions::set(const std::string& name, const std::string& value, const std::string& origin) {
  using namespace startup_options_detail;
  std::string checked = checkedValue(knownOption(name, origin), value, origin);
  for (auto& entry : entries_) {
    if (entry.first == name) {
      entry.second = checked;
      return;
    }
  }
  entries_.emplace_back(name, checked);
}

void StartupOptions::readConfigFile(const std::string& path) {
  using namespace startup_options_detail;
  std::ifstream in(path);
  if (!in) throw RuntimeException("Failed to open the configuration file [" + path + "].");
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    line = trimmed(line);
    if (line.empty()) continue;
    const std::string origin = " in [" + path + "] line " + std::to_string(lineNo);
    size_t eq = line.find('=');
    if (eq == std::string::npos)
      throw RuntimeException("Configuration line " + std::to_string(lineNo) + " of [" + path +
                             "] is not of the form name=value.");
    std::string name = trimmed(line.substr(0, eq));
    if (name == "config")
      throw RuntimeException("A configuration file can't name another one (-config" + origin + ").");
    set(name, trimmed(line.substr(eq + 1)), origin);
  }
}

StartupOptions StartupOptions::parse(const std::vector<std::string>& args) {
  StartupOptions options;
  std::vector<std::pair<std::string, std::string>> given;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-')
      throw RuntimeException("Start-up argument [" + arg + "] is not an option; options are written -name value.");
    std::string name = arg.substr(1);
    const auto& spec = startup_options_detail::knownOption(name, "");
    if (i + 1 >= args.size()) throw RuntimeException("Start-up option -" + name + " needs a value.");
    given.emplace_back(name, startup_options_detail::checkedValue(spec, args[++i], ""));
  }
  // The file first, so that the command line wins.
  for (const auto& [name, value] : given)
    if (name == "config") options.readConfigFile(value);
  for (const auto& [name, value] : given) options.set(name, value, "");
  return options;
}

StartupOptions StartupOptions::parse(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc && argv && argv[i]; ++i) args.emplace_back(argv[i]);
  return parse(args);
}

const std::string& StartupOptions::get(const std::string& name) const {
  static const std::string empty;
  for (const auto& entry : entries_)
    if (entry.first == name) return entry.second;
  return empty;
}

bool StartupOptions::has(const std::string& name) const {
  for (const auto& entry : entries_)
    if (entry.first == name) return true;
  return false;
}

int StartupOptions::port() const { return has("port") ? std::stoi(get("port")) : 0; }

}  // namespace vlm
