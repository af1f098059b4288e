/*
 * Builds a table of read-only column windows, swaps it in as the current view, and works out from
 * reference counts which columns a view still shows. publish() finds or creates a pin for each
 * column and hands it to the window; when a window is missing it ends in retract(). Both release
 * the previous view before dropping unshown pins, because its windows may hold the last other
 * references.
 */
#include "engine/tables/table_publication.h"

#include <algorithm>
#include <utility>

#include "engine/tables/basic_table.h"

namespace vlm {

struct TablePublication::Pin : Object {
  explicit Pin(VectorPtr c) : column(std::move(c)) {}
  VectorPtr column;
};

TablePublication::TablePublication() = default;
TablePublication::~TablePublication() = default;

TablePtr TablePublication::view() const {
  std::lock_guard<std::mutex> guard(viewMutex_);
  return view_;
}

// The result points into pins_, so it is good only until pins_ next changes.
const ObjectPtr<TablePublication::Pin>* TablePublication::pinOf(const Vector* column) const {
  for (const ObjectPtr<Pin>& pin : pins_)
    if (pin->column.get() == column) return &pin;
  return nullptr;
}

bool TablePublication::shown(const Vector* column) const {
  const ObjectPtr<Pin>* pin = pinOf(column);
  // When the last window has let go of the pin, what its reader read happened before
  // this read of the count, so the column may change afterwards.
  return pin && (*pin)->refCount() > 1;
}

int TablePublication::referencesTo(const Vector* column) const { return pinOf(column) ? 1 : 0; }

bool TablePublication::publish(const std::vector<VectorPtr>& columns, const std::vector<std::string>& names,
                               INDEX rows, const std::string& tableName) {
  TablePtr view;
  {
    // The windows of a failed attempt must end with this block: while they live, their pins count
    // above 1 and retract() would keep them.
    std::vector<ConstantPtr> windows;
    windows.reserve(columns.size());
    for (const VectorPtr& column : columns) {
      const ObjectPtr<Pin>* known = pinOf(column.get());
      ObjectPtr<Pin> pin = known ? *known : ObjectPtr<Pin>(new Pin(column));
      VectorPtr window = column->frozenPrefix(rows, pin);
      if (!window) break;
      if (!known) pins_.push_back(pin);
      windows.push_back(window);
    }
    if (windows.size() == columns.size()) {
      view = new BasicTable(windows, names);
      view->setName(tableName);
    }
  }
  if (!view) {
    retract();
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(viewMutex_);
    std::swap(view, view_);
  }
  published_ = true;
  view = nullptr;  // the view before, released outside the mutex
  forgetUnshown();
  return true;
}

void TablePublication::retract() {
  TablePtr old;
  {
    std::lock_guard<std::mutex> guard(viewMutex_);
    std::swap(old, view_);
  }
  published_ = false;
  old = nullptr;
  forgetUnshown();
}

void TablePublication::forgetUnshown() {
  // A count of 1 is the entry in pins_ itself; a pin that one window still holds has 2 and stays
  // until a later call.
  pins_.erase(std::remove_if(pins_.begin(), pins_.end(), [](const ObjectPtr<Pin>& pin) { return pin->refCount() == 1; }),
              pins_.end());
}

}  // namespace vlm
