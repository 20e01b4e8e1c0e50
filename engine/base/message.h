// The last message that engine objects carry, and the rules that turn an error code into it.
// Text is made here, at the boundary: inside the engine errors travel as codes.
#ifndef VORPANE_ENGINE_BASE_MESSAGE_H_
#define VORPANE_ENGINE_BASE_MESSAGE_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace vorpane::engine {

class LastMessage {
 public:
  // Replaces the message. When memory runs out the message becomes none; it never fails.
  void set(std::string_view text) noexcept;
  void clear() noexcept { text_.reset(); }
  // The message as a C string, or nullptr when there is none. Valid until the next set/clear.
  const char* c_str() const noexcept { return text_ ? text_->c_str() : nullptr; }

  // Codes 30 and 31 get their results-file sentences, 8 "out of memory", the rest their name.
  void set_from_error(ErrorCode code) noexcept;
  // 30 "scan results file is invalid"; every other code "scan results file is corrupted".
  void set_from_code(ErrorCode code) noexcept;
  void set_oom() noexcept { set("out of memory"); }

 private:
  std::optional<std::string> text_;
};

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_BASE_MESSAGE_H_
