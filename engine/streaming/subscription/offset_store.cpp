/*
 * Keeps the last processed message id of each subscription key in a file of its own. A write fills
 * a temporary file and renames it over the target, so a reader finds the old number or the new one
 * and not half of one. Reading tells a missing file (no value) from one whose text gives no number
 * (an exception).
 */
#include "engine/streaming/subscription/offset_store.h"

#include <fcntl.h>

#include <cstdio>
#include <filesystem>

#include "engine/runtime/storage_settings.h"
#include "engine/storage/fs/files.h"
#include "engine_support/exceptions.h"

namespace vlm::streaming::offset_store {

namespace offset_store_detail {

// Bytes outside [A-Za-z0-9_.-] become %XX, so any action name makes one file name.
std::string escape(const std::string& key) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : key) {
    // A dot is plain only after the first character, so no escaped name starts with one, as the
    // temporary files do. The key ".a/b" becomes "%2Ea%2Fb".
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                 c == '-' || (c == '.' && !out.empty());
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::filesystem::path directory() { return std::filesystem::path(storage_settings::persistenceDir()) / "_offsets"; }

std::filesystem::path pathOf(const std::string& key) { return directory() / (escape(key) + ".offset"); }

}  // namespace offset_store_detail

using namespace offset_store_detail;

void write(const std::string& key, long long lastId) {
  std::error_code ec;
  std::filesystem::create_directories(directory(), ec);
  if (ec) throw RuntimeException("Creating the directory '" + directory().string() + "' failed: " + ec.message() + ".");
  std::filesystem::path target = pathOf(key);
  // The temporary file sits in the target's own directory, because a rename can't cross file
  // systems.
  std::filesystem::path temporary = target.parent_path() / ("." + target.filename().string() + ".tmp");
  std::string text = std::to_string(lastId) + "\n";
  {
    // The inner scope ends the handle's life before the rename.
    storage::FileHandle file = storage::openFile(temporary.string(), O_WRONLY | O_CREAT | O_TRUNC);
    storage::writeFully(file.get(), text.data(), text.size(), temporary.string());
  }
  std::filesystem::rename(temporary, target, ec);
  if (ec) throw RuntimeException("Renaming '" + temporary.string() + "' failed: " + ec.message() + ".");
}

std::optional<long long> read(const std::string& key) {
  std::filesystem::path path = pathOf(key);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  std::string text = storage::readWholeFile(path.string());
  try {
    // stoll stops at the newline that write adds, and throws when there is no number or it doesn't
    // fit a long long.
    return std::stoll(text);
  } catch (const std::exception&) {
    throw RuntimeException("The offset file '" + path.string() + "' is damaged.");
  }
}

void remove(const std::string& key) {
  std::error_code ec;
  std::filesystem::remove(pathOf(key), ec);
}

}  // namespace vlm::streaming::offset_store
