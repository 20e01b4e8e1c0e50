// Reading a call's arguments with the refusal texts the page shows.
#include "lib/command.h"

namespace vorpane::shell {

// Reads typed arguments out of one call's JSON value. The typed readers get their value from
// required, which returns a reference into that value or throws, and check its JSON type before
// converting, so the text "5" never passes as a number. Refusals are worded here and thrown as
// ArgError, which the dispatcher turns into the call's error reply. Only optional_value reports an
// absent key without throwing.
void Args::fail(std::string_view key, std::string_view description) const {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command_;
  text += "`: ";
  text += description;
  throw ArgError(text);
}

const Json& Args::required(std::string_view key) const {
  // Arguments that are not an object are refused with the same missing-key text as an object
  // without the key.
  if (object_.is_object()) {
    auto it = object_.find(key);
    if (it != object_.end()) return *it;
  }
  fail(key, "command " + command_ + " missing required key " + std::string(key));
}

std::string Args::text(std::string_view key) const {
  const Json& v = required(key);
  if (!v.is_string()) fail(key, "invalid type: " + describe_json_value(v) + ", expected a string");
  return v.get<std::string>();
}

bool Args::boolean(std::string_view key) const {
  const Json& v = required(key);
  if (!v.is_boolean())
    fail(key, "invalid type: " + describe_json_value(v) + ", expected a boolean");
  return v.get<bool>();
}

uint64_t Args::unsigned_integer(std::string_view key) const {
  const Json& v = required(key);
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  // A non-negative integer can also be stored as signed, for instance in a Json built from an int
  // in code.
  if (v.is_number_integer() && v.get<int64_t>() >= 0)
    return static_cast<uint64_t>(v.get<int64_t>());
  // Only negative integers get this far: -1 is an invalid value, while 1.5 falls through to the
  // invalid type.
  if (v.is_number_integer()) {
    fail(key, "invalid value: " + describe_json_value(v) + ", expected u64");
  }
  fail(key, "invalid type: " + describe_json_value(v) + ", expected u64");
}

std::vector<std::string> Args::text_list(std::string_view key) const {
  const Json& v = required(key);
  if (!v.is_array()) fail(key, "invalid type: " + describe_json_value(v) + ", expected a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& item : v) {
    // One item of another type refuses the whole list, under the list's key.
    if (!item.is_string()) {
      fail(key, "invalid type: " + describe_json_value(item) + ", expected a string");
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

const Json& Args::value(std::string_view key) const { return required(key); }

const Json* Args::optional_value(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  // A key present with a JSON null gives a pointer to that null, not nullptr.
  return it != object_.end() ? &*it : nullptr;
}

}  // namespace vorpane::shell
