// Last-message rules shared by every engine object that carries a message.
#include "base/message.h"

namespace vorpane::engine {

void LastMessage::set(std::string_view text) noexcept {
  text_.reset();
  try {
    text_.emplace(text);
  } catch (...) {
    text_.reset();
  }
}

void LastMessage::set_from_error(ErrorCode code) noexcept {
  if (code == err::kInvalid || code == err::kOutOfRange) {
    set_from_code(code);
  } else {
    set(error_message(code));
  }
}

void LastMessage::set_from_code(ErrorCode code) noexcept {
  set(error_message(code == err::kInvalid ? err::kInvalid : err::kOutOfRange));
}

}  // namespace vorpane::engine
