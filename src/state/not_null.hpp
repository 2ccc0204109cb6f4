#pragma once
// A shared pointer that holds a value from its construction on: building one from
// a null pointer throws std::invalid_argument, so readers never check.
#include <concepts>
#include <memory>
#include <stdexcept>

namespace ledgerlark::state {

inline constexpr const char* kNullPart = "a required part of the application handle is missing";

template <class T>
class NotNull {
public:
    template <class U>
        requires std::convertible_to<std::shared_ptr<U>, std::shared_ptr<T>>
    NotNull(std::shared_ptr<U> pointer) : pointer_(std::move(pointer)) {  // NOLINT: converting on purpose
        if (!pointer_) throw std::invalid_argument(kNullPart);
    }

    T& operator*() const { return *pointer_; }
    T* operator->() const { return pointer_.get(); }
    T* get() const { return pointer_.get(); }
    operator const std::shared_ptr<T>&() const { return pointer_; }  // NOLINT: hands on the shared pointer

private:
    std::shared_ptr<T> pointer_;
};

}  // namespace ledgerlark::state
