// A channel that a page hands to a command for the messages of one call (the progress of a
// download, for instance). The page names it by a reference, "channel:" and an unsigned 32-bit
// id of its choosing, and listens to the event of that name before it calls; every message the
// command sends on the channel reaches the page as that event, in the order sent. As with any
// event, a message that no page listens for is dropped.
#ifndef VORPANE_SHELL_LIB_CHANNEL_H_
#define VORPANE_SHELL_LIB_CHANNEL_H_

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/command.h"

namespace vorpane::shell {

class Channel {
 public:
  // Sends an event to the page (the bridge's emit).
  using Send = std::function<void(const std::string& event, const Json& payload)>;

  Channel(std::string name, Send send) : name_(std::move(name)), send_(std::move(send)) {}

  // The event name the messages go out under: the reference as the page wrote it.
  const std::string& name() const { return name_; }

  // Sends one message. A message that cannot be delivered is dropped; the sender goes on.
  void send(const Json& message) const noexcept;

 private:
  std::string name_;
  Send send_;
};

// The channel the argument key refers to. Refuses, with the invalid-arguments text, a missing
// key and anything but a string "channel:" followed by decimal digits of a 32-bit id.
Channel read_channel(const Args& args, std::string_view key, Channel::Send send);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_LIB_CHANNEL_H_
