// A value or the error that stopped it, for the updater's parsers and steps.
#ifndef VORPANE_UPDATER_CONFIG_RESULT_H_
#define VORPANE_UPDATER_CONFIG_RESULT_H_

#include <string>
#include <utility>
#include <variant>

#include "util/outcome.h"

namespace vorpane::updater {

// A failure with nothing but its reader's or parser's message: the application's one Failure.
using shell::Failure;

template <typename T, typename E = Failure>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // REQUIRES: ok().
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // REQUIRES: !ok().
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_CONFIG_RESULT_H_
