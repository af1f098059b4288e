/*
 * Links lines into a list whose producers share just the atomic tail, while the consumer alone
 * moves the head.
 */
#include "engine_support/line_queue.h"

#include <new>

#include "engine_support/exceptions.h"

namespace vlm {

LineQueue::LineQueue() : tail_(new Node), head_(tail_.load()) {}

LineQueue::~LineQueue() {
  Node* n = head_;
  while (n) {
    Node* next = n->next.load(std::memory_order_acquire);
    delete n;
    n = next;
  }
}

void LineQueue::push(std::string line) {
  Node* node = new (std::nothrow) Node;
  if (!node) throw MemoryException();
  node->line = std::move(line);
  // Until the store below, this node can't be reached from the head, so pop answers false even
  // when later pushes have finished.
  Node* previous = tail_.exchange(node, std::memory_order_acq_rel);
  previous->next.store(node, std::memory_order_release);
}

bool LineQueue::pop(std::string& line) {
  Node* next = head_->next.load(std::memory_order_acquire);
  if (!next) return false;
  line = std::move(next->line);
  delete head_;
  head_ = next;
  return true;
}

}  // namespace vlm
