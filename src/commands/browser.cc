// The file browser's commands: listing a folder and describing an item, copies, moves, renames
// and new folders checked against what is already there, deletes and moves of named items, and
// the desktop-blur probe. Whatever leaves its place passes the engine's one rule (never a
// protected item, a mount point or a folder holding one; a linked folder resolved once).
#include "commands/browser.h"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/common.h"
#include "commands/progress.h"
#include "engine/base/refusals.h"
#include "engine/platform/os_error.h"
#include "engine/platform/path_text.h"
#include "lib/query_bridge.h"
#include "lib/runtime.h"
#include "lib/services.h"
#include "lib/states.h"
#include "util/request_path.h"
#include "util/utf8.h"
#include "vorpane/engine.h"

namespace vorpane::shell {

namespace {

using Pair = std::pair<std::string, std::string>;
using Failed = std::vector<Pair>;

void append_flag(std::string& out, bool flag) { out += flag ? "true" : "false"; }

void append_number(std::string& out, uint64_t n) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

// "path":.. and, when its shown text holds U+FFFD, "path_exact":.. (its exact form), so the page
// can send back the very path it was shown.
void append_path_members(std::string& out, std::string_view path, bool exact) {
  out += "\"path\":";
  append_shown_path(out, path);
  if (!exact) return;
  out += ",\"path_exact\":";
  append_exact_form_json(out, path);
}

// One BrowserEntry: {"name":..,"path":..,"is_dir":..,"size":..,"modified":..,"is_hidden":..,
// "is_symlink":..}, written as the JSON library would write the same object; exact tells whether
// the path needs its exact form beside it.
void append_entry(std::string& out, std::string_view name, std::string_view path, bool exact,
                  bool is_dir, uint64_t size, uint64_t modified, bool is_hidden, bool is_symlink) {
  out += "{\"name\":";
  append_json_string(out, name);
  out.push_back(',');
  append_path_members(out, path, exact);
  out += ",\"is_dir\":";
  append_flag(out, is_dir);
  out += ",\"size\":";
  append_number(out, size);
  out += ",\"modified\":";
  append_number(out, modified);
  out += ",\"is_hidden\":";
  append_flag(out, is_hidden);
  out += ",\"is_symlink\":";
  append_flag(out, is_symlink);
  out.push_back('}');
}

void append_entry(std::string& out, const BrowserItem& item) {
  append_entry(out, item.name, item.path, needs_exact_form(item.path), item.is_dir, item.size,
               item.modified, item.is_hidden, item.is_symlink);
}

// The DirectoryListing of a folder read (or not) as listing says: the text is written directly,
// since a folder may hold millions of entries, and each path is put together in one reused
// buffer.
std::string listing_text(const std::string& path, const FolderListing& listing) {
  const std::string prefix = platform::join_path(path, "");
  // Room for each entry's name, path and fixed text (escapes may take more).
  const size_t size =
      64 + path.size() + 2 * listing.names.size() + listing.entries.size() * (prefix.size() + 140);
  std::string out;
  out.reserve(size);
  out.push_back('{');
  const bool folder_exact = needs_exact_form(prefix);
  append_path_members(out, path, folder_exact);
  out += ",\"entries\":[";
  std::string item_path = prefix;
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const ListedItem& item = listing.entries[i];
    const std::string_view name = listing.name(item);
    item_path.resize(prefix.size());
    item_path.append(name);
    if (i > 0) out.push_back(',');
    append_entry(out, name, item_path, folder_exact || needs_exact_form(name), item.is_dir,
                 item.size, item.modified, name[0] == '.', item.is_symlink);
  }
  out += "],\"error\":";
  if (listing.error) {
    append_json_string(out, *listing.error);
  } else {
    out += "null";
  }
  out.push_back('}');
  return out;
}

Reply list_directory(const CallContext& c, const Args& args) {
  const std::string text = args.text("path");
  const bool include_hidden = args.boolean("includeHidden");
  FileOps& files = c.services->file_ops();
  auto job = c.runtime->run_blocking([&files, text, include_hidden] {
    const Result<std::string, Failure> path = request_path(text);
    if (!path.ok()) {
      FolderListing refused;
      refused.error = error_message(path.error());
      return listing_text(text, refused);
    }
    return listing_text(path.value(), files.list_folder(path.value(), include_hidden));
  });
  if (!job.ok()) {
    return Reply::value(
        {{"path", ""}, {"entries", Json::array()}, {"error", error_message(job.error())}});
  }
  return Reply::json_text(std::move(job).value());
}

Reply get_file_info(const CallContext& c, const Args& args) {
  const Result<std::string, Failure> path = request_path(args.text("path"));
  if (!path.ok()) return Reply::error(error_message(path.error()));
  const std::optional<BrowserItem> item = c.services->file_ops().item_info(path.value());
  if (!item) return Reply::error("This path does not exist.");
  std::string out;
  append_entry(out, *item);
  return Reply::json_text(std::move(out));
}

// An operation or move pair: an array of exactly two texts.
Pair read_pair(const Args& args, std::string_view key, const Json& v) {
  if (!v.is_array()) {
    args.fail(key, "invalid type: " + describe_json_value(v) + ", expected a tuple of size 2");
  }
  if (v.size() != 2) {
    args.fail(key, "invalid length " + std::to_string(v.size()) + ", expected a tuple of size 2");
  }
  for (const Json& part : v) {
    if (!part.is_string()) {
      args.fail(key, "invalid type: " + describe_json_value(part) + ", expected a string");
    }
  }
  return {v[0].get<std::string>(), v[1].get<std::string>()};
}

std::vector<Pair> read_pairs(const Args& args, std::string_view key) {
  const Json& v = args.value(key);
  if (!v.is_array()) {
    args.fail(key, "invalid type: " + describe_json_value(v) + ", expected a sequence");
  }
  std::vector<Pair> out;
  out.reserve(v.size());
  for (const Json& item : v) out.push_back(read_pair(args, key, item));
  return out;
}

// The source and the target a pair names (util/request_path.h), or the refusal.
Result<Pair, Failure> request_pair(const Pair& pair) {
  Result<std::string, Failure> from = request_path(pair.first);
  if (!from.ok()) return from.error();
  Result<std::string, Failure> to = request_path(pair.second, PathRole::kNew);
  if (!to.ok()) return to.error();
  return Pair{std::move(from).value(), std::move(to).value()};
}

// {"success":..,"<done_key>":[..],"failed":[[path,text],..]}
Reply done_and_failed(std::string_view done_key, const std::vector<std::string>& done,
                      const Failed& failed) {
  std::string out = "{\"success\":";
  out += failed.empty() ? "true" : "false";
  serialize_string_list_field(out, done_key, done);
  serialize_failed_field(out, failed);
  out.push_back('}');
  return Reply::json_text(std::move(out));
}

// The places no move, rename or delete takes anything from: home and the user's own locations,
// those the page set and those of the stored record.
ProtectedPlaces protected_places(const CallContext& c) {
  ProtectedPlaces places;
  places.home = c.services->profile_folder();
  if (auto list = c.states->scan->protected_paths.lock(); !list.poisoned()) places.user = *list;
  places.user.insert(places.user.end(), c.stored_protected.begin(), c.stored_protected.end());
  // A location the page gave in exact form is the folder of its bytes.
  for (std::string& p : places.user) {
    if (Result<std::string, Failure> named = request_path(p); named.ok())
      p = std::move(named).value();
  }
  return places;
}

enum class Transfer { kCopy, kMove };

Reply run_batch(const CallContext& c, const Args& args, Transfer kind) {
  std::vector<Pair> operations = read_pairs(args, "operations");
  FileOps& files = c.services->file_ops();
  const ProtectedPlaces places = protected_places(c);
  auto job = c.runtime->run_blocking([&files, &places, kind, operations = std::move(operations)] {
    std::pair<std::vector<std::string>, Failed> result;
    for (const Pair& operation : operations) {
      const Result<Pair, Failure> named = request_pair(operation);
      if (!named.ok()) {
        result.second.emplace_back(operation.first, error_message(named.error()));
        continue;
      }
      const auto& [from, to] = named.value();
      const Result<Done, Failure> done =
          kind == Transfer::kCopy ? files.copy_item(from, to) : files.move_item(from, to, places);
      if (!done.ok()) {
        result.second.emplace_back(from, error_message(done.error()));
      } else {
        result.first.push_back(from);
      }
    }
    return result;
  });
  if (!job.ok()) return done_and_failed("succeeded", {}, {{"<batch>", error_message(job.error())}});
  const auto& [done, failed] = job.value();
  return done_and_failed("succeeded", done, failed);
}

Reply answer_or_error(const Result<Done, Failure>& done) {
  return done.ok() ? Reply::value(nullptr) : Reply::error(error_message(done.error()));
}

// The protected test of the engine, with the user's home and own protected locations.
class ProtectedTest {
 public:
  explicit ProtectedTest(const CallContext& c)
      : files_(c.services->file_ops()), places_(protected_places(c)), guard_(places_) {}

