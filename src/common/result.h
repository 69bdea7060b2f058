// Result<T>: a value or an Error.
#pragma once

#include <cassert>
#include <utility>
#include <variant>

#include "common/error.h"

namespace vantrel {

// Index 0 of the variant holds the value and index 1 the error, and ok() only reads that index.
// The accessors assert the matching side first; with NDEBUG the assert is gone and std::get throws
// std::bad_variant_access instead.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  // Returns a reference into this object, so a temporary's value must be moved out within the same
  // expression.
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  const Error& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  Error&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, Error> v_;
};

}  // namespace vantrel
