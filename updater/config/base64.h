// Standard Base64 for the updater's keys and signatures: the RFC 4648 alphabet with "+" and "/",
// "=" padding required, no line breaks or blanks, and no set bits after the last character's
// share. A refusal says why, in words a maker of a key can act on.
#ifndef VORPANE_UPDATER_CONFIG_BASE64_H_
#define VORPANE_UPDATER_CONFIG_BASE64_H_

#include <string>
#include <string_view>

#include "engine/platform/errors.h"

namespace vorpane::updater {

using platform::Failure;
using platform::Result;

std::string base64_encode(std::string_view bytes);

// The decoded bytes, or the reason the text is not strict standard Base64.
Result<std::string, Failure> base64_decode_strict(std::string_view text);

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_CONFIG_BASE64_H_