  // The places as the engine's removal entries read them.
  const BrowserGuard* guard() const { return guard_.get(); }

  // Nothing when the item may be acted on, else the refusal. kind_of, when given, is the path
  // whose kind (folder or not) counts when path itself is not there.
  Result<Done, Failure> refusal(const std::string& path, const std::string* kind_of = nullptr) {
    std::optional<BrowserItem> item = files_.item_info(path);
    if (!item && kind_of != nullptr) item = files_.item_info(*kind_of);
    const bool folder = item && item->is_dir;
    const BrowserGuard* g = guard();
    const int32_t answer =
        engine_browser_protected(path.c_str(), folder ? 1 : 0, g->home, g->user_paths, g->count);
    using engine::Refusal;
    if (answer < 0) {
      const char* why = engine_removal_path_refusal(path.c_str());
      return Failure{engine::refusal_sentence(
          repair_utf8(path), why != nullptr ? why : engine::refusal_reason(Refusal::kNotAbsolute))};
    }
    if (answer == 0) return Done{};
    return Failure{engine::refusal_sentence(
        folder ? Refusal::kProtectedFolder : Refusal::kProtectedFile, repair_utf8(path))};
  }

 private:
  FileOps& files_;
  ProtectedPlaces places_;
  EngineGuard guard_;
};

constexpr const char* kTrashLead = "Error during a `trash` operation: ";

// Deletes one path under the engine's rule for what leaves its place: to the Trash when trash is
// given, else permanently. Nothing, or the failure text.
Result<Done, Failure> delete_one(const std::string& path, TrashCallback trash,
                                 const BrowserGuard* guard) {
  char text[1024] = {};
  BrowserAnswer answer{};
  const int32_t kind = engine_browser_delete(path.c_str(), guard, trash != nullptr ? 1 : 0, trash,
                                             nullptr, text, sizeof text, &answer);
  switch (kind) {
    case ENGINE_BROWSER_DONE:
      return Done{};
    case ENGINE_BROWSER_UNCLEAN:
    case ENGINE_BROWSER_REFUSED:
      return Failure{refusal_text(path, kind, answer.reason)};
    case ENGINE_BROWSER_TRASH_REFUSED:
      return Failure{repair_utf8(text)};
    default:
      // The item could not be reached, or the system refused the removal.
      if (trash != nullptr) {
        return Failure{kTrashLead + platform::os_error_text(answer.error) + ": " +
                       repair_utf8(path)};
      }
      // As every failed permanent delete reads the same, the engine's reason is not shown.
      return Failure{"Could not delete " + repair_utf8(path) + "."};
  }
}

Reply delete_files(const CallContext& c, const Args& args) {
  const std::vector<std::string> paths = args.text_list("paths");
  const bool use_trash = args.boolean("useTrash");
  const TrashCallback trash = use_trash ? c.services->trash_callback() : nullptr;
  ProtectedTest test(c);
  std::vector<std::string> deleted;
  Failed failed;
  for (const std::string& given : paths) {
    const Result<std::string, Failure> named = request_path(given);
    const std::string& path = named.ok() ? named.value() : given;
    Result<Done, Failure> done = Done{};
    if (!named.ok()) done = named.error();
    if (done.ok()) done = refuse_nul(path);
    if (done.ok() && use_trash && trash == nullptr) {
      done = Failure{std::string(kTrashLead) + "the Trash is not available"};
    }
    if (done.ok()) done = delete_one(path, trash, test.guard());
    if (!done.ok()) {
      failed.emplace_back(path, error_message(done.error()));
    } else {
      deleted.push_back(path);
    }
  }
  return done_and_failed("deleted", deleted, failed);
}

Reply move_files(const CallContext& c, const Args& args) {
  const std::vector<Pair> moves = read_pairs(args, "moves");
  ProtectedTest test(c);
  std::vector<std::string> deleted;
  Failed failed;
  for (const Pair& move : moves) {
    const Result<Pair, Failure> named = request_pair(move);
    const auto& [from, to] = named.ok() ? named.value() : move;
    Result<Done, Failure> done = Done{};
    if (!named.ok()) done = named.error();
    if (done.ok()) done = refuse_nul(from);
    if (done.ok()) done = refuse_nul(to);
    // What is at `to` is replaced, so it too must not be protected.
    if (done.ok()) done = test.refusal(to, &from);
    if (done.ok()) {
      BrowserAnswer answer{};
      const int32_t kind = engine_browser_move(from.c_str(), to.c_str(), test.guard(), &answer);
      if (kind == ENGINE_BROWSER_UNCLEAN || kind == ENGINE_BROWSER_REFUSED) {
        done = Failure{refusal_text(answer.target != 0 ? to : from, kind, answer.reason)};
      } else if (kind != ENGINE_BROWSER_DONE) {
        // As every failed move reads the same, the engine's reason is not shown.
        done = Failure{"Could not move " + repair_utf8(from) + " to " + repair_utf8(to) + "."};
      }
    }
    if (!done.ok()) {
      failed.emplace_back(from, error_message(done.error()));
    } else {
      deleted.push_back(from);
    }
  }
  return done_and_failed("deleted", deleted, failed);
}

// The desktop's blur behind the window, as far as this platform can tell: whether its screen is
// composited. A composited screen lets the desktop show through the window, but no desktop here
// says whether it blurs it, so `active` stays false.
Json desktop_blur_status(const CallContext& c) {
  auto env = [](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value != nullptr ? repair_utf8(value) : std::string();
  };
  const std::optional<bool> composited =
      c.window ? c.services->window_screen_composited(*c.window) : std::nullopt;
  Json out = Json::object();
  out["desktop"] = env("XDG_CURRENT_DESKTOP");
  out["session"] = env("XDG_SESSION_TYPE");
  out["provider"] = nullptr;
  out["active"] = false;
  out["listed"] = false;
  out["window_class"] = c.services->file_ops().executable_name();
  out["window_opacity"] = nullptr;
  out["focused_unblurred"] = false;
  if (!composited) {
    out["detail"] = "vorpane has no window on a desktop here, so nothing lies behind it to blur.";
  } else if (*composited) {
    out["detail"] =
        "The screen is composited, so the desktop shows through a translucent window; this "
        "desktop does not say whether it blurs it.";
  } else {
    out["detail"] = "The screen is not composited, so the desktop cannot show through the window.";
  }
  return out;
}

}  // namespace

