#pragma once

// Releases a heap object or array when its scope ends and nulls the caller's pointer.
// Declared right after the pointer it guards; handing the object on means nulling it first.
template <class T>
class impl__FrAutoFree {
 public:
  impl__FrAutoFree(T** ptr, bool is_array) : ptr(ptr), is_array(is_array) {}
  virtual ~impl__FrAutoFree() {
    if (ptr == nullptr || *ptr == nullptr) return;
    if (is_array) {
      delete[] * ptr;
    } else {
      delete *ptr;
    }
    *ptr = nullptr;
  }

  impl__FrAutoFree(const impl__FrAutoFree&) = delete;
  impl__FrAutoFree& operator=(const impl__FrAutoFree&) = delete;

 private:
  T** ptr;
  bool is_array;
};

#define FrAutoFree(T, p) impl__FrAutoFree<T> _fr_auto_free_##p(&p, false)
#define FrAutoFreeA(T, p) impl__FrAutoFree<T> _fr_auto_free_array_##p(&p, true)
