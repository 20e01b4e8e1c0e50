// The one shape of a step that can fail: its value, or the Failure whose text the page shows as
// it is. Every helper of the shell answers this way; a command body turns it into its Reply.
//
// Outcome<T> is a std::variant<T, Failure>, so std::get, std::get_if and std::holds_alternative
// work on it as on any variant. A step with nothing to answer is an Outcome<Done>.
#ifndef VORPANE_SHELL_UTIL_OUTCOME_H_
#define VORPANE_SHELL_UTIL_OUTCOME_H_

#include <string>
#include <utility>
#include <variant>

namespace vorpane::shell {

// Why a step failed, in the page's words.
struct Failure {
  std::string text;
};

// The value of a step that answers nothing but that it succeeded.
using Done = std::monostate;

template <typename T>
class Outcome : public std::variant<T, Failure> {
 public:
  using std::variant<T, Failure>::variant;
  using std::variant<T, Failure>::operator=;

  bool ok() const { return this->index() == 0; }

  // REQUIRES: ok().
  T& value() & { return std::get<0>(*this); }
  const T& value() const& { return std::get<0>(*this); }
  T&& value() && { return std::get<0>(std::move(*this)); }

  // REQUIRES: !ok().
  const Failure& failure() const { return std::get<1>(*this); }
  // The value's text when T is a text, else the failure's.
  const std::string& text() const requires std::is_same_v<T, std::string> {
    return ok() ? value() : failure().text;
  }
};

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_UTIL_OUTCOME_H_