void add_browser_commands(CommandTable& table) {
  table.add({"list_directory", CommandKind::kAsync, list_directory});
  table.add({"get_file_info", CommandKind::kAsync, get_file_info});
  // A copy writes over a file of the same name.
  table.add(removing({"batch_copy", CommandKind::kAsync, [](const CallContext& c, const Args& a) {
                        return run_batch(c, a, Transfer::kCopy);
                      }}));
  table.add(removing({"batch_move", CommandKind::kAsync, [](const CallContext& c, const Args& a) {
                        return run_batch(c, a, Transfer::kMove);
                      }}));
  table.add(removing(
      {"rename_file", CommandKind::kAsync, [](const CallContext& c, const Args& a) {
         const Result<Pair, Failure> named = request_pair({a.text("src"), a.text("dst")});
         if (!named.ok()) return Reply::error(error_message(named.error()));
         const auto& [src, dst] = named.value();
         return answer_or_error(c.services->file_ops().rename_item(src, dst, protected_places(c)));
       }}));
  table.add({"create_directory", CommandKind::kAsync, [](const CallContext& c, const Args& a) {
               const Result<std::string, Failure> path =
                   request_path(a.text("path"), PathRole::kNew);
               if (!path.ok()) return Reply::error(error_message(path.error()));
               return answer_or_error(c.services->file_ops().create_folder(path.value()));
             }});
  table.add(removing({"delete_files", CommandKind::kAsync, delete_files}));
  table.add(removing({"move_files", CommandKind::kAsync, move_files}));
  table.add({"desktop_blur_status", CommandKind::kAsync, [](const CallContext& c, const Args&) {
               return Reply::value(desktop_blur_status(c));
             }});
}

}  // namespace vorpane::shell
