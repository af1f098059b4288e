// Counted pointers shared by the engine and the module.
//
// ObjectPtr<T> is intrusive: the count lives in the Object. SmartPointer<T> keeps
// its count in a separate block, for objects that are not Objects (sessions, heaps,
// streams, output sinks ...). Counts change only through atomic operations, so
// engine worker threads and Python threads may copy and drop the same objects.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <typeinfo>
#include <utility>

#include "engine_support/exceptions.h"

namespace vlm {

class Object {
 public:
  Object() = default;
  Object(const Object&) : refCount_(0) {}
  Object& operator=(const Object&) { return *this; }
  virtual ~Object() = default;

  void addRef() const noexcept { refCount_.fetch_add(1, std::memory_order_relaxed); }
  // Takes the first reference of an object just made: no other holder or thread can
  // reach it yet, so the count needs no atomic update.
  void addFirstRef() const noexcept {
    if (refCount_.load(std::memory_order_relaxed) == 0) refCount_.store(1, std::memory_order_relaxed);
    else addRef();
  }
  // Drops one reference; the holder that drops the last one destroys the object.
  // The last holder needs no atomic update: no other thread can still reach the object,
  // and the acquiring load sees every write that the holders before it released.
  static void release(const Object* obj) noexcept {
    if (obj->refCount_.load(std::memory_order_acquire) == 1 ||
        obj->refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1)
      delete obj;
  }
  // The holders now. Read with acquire: a holder that finds itself the only one may
  // change the object in place, and whatever the holders on other threads did with it
  // before they let go must happen before that (on x86 this costs nothing).
  int refCount() const noexcept { return refCount_.load(std::memory_order_acquire); }

