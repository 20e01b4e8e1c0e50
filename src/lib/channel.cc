// Channels handed to commands.
#include "lib/channel.h"

#include <cstdint>

namespace vorpane::shell {

namespace {

// Turns the reference a page passes as an argument into a Channel and sends messages out under
// that name. read_channel checks the argument's type first and its form second; each refusal
// leaves through Args::fail, which throws, so the Channel it returns carries a well-formed
// reference.
constexpr std::string_view kChannelPrefix = "channel:";

bool is_channel_reference(std::string_view text) {
  if (!text.starts_with(kChannelPrefix)) return false;
  const std::string_view digits = text.substr(kChannelPrefix.size());
  // Ten digits fit the largest id, 4294967295, and keep the sum below far from 64-bit overflow.
  // Leading zeros count too: "channel:00000000001" has eleven digits and is refused.
  if (digits.empty() || digits.size() > 10) return false;
  uint64_t id = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    id = id * 10 + static_cast<uint64_t>(c - '0');
  }
  return id <= UINT32_MAX;
}

}  // namespace

void Channel::send(const Json& message) const noexcept {
  if (!send_) return;
  try {
    send_(name_, message);
  } catch (...) {
    // The page may be gone or busy; the work that reports on the channel goes on regardless.
  }
}

Channel read_channel(const Args& args, std::string_view key, Channel::Send send) {
  const Json& v = args.value(key);
  if (!v.is_string()) {
    args.fail(key, "invalid type: " + describe_json_value(v) + ", expected a channel reference");
  }
  const std::string reference = v.get<std::string>();
  if (!is_channel_reference(reference)) {
    args.fail(key, "invalid value: " + describe_json_value(v) +
                       ", expected a channel reference \"channel:ID\"");
  }
  return Channel(reference, std::move(send));
}

}  // namespace vorpane::shell
