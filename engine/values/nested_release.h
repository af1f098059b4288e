// Releasing the constants a container holds without nesting destructor calls.
//
// A container releases its elements when it goes; an element that is itself a
// container releases its own, and so on: a chain of a million nested ANY vectors (or
// script objects that point to the next) would need a million nested destructor calls
// and overflow the stack. releaseItems releases the outermost container's elements in
// a loop instead: a container that goes while another one's elements are being
// released on the same thread hands its elements over to that loop.
#pragma once

#include <cstddef>

#include "engine/values/constant.h"

namespace vlm::nested_release {

// Releases (and nulls) items[0 .. count).
void releaseItems(ConstantPtr* items, size_t count) noexcept;

}  // namespace vlm::nested_release
