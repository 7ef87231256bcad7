// Reference counting for the browser layer's objects.
//
// Objects handed across the layer derive (virtually) from CefBase and are held by CefRefPtr.
// The concrete class adds IMPLEMENT_REFCOUNTING(ClassName); the object deletes itself when its
// count drops to zero. Counting is atomic, so references may be taken and dropped on any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

class CefBase {
public:
    virtual int AddRef() const = 0;
    virtual int Release() const = 0;  // returns the new count; the object is gone at 0
    virtual int GetRefCt() const = 0;

protected:
    virtual ~CefBase() = default;
};

// The counter behind IMPLEMENT_REFCOUNTING.
class CefRefCount {
public:
    int add_ref() const { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    int release() const { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    int get() const { return count_.load(std::memory_order_acquire); }

private:
    mutable std::atomic<int> count_{0};
};

#define IMPLEMENT_REFCOUNTING(ClassName)                            \
public:                                                             \
    int AddRef() const override { return refct_.add_ref(); }        \
    int Release() const override {                                  \
        int count = refct_.release();                               \
        if (count == 0) delete static_cast<const ClassName*>(this); \
        return count;                                               \
    }                                                               \
    int GetRefCt() const override { return refct_.get(); }          \
                                                                    \
private:                                                            \
    CefRefCount refct_

// Intrusive smart pointer over AddRef/Release. Like the framework's, it converts to T*.
template <class T>
class CefRefPtr {
public:
    CefRefPtr() = default;
    CefRefPtr(std::nullptr_t) {}
    CefRefPtr(T* p) : ptr_(p) {
        if (ptr_) ptr_->AddRef();
    }
    CefRefPtr(const CefRefPtr& other) : CefRefPtr(other.ptr_) {}
    CefRefPtr(CefRefPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    template <class U>
    CefRefPtr(const CefRefPtr<U>& other) : CefRefPtr(other.get()) {}
    template <class U>
    CefRefPtr(CefRefPtr<U>&& other) noexcept : ptr_(other.release_ownership()) {}
    ~CefRefPtr() {
        if (ptr_) ptr_->Release();
    }

    CefRefPtr& operator=(CefRefPtr other) noexcept {
        swap(other);
        return *this;
    }

    T* get() const { return ptr_; }
    operator T*() const { return ptr_; }
    T* operator->() const { return ptr_; }
    T& operator*() const { return *ptr_; }

    void swap(CefRefPtr& other) noexcept { std::swap(ptr_, other.ptr_); }

    // Gives up the reference without releasing it; for conversions between pointer types.
    T* release_ownership() { return std::exchange(ptr_, nullptr); }

private:
    T* ptr_ = nullptr;
};
