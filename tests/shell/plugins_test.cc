// The desktop plugin commands the page calls through the bridge: the grant of the window, the
// folder and file chooser, the message box and showing items in the file manager.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "lib/app_config.h"
#include "lib/bridge.h"
#include "platform/freedesktop/folders.h"
#include "shell/fakes.h"
#include "support/temp_tree.h"

namespace vorpane::shell {
namespace {

// Runs plugin commands through a real Bridge against the harness's recording services, so a test
// sees both the reply and what reached the desktop. A test sets the outcome the services are to
// give, calls a command by its full name with JSON arguments, then compares the reply body and the
// recorded requests. A good reply's body is JSON text, while a refusal's body is the bare message.
// The last test leaves this fixture aside and asks the system services directly.
class PluginCalls : public ::testing::Test {
 protected:
  // Calls through the bridge and waits for the one answer.
  Reply call(std::string_view window, std::string_view name, const Json& args) {
    // The responder holds a reference to this local promise, so the function must not return
    // before the answer comes. That is why get() below still waits after the 30 seconds have been
    // reported as a failure. A second answer would make set_value throw, as a promise takes one
    // value only.
    std::promise<Reply> answered;
    std::future<Reply> answer = answered.get_future();
    bridge.call(window, name, args.dump(), [&answered](Reply r) { answered.set_value(r); });
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready) << name;
    return answer.get();
  }
  // Uses "main", the window that holds the grant; tests of refusal name another window through the
  // longer overload.
  Reply call(std::string_view name, const Json& args) { return call("main", name, args); }

  testing::Harness h;
  AppConfig config = app_config();
  // Built from h and config, so it must stay declared after them: members are initialised in the
  // order of declaration.
  Bridge bridge{h.table, h.context, config};
};

TEST_F(PluginCalls, GrantHoldsExactlyWhatThePageCallsForTheMainWindowOnly) {
  // The comparison is of whole sets, so a command added to the grant fails here just as a removed
  // one does. The std::less<> comparator is part of the set's type and has to match the config's
  // for == to compile.
  const std::set<std::string, std::less<>> expected = {
      "plugin:app|version", "plugin:event|listen",   "plugin:event|unlisten",
      "plugin:dialog|open", "plugin:dialog|message", "plugin:opener|reveal_item_in_dir"};
  EXPECT_EQ(config.granted_plugin_commands, expected);
  // The arguments are empty although some of these commands require keys. The answer is still the
  // permission text and not a missing key, which shows that the window is checked before the
  // arguments are read.
  for (const std::string& name : expected) {
    const Reply r = call("settings", name, Json::object());
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.body, name + " not allowed by the permissions of this window");
  }
  // These are refused even for the main window. "plugin:dialog|ask" and "plugin:opener|open_path"
  // belong to plugins with other commands granted, so a grant goes by the full command name and
  // never by the plugin alone.
  for (const char* name :
       {"plugin:clipboard-manager|write_text", "plugin:clipboard-manager|read_text",
        "plugin:log|log", "plugin:updater|check", "plugin:mw-updater|check", "plugin:dialog|ask",
        "plugin:opener|open_path"}) {
    const Reply r = call(name, Json::object());
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.body, std::string(name) + " not allowed by the permissions of this window");
  }
  // Nothing reached the desktop for a refused call.
  EXPECT_TRUE(h.services.opens.empty());
  EXPECT_TRUE(h.services.messages.empty());
  EXPECT_TRUE(h.services.reveals.empty());
}

