// Channels handed to commands: which references are read as channels, and that a message goes
// out under the reference's name while a sink that fails stops nothing.
#include "lib/channel.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vorpane::shell {
namespace {

// Runs each row as the `onEvent` argument of a command `download`. The id's upper bound lies
// between two rows: 4294967295, the largest 32-bit value, is read, and 4294967296 is refused as a
// value. An integer or a null is refused by its type instead.
TEST(Channels, ReferencesAreChannelAndA32BitId) {
  const struct {
    Json value;
    std::string refusal;  // empty: read
  } cases[] = {
      {"channel:0", ""},
      {"channel:4294967295", ""},
      {"channel:4294967296", R"(invalid value: string "channel:4294967296")"},
      {"channel:", R"(invalid value: string "channel:")"},
      {"channel:1a", R"(invalid value: string "channel:1a")"},
      {"channel:-1", R"(invalid value: string "channel:-1")"},
      {"update-progress", R"(invalid value: string "update-progress")"},
      {7, "invalid type: integer `7`"},
      {nullptr, "invalid type: null"},
  };
  for (const auto& c : cases) {
    const Json args = {{"onEvent", c.value}};
    try {
      // No sink is needed, as this test sends nothing through the channel.
      const Channel channel = read_channel(Args("download", args), "onEvent", nullptr);
      EXPECT_TRUE(c.refusal.empty()) << c.value;
      EXPECT_EQ(channel.name(), c.value.get<std::string>());
    } catch (const ArgError& e) {
      // Compares the start of the text alone. A row that should be read but throws fails here too,
      // since its empty refusal gives a prefix that no longer fits.
      EXPECT_EQ(std::string(e.what()).rfind("invalid args `onEvent` for command `download`: " +
                                                c.refusal + ", expected a channel reference",
                                            0),
                0u)
          << e.what();
    }
  }
}

TEST(Channels, MessagesGoOutUnderTheReferenceAndAFailingSinkIsIgnored) {
  std::vector<std::string> sent;
  const Json args = {{"onEvent", "channel:9"}};
  const Channel channel =
      read_channel(Args("download", args), "onEvent", [&sent](const std::string& e, const Json& m) {
        // Records before throwing, so the message whose delivery fails is counted as well; the
        // size is 1 during the first call alone.
        sent.push_back(e + " " + m.dump());
        if (sent.size() == 1) throw std::runtime_error("the page is gone");
      });
  channel.send({{"event", "Finished"}});
  // The second message shows that the first failure neither reached the sender nor closed the
  // channel.
  channel.send({{"event", "Finished"}});
  EXPECT_EQ(sent, (std::vector<std::string>{R"(channel:9 {"event":"Finished"})",
                                            R"(channel:9 {"event":"Finished"})"}));
}

}  // namespace
}  // namespace vorpane::shell
