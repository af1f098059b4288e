/*
 * Encodes column values as byte strings and maps each such key to the rows that hold it. Callers
 * build the key with keyOf and pass it to add or remove.
 */
#include "engine/storage/oltp/key_index.h"

#include <algorithm>
#include <cstring>

namespace vlm::oltp {

void appendKeyPart(const Vector& column, INDEX row, std::string& out) {
  int type = column.getType();
  const void* data = column.getDataArray();
  // Texts, and columns without a plain data array, are encoded through getString.
  if (data && type != DT_SYMBOL && type != DT_STRING && type != DT_BLOB) {
    int width = column.getUnitLength();
    // With a width of 4, row 3 is bytes 12 to 15.
    out.append(static_cast<const char*>(data) + static_cast<size_t>(row) * static_cast<size_t>(width),
               static_cast<size_t>(width));
    return;
  }
  std::string text = column.getString(row);
  uint32_t length = static_cast<uint32_t>(text.size());
  out.append(reinterpret_cast<const char*>(&length), sizeof length);
  out.append(text);
}

std::string KeyIndex::keyOf(const std::vector<VectorPtr>& tableColumns, INDEX row) const {
  std::string key;
  for (int c : columns_) appendKeyPart(*tableColumns[c], row, key);
  return key;
}

void KeyIndex::add(const std::string& key, INDEX row) {
  // try_emplace leaves an existing entry alone, so a later row goes to rest.
  auto [it, inserted] = map_.try_emplace(Key(key.data(), key.size()), Postings{row, {}});
  if (!inserted) it->second.rest.push_back(row);
}

void KeyIndex::remove(const std::string& key, INDEX row) {
  auto it = map_.find(std::string_view(key));
  if (it == map_.end()) return;
  Postings& p = it->second;
  if (p.first == row) {
    if (p.rest.empty()) {
      map_.erase(it);
      return;
    }
    // The last row of rest fills the inline place: removing 3 from 3, {5, 8} leaves 8, {5}.
    // Postings therefore keep no order.
    p.first = p.rest.back();
    p.rest.pop_back();
    return;
  }
  auto r = std::find(p.rest.begin(), p.rest.end(), row);
  if (r != p.rest.end()) p.rest.erase(r);
}

}  // namespace vlm::oltp