TEST_F(PluginCalls, GrantedCommandsOfAPluginReachItsTable) {
  // A separate config and bridge, so the extra grants do not touch the fixture's own.
  AppConfig granted = app_config();
  for (const char* name :
       {"plugin:mw-updater|check", "plugin:mw-updater|other", "plugin:elsewhere|check"}) {
    // All three names are granted, though only the first has a handler that takes it. The failures
    // of the other two below therefore come from the routing and not from the permission check.
    granted.granted_plugin_commands.insert(name);
  }
  Bridge routed{h.table, h.context, granted};
  std::vector<std::string> started;
  // The table's function gets the command without its "plugin:mw-updater|" prefix and tells by its
  // result whether it knows it. On false it must not have used the responder, because the bridge
  // then answers "not found" itself and the caller expects one answer.
  routed.add_plugin("mw-updater", [&started](const CallContext& context, std::string_view command,
                                             const Json& args, const Responder& respond) {
    if (command != "check") return false;
    started.push_back(context.window.value_or("") + " " + args.dump());
    respond(Reply::value("started"));
    return true;
  });
  // Taking the future after the call is fine: the promise keeps its value, so an answer given
  // during the call is not lost, and get() waits for a later one.
  auto call_routed = [&routed](std::string_view window, std::string_view name) {
    std::promise<Reply> answered;
    routed.call(window, name, R"({"a":1})", [&answered](Reply r) { answered.set_value(r); });
    return answered.get_future().get();
  };
  const Reply check = call_routed("main", "plugin:mw-updater|check");
  EXPECT_TRUE(check.ok);
  EXPECT_EQ(check.body, "\"started\"");
  // One entry, holding the calling window and the arguments as parsed and written out again.
  EXPECT_EQ(started, (std::vector<std::string>{R"(main {"a":1})"}));
  // A name the table does not have, and a plugin without a table, are not found.
  for (const char* name : {"plugin:mw-updater|other", "plugin:elsewhere|check"}) {
    const Reply r = call_routed("main", name);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.body, command_not_found_text(name)) << name;
  }
  // The grant still comes first.
  const Reply refused = call_routed("settings", "plugin:mw-updater|check");
  EXPECT_EQ(refused.body, "plugin:mw-updater|check not allowed by the permissions of this window");
  // Still the one entry from the first call: the refused window never reached the plugin's
  // function.
  EXPECT_EQ(started.size(), 1u);
}

TEST_F(PluginCalls, OpenDialogAnswersNullOnePathOrAList) {
  using Kind = OpenDialogChoice::Kind;
  // With ok true, `answer` is JSON text, so a path stands in quotes; with ok false it is the plain
  // error.
  struct Case {
    Json options;
    OpenDialogChoice choice;
    bool ok;
    std::string answer;
  };
  // The shape of the answer follows `multiple`, not the number of paths chosen: one path "/x" with
  // multiple set is still the list ["/x"], while without it the path is a bare string. Cancelling
  // is a success that answers null in both modes, and only a chooser that cannot be shown is an
  // error.
  const Case cases[] = {
      {{{"directory", true}, {"multiple", false}, {"title", "Choose a folder"}},
       {Kind::kChosen, {"/home/tester/a b"}, ""},
       true,
       R"("/home/tester/a b")"},
      {{{"directory", false}, {"multiple", true}, {"title", "Files"}},
       {Kind::kChosen, {"/x/1", "/x/2"}, ""},
       true,
       R"(["/x/1","/x/2"])"},
      {{{"directory", true}, {"multiple", true}}, {Kind::kChosen, {"/x"}, ""}, true, R"(["/x"])"},
      {{{"directory", true}, {"multiple", false}, {"title", "t"}},
       {Kind::kCancelled, {}, ""},
       true,
       "null"},
      {{{"multiple", true}}, {Kind::kCancelled, {}, ""}, true, "null"},
      {Json::object(),
       {Kind::kFailed, {}, "No folder or file chooser can be shown."},
       false,
       "No folder or file chooser can be shown."},
  };
  for (const Case& c : cases) {
    h.services.open_choice = c.choice;
    const Reply r = call("plugin:dialog|open", {{"options", c.options}});
    EXPECT_EQ(r.ok, c.ok) << c.options;
    EXPECT_EQ(r.body, c.answer) << c.options;
    // Stops the test here if no request was recorded, since back() on an empty vector is
    // undefined.
    ASSERT_FALSE(h.services.opens.empty());
    const OpenDialogRequest& seen = h.services.opens.back();
    EXPECT_EQ(seen.owner_window, "main");
    // The defaults given to value() are the rule for keys left out: the empty options of the last
    // case must arrive as false, false and an empty title.
    EXPECT_EQ(seen.directory, c.options.value("directory", false));
    EXPECT_EQ(seen.multiple, c.options.value("multiple", false));
    EXPECT_EQ(seen.title, c.options.value("title", std::string()));
  }
  // The dialog waits on the pool for blocking work, never on the caller's thread.
  EXPECT_NE(h.services.dialog_thread, std::this_thread::get_id());
}