 private:
  mutable std::atomic<int> refCount_{0};
};

// Builds the message of a failed checked cast, with the encoded type names.
std::string castErrorMessage(const std::type_info& from, const std::type_info& to);

template <class T>
class ObjectPtr {
 public:
  ObjectPtr() noexcept = default;
  ObjectPtr(std::nullptr_t) noexcept {}
  ObjectPtr(T* p) noexcept : p_(p) {
    if (p_) p_->addRef();
  }
  ObjectPtr(const ObjectPtr& o) noexcept : p_(o.p_) {
    if (p_) p_->addRef();
  }
  ObjectPtr(ObjectPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ObjectPtr(const ObjectPtr<U>& o) noexcept : p_(o.get()) {
    if (p_) p_->addRef();
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ObjectPtr(ObjectPtr<U>&& o) noexcept : p_(o.detach()) {}
  ~ObjectPtr() {
    if (p_) Object::release(p_);
  }

  // The first holder of an object just made with new (see Object::addFirstRef).
  static ObjectPtr fromNew(T* p) noexcept {
    ObjectPtr o;
    o.p_ = p;
    if (p) p->addFirstRef();
    return o;
  }
  // A holder that does not count its reference, for a callee that borrows a value its
  // caller keeps alive and in place for the whole call. It must be given up with
  // detach(), never dropped, and its object's count does not include it.
  static ObjectPtr uncounted(T* p) noexcept {
    ObjectPtr o;
    o.p_ = p;
    return o;
  }

  // The new reference is taken before the old one is dropped, so assigning a holder
  // that already points to the object never destroys it.
  ObjectPtr& operator=(const ObjectPtr& o) noexcept {
    if (this == &o) return *this;
    T* old = p_;
    p_ = o.p_;
    if (p_) p_->addRef();
    if (old) Object::release(old);
    return *this;
  }
  ObjectPtr& operator=(ObjectPtr&& o) noexcept {
    if (this == &o) return *this;
    T* old = p_;
    p_ = o.p_;
    o.p_ = nullptr;
    if (old) Object::release(old);
    return *this;
  }
  ObjectPtr& operator=(T* p) noexcept {
    T* old = p_;
    p_ = p;
    if (p_) p_->addRef();
    if (old) Object::release(old);
    return *this;
  }
  ObjectPtr& operator=(std::nullptr_t) noexcept {
    clear();
    return *this;
  }

  void clear() noexcept {
    T* old = p_;
    p_ = nullptr;
    if (old) Object::release(old);
  }
  // Gives up the reference without dropping it.
  T* detach() noexcept {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  bool isNull() const noexcept { return p_ == nullptr; }
  bool operator==(const ObjectPtr& o) const noexcept { return p_ == o.p_; }
  bool operator==(std::nullptr_t) const noexcept { return p_ == nullptr; }

  // Checked downcast; the holder keeps its reference and the count is unchanged.
  template <class D>
  D* cast() const {
    D* d = p_ ? dynamic_cast<D*>(p_) : nullptr;
    if (!d) throw RuntimeException(castErrorMessage(typeid(T), typeid(D)));
    return d;
  }
  // Unchecked counted downcast: empty when the object is not a D.
  template <class D>
  ObjectPtr<D> as() const noexcept {
    return ObjectPtr<D>(p_ ? dynamic_cast<D*>(p_) : nullptr);
  }

 private:
  T* p_ = nullptr;
};

// Called when a SmartPointer block with a release hook is freed.
class RefCountHelper {
 public:
  static RefCountHelper inst_;
  void onRelease(const void* block) noexcept { released_.fetch_add(1, std::memory_order_relaxed); (void)block; }
  long releasedBlocks() const noexcept { return released_.load(); }

 private:
  std::atomic<long> released_{0};
};

template <class T>
class SmartPointer {
  // The deleter is captured where the pointer is made, so holders may be copied and
  // dropped where T is only declared.
  struct Block {
    T* object;
    std::uintptr_t releaseHook;
    std::atomic<int> count;
    void (*deleter)(T*);
  };

 public:
  SmartPointer() noexcept = default;
  SmartPointer(std::nullptr_t) noexcept {}
  explicit SmartPointer(T* p) : block_(p ? new Block{p, 0, 1, [](T* o) { delete o; }} : nullptr) {}
  // A holder that refers to `p` without owning it: dropping the last such holder
  // leaves the object alive. For objects whose owner guarantees they outlive it.
  static SmartPointer borrow(T* p) {
    SmartPointer s;
    if (p) s.block_ = new Block{p, 0, 1, [](T*) {}};
    return s;
  }
  SmartPointer(const SmartPointer& o) noexcept : block_(o.block_) {
    if (block_) block_->count.fetch_add(1, std::memory_order_relaxed);
  }
  SmartPointer(SmartPointer&& o) noexcept : block_(o.block_) { o.block_ = nullptr; }
  ~SmartPointer() { drop(block_); }

  SmartPointer& operator=(const SmartPointer& o) noexcept {
    if (block_ == o.block_) return *this;
    Block* old = block_;
    block_ = o.block_;
    if (block_) block_->count.fetch_add(1, std::memory_order_relaxed);
    drop(old);
    return *this;
  }
  SmartPointer& operator=(SmartPointer&& o) noexcept {
    if (this == &o) return *this;
    Block* old = block_;
    block_ = o.block_;
    o.block_ = nullptr;
    drop(old);
    return *this;
  }
  void clear() noexcept {
    Block* old = block_;
    block_ = nullptr;
    drop(old);
  }

  T* get() const noexcept { return block_ ? block_->object : nullptr; }
  T* operator->() const noexcept { return get(); }
  T& operator*() const noexcept { return *get(); }
  explicit operator bool() const noexcept { return get() != nullptr; }
  bool isNull() const noexcept { return get() == nullptr; }
  bool operator==(const SmartPointer& o) const noexcept { return get() == o.get(); }
  int count() const noexcept { return block_ ? block_->count.load() : 0; }
  bool hasBlock() const noexcept { return block_ != nullptr; }
  // Marks the block so that the reference-count helper hears of its release.
  void setReleaseHook(std::uintptr_t hook) noexcept {
    if (block_) block_->releaseHook = hook;
  }

 private:
  static void drop(Block* b) noexcept {
    if (!b) return;
    if (b->count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (b->releaseHook) RefCountHelper::inst_.onRelease(b);
    if (b->object) b->deleter(b->object);
    delete b;
  }
  Block* block_ = nullptr;
};

}  // namespace vlm
