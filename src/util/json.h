// The shell's JSON value type and the limits on the JSON text it reads.
#ifndef VORPANE_SHELL_UTIL_JSON_H_
#define VORPANE_SHELL_UTIL_JSON_H_

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vorpane::shell {

using Json = nlohmann::ordered_json;  // keeps keys in the order they are written

// How a JSON value is named in a type refusal: "string \"x\"", "integer `-1`", "map", ...
std::string describe_json_value(const Json& v);

// The deepest nesting of arrays and objects that any JSON text the shell reads may have; no record
// of this system nests more than a few levels. Deeper text is refused before it is parsed, so no
// recursive copy, comparison or destruction of a value can run out of stack.
inline constexpr size_t kMaxJsonDepth = 256;
inline constexpr std::string_view kTooDeeplyNestedText = "too deeply nested";

// Whether text opens more than kMaxJsonDepth arrays and objects inside each other. Brackets inside
// strings do not count; the text need not be valid JSON (the parser judges that).
bool json_too_deep(std::string_view text);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_UTIL_JSON_H_