TEST_F(PluginCalls, MessageBoxAnswersTheLabelPressed) {
  h.services.message_choice = {false, "Ok"};
  Reply r = call("plugin:dialog|message", {{"message", "Delete 3 files?"},
                                           {"title", "Confirm"},
                                           {"kind", "warning"},
                                           {"buttons", "OkCancel"}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, R"("Ok")");
  // A copy, not a reference: later calls add to the vector and could move its elements.
  MessageBoxRequest seen = h.services.messages.back();
  EXPECT_EQ(seen.owner_window, "main");
  EXPECT_EQ(seen.message, "Delete 3 files?");
  EXPECT_EQ(seen.title, "Confirm");
  EXPECT_EQ(seen.kind, MessageBoxRequest::Kind::kWarning);
  EXPECT_EQ(seen.ok_label, "Ok");
  EXPECT_EQ(seen.cancel_label, std::optional<std::string>("Cancel"));

  h.services.message_choice = {false, "Keep"};
  // The custom form is an object whose list gives the OK label first and the cancel label second.
  // "Keep" is the second, so this also shows that a press on cancel answers with its label and not
  // with null.
  r = call("plugin:dialog|message", {{"message", "m"},
                                     {"title", "t"},
                                     {"kind", "error"},
                                     {"buttons", {{"OkCancelCustom", {"Move to trash", "Keep"}}}}});
  EXPECT_EQ(r.body, R"("Keep")");
  seen = h.services.messages.back();
  EXPECT_EQ(seen.kind, MessageBoxRequest::Kind::kError);
  EXPECT_EQ(seen.ok_label, "Move to trash");
  EXPECT_EQ(seen.cancel_label, std::optional<std::string>("Keep"));

  // Without buttons and kind: an information box with the OK button alone.
  h.services.message_choice = {false, "Ok"};
  // A null title counts as one left out and arrives as an empty string.
  r = call("plugin:dialog|message", {{"message", "Done"}, {"title", nullptr}});
  EXPECT_EQ(r.body, R"("Ok")");
  seen = h.services.messages.back();
  EXPECT_EQ(seen.kind, MessageBoxRequest::Kind::kInfo);
  EXPECT_EQ(seen.title, "");
  EXPECT_FALSE(seen.cancel_label.has_value());

  // The first field marks a failure, which turns the text from a pressed label into the reason: it
  // comes back without JSON quotes.
  h.services.message_choice = {true, "No message box can be shown."};
  r = call("plugin:dialog|message", {{"message", "m"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "No message box can be shown.");
}

TEST_F(PluginCalls, RevealPassesThePathsAndItsFailure) {
  Reply r = call("plugin:opener|reveal_item_in_dir", {{"paths", {"/home/tester/a.txt"}}});
  EXPECT_TRUE(r.ok);
  // Success carries no value, hence the JSON null.
  EXPECT_EQ(r.body, "null");
  ASSERT_EQ(h.services.reveals.size(), 1u);
  EXPECT_EQ(h.services.reveals[0], std::vector<std::string>{"/home/tester/a.txt"});

  h.services.reveal_error = "No file manager could show \"/home/tester\".";
  r = call("plugin:opener|reveal_item_in_dir", {{"paths", {"/home/tester/a.txt", "/b"}}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, *h.services.reveal_error);
  // Both paths were handed over in one request, and the failure came from the service itself, not
  // from a check before it.
  EXPECT_EQ(h.services.reveals.back().size(), 2u);
}

// A path in exact form is shown as its bytes; a text that two names in its folder show as (one
// not valid UTF-8, one really holding U+FFFD) is refused and nothing is shown.
TEST_F(PluginCalls, RevealTakesExactFormsAndRefusesASharedText) {
  // Two different names in one folder: the first ends in the lone byte 0xff, which is not valid
  // UTF-8, the second in the three bytes of a real U+FFFD. Shown as text, both read the same.
  vorpane::testing::TempTree tree({vorpane::testing::TreeEntry::text("bad\xff", "picked"),
                                   vorpane::testing::TreeEntry::text("bad\xef\xbf\xbd", "other")});
  h.services.reveal_error.reset();
  // The exact form here is the readable part, a NUL, then the remaining byte in hex: "bad", NUL,
  // "ff" stands for "bad\xff". It is valid UTF-8 itself, so it can pass through JSON where the raw
  // byte could not. The NUL is added as a char because inside a plain literal it would end the
  // string.
  const std::string form = tree.root() + "/bad" + '\0' + "ff";
  Reply r = call("plugin:opener|reveal_item_in_dir", {{"paths", Json::array({form})}});
  EXPECT_TRUE(r.ok) << r.body;
  EXPECT_EQ(h.services.reveals.back(), std::vector<std::string>{tree.root() + "/bad\xff"});
  // Counted after the accepted call, so the check at the end finds a request that the refused one
  // let through.
  const size_t shown = h.services.reveals.size();
  const std::string text = tree.root() + "/bad\xef\xbf\xbd";
  r = call("plugin:opener|reveal_item_in_dir", {{"paths", Json::array({text})}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "invalid args `paths` for command `reveal_item_in_dir`: " + text +
                        ": names more than one item (names that are not valid UTF-8 show as the "
                        "same text); choose it again from a fresh listing");
  EXPECT_EQ(h.services.reveals.size(), shown);
}

TEST_F(PluginCalls, BadArgumentsAnswerTheInvalidArgsTexts) {
  struct Case {
    const char* name;
    Json args;
    const char* text;
  };
  // Each text names the offending key and the short command name, without the plugin prefix. The
  // last case gives its length, 5, because "/a\0/b" would otherwise be cut at the NUL to "/a".
  // That NUL is refused, unlike the one in an exact form, where hex digits follow it.
  const Case cases[] = {
      {"plugin:dialog|open", Json::object(),
       "invalid args `options` for command `open`: command open missing required key options"},
      {"plugin:dialog|open",
       {{"options", "folder"}},
       "invalid args `options` for command `open`: invalid type: string \"folder\", expected a "
       "map"},
      {"plugin:dialog|open",
       {{"options", {{"directory", "yes"}}}},
       "invalid args `options` for command `open`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"plugin:dialog|open",
       {{"options", {{"title", 5}}}},
       "invalid args `options` for command `open`: invalid type: integer `5`, expected a string"},
      {"plugin:dialog|message",
       {{"title", "t"}},
       "invalid args `message` for command `message`: command message missing required key "
       "message"},
      {"plugin:dialog|message",
       {{"message", "m"}, {"kind", "fatal"}},
       "invalid args `kind` for command `message`: unknown variant string \"fatal\", expected one "
       "of `info`, `warning`, `error`"},
      {"plugin:dialog|message",
       {{"message", "m"}, {"buttons", "YesNo"}},
       "invalid args `buttons` for command `message`: unknown variant string \"YesNo\", expected "
       "`OkCancel` or `OkCancelCustom`"},
      {"plugin:dialog|message",
       {{"message", "m"}, {"buttons", {{"OkCancelCustom", {"Go"}}}}},
       "invalid args `buttons` for command `message`: invalid value: sequence, expected the OK "
       "label and the cancel label"},
      {"plugin:opener|reveal_item_in_dir", Json::object(),
       "invalid args `paths` for command `reveal_item_in_dir`: command reveal_item_in_dir missing "
       "required key paths"},
      {"plugin:opener|reveal_item_in_dir",
       {{"paths", "/a"}},
       "invalid args `paths` for command `reveal_item_in_dir`: invalid type: string \"/a\", "
       "expected a sequence"},
      {"plugin:opener|reveal_item_in_dir",
       {{"paths", Json::array()}},
       "invalid args `paths` for command `reveal_item_in_dir`: invalid length 0, expected at "
       "least one path"},
      {"plugin:opener|reveal_item_in_dir",
       {{"paths", {"docs/a.txt"}}},
       "invalid args `paths` for command `reveal_item_in_dir`: the path \"docs/a.txt\" is not "
       "absolute"},
      {"plugin:opener|reveal_item_in_dir",
       {{"paths", {std::string("/a\0/b", 5)}}},
       "invalid args `paths` for command `reveal_item_in_dir`: a path holds a NUL character"},
  };
  for (const Case& c : cases) {
    const Reply r = call(c.name, c.args);
    EXPECT_FALSE(r.ok) << c.args;
    EXPECT_EQ(r.body, c.text) << c.args;
  }
  // Arguments are checked before any service is asked, so a bad call leaves no request behind.
  EXPECT_TRUE(h.services.opens.empty());
  EXPECT_TRUE(h.services.messages.empty());
  EXPECT_TRUE(h.services.reveals.empty());
}

// Without a window (--serve) the dialogs say so in words; showing a missing item names it.
TEST(PluginServicesWithoutWindow, DialogsRefuseInWordsAndRevealNeedsTheItem) {
  // Asked directly, without a bridge, so the results are the services' own structures and not
  // reply bodies.
  platform::SystemServices system;
  const OpenDialogChoice open = system.open_dialog({"main", "t", true, false});
  EXPECT_EQ(open.kind, OpenDialogChoice::Kind::kFailed);
  EXPECT_EQ(open.error,
            "No folder or file chooser can be shown: vorpane is running without a window.");
  const MessageBoxChoice box = system.message_box({});
  EXPECT_TRUE(box.failed);
  EXPECT_EQ(box.text, "No message box can be shown: vorpane is running without a window.");

  ::vorpane::testing::TempTree tree;
  // Only the folder exists; nothing creates this file, so the lookup fails with error 2, the
  // system's "No such file or directory".
  const std::string missing = tree.root() + "/gone.txt";
  const auto shown = system.reveal_items({missing});
  ASSERT_FALSE(shown.ok());
  EXPECT_EQ(error_message(shown.error()),
            "Cannot show \"" + missing + "\": No such file or directory (os error 2).");
}

}  // namespace
}  // namespace vorpane::shell
