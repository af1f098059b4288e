// A lock-free multi-producer, single-consumer queue of text lines.
//
// A linked list with a stub node: a producer swaps its node in as the new tail with one
// atomic exchange, then links the previous tail to it. The consumer follows the next
// pointers from its head and frees a node only after moving past it, which happens
// only once that node has a successor; so the previous tail that a producer links is
// never freed under it, and no producer ever waits for another.
#pragma once

#include <atomic>
#include <string>

namespace vlm {

class LineQueue {
 public:
  LineQueue();
  ~LineQueue();
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  // Any thread. Throws MemoryException when the node cannot be allocated (the line is
  // then lost and nothing is linked).
  void push(std::string line);
  // Consumer thread only. False when no completely linked line is waiting.
  bool pop(std::string& line);

 private:
  struct Node {
    std::string line;
    std::atomic<Node*> next{nullptr};
  };
  std::atomic<Node*> tail_;
  Node* head_;  // the consumer's: the stub, or the node whose line was taken last
};

}  // namespace vlm
