// The build-output report and the trash result object, through one small writer that either
// indents (the report) or writes compactly (the move's answer).
#include "clean/clean_report.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"
#include "protection/build_rules.h"

namespace vorpane::engine {
namespace {

// Turns scan findings and move results into JSON text, appended directly to the caller's string
// with no document tree in between. A small stateful writer handles commas, line breaks and
// nesting, and one function per record type calls it with keys and values in output order. The
// full report and the compact move answer share the function for the trash object, so the two
// differ only in white space. Calls must be balanced: inside an object each value follows its key,
// and each begin needs its matching end, since the writer checks neither.
class Writer {
 public:
  Writer(std::string& out, bool indent) : out_(out), indent_(indent) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // The key takes the comma and line break for the whole member and counts it once. The flag then
  // tells the value that follows to add neither. For a=1, b=2 in compact form, the count goes 0 to
  // 1 with no comma, then 1 to 2 with one, giving {"a":1,"b":2}.
  void key(std::string_view k) {
    before_value();
    json_append_string(out_, k);
    out_.append(indent_ ? ": " : ":");
    after_key_ = true;
  }

  // A path or name: null, or a string made valid UTF-8.
  void path(std::optional<std::string_view> p) {
    if (!p) return null();
    before_value();
    json_append_string(out_, *p);
  }

  // Any other text: null, a string, or the array of its bytes when it is not valid UTF-8.
  void text(std::optional<std::string_view> t) {
    if (!t) return null();
    if (!is_valid_utf8(*t)) {
      begin_array();
      // The cast matters where char is signed: byte 0xFF would otherwise widen to
      // 18446744073709551615 instead of 255. The bytes 0x61 0xFF come out as [97,255].
      for (const char c : *t) number(static_cast<unsigned char>(c));
      end_array();
      return;
    }
    before_value();
    json_append_string(out_, *t);
  }

  void number(std::uint64_t v) {
    before_value();
    out_.append(std::to_string(v));
  }
  void signed_number(std::optional<std::int64_t> v) {
    if (!v) return null();
    before_value();
    out_.append(std::to_string(*v));
  }
  void boolean(bool v) {
    before_value();
    out_.append(v ? "true" : "false");
  }
  void null() {
    before_value();
    out_.append("null");
  }

  void path_member(std::string_view k, std::optional<std::string_view> p) {
    key(k);
    path(p);
  }
  // A path member, then, when the path's shown text holds U+FFFD, k + "_exact" and its exact
  // form (base/utf8.h), so the page can name exactly this folder again.
  void exact_path_member(std::string_view k, std::optional<std::string_view> p) {
    path_member(k, p);
    // A null path, or one that needs no exact form, gets no second member, so readers must treat
    // the "_exact" key as optional.
    if (!p || !needs_exact_form(*p)) return;
    std::string form;
    append_exact_form(form, *p);
    key(std::string(k) + "_exact");
    path(form);
  }
  void text_member(std::string_view k, std::optional<std::string_view> t) {
    key(k);
    text(t);
  }
  void number_member(std::string_view k, std::uint64_t v) {
    key(k);
    number(v);
  }
  void signed_member(std::string_view k, std::optional<std::int64_t> v) {
    key(k);
    signed_number(v);
  }
  void bool_member(std::string_view k, bool v) {
    key(k);
    boolean(v);
  }

 private:
  // Runs before each key, scalar and opening bracket. Directly after a key it only clears the
  // flag; at the top level, with no container open, it writes nothing; otherwise it counts the
  // element, puts a comma before all but the first, and starts a new line.
  void before_value() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (counts_.empty()) return;
    if (counts_.back()++ > 0) out_.push_back(',');
    newline(counts_.size());
  }
  void open(char c) {
    // This has to come before the push, so that the new container is counted as an element of its
    // parent and not of itself.
    before_value();
    out_.push_back(c);
    counts_.push_back(0);
  }
  void close(char c) {
    // An empty container closes on the same line, as {} or []. Otherwise the count is popped
    // first, so the closing bracket is indented at the parent's depth. Calling this with no
    // container open is undefined, because back() needs an element.
    const bool empty = counts_.back() == 0;
    counts_.pop_back();
    if (!empty) newline(counts_.size());
    out_.push_back(c);
  }
  void newline(std::size_t depth) {
    if (!indent_) return;
    out_.push_back('\n');
    out_.append(depth * 2, ' ');
  }

  // Held by reference, so the string must outlive the writer. Text already in it is kept.
  std::string& out_;
  bool indent_;
  bool after_key_ = false;
  // One entry per open container, innermost last, holding the number of elements written so far.
  // Its size is also the nesting depth used for indentation.
  std::vector<std::uint64_t> counts_;
};

void write_trash_result(Writer& w, const CleanTrashResult& result) {
  w.begin_object();
  w.key("moved");
  w.begin_array();
  for (const CleanTrashEntry& e : result.moved) {
    w.begin_object();
    w.exact_path_member("path", e.path);
    w.number_member("bytes", e.bytes);
    // Written as null for each moved entry, which keeps the key present in the output.
    w.key("trashed_as");
    w.null();
    w.end_object();
  }
  w.end_array();
  w.key("skipped");
  w.begin_array();
  for (const CleanTrashEntry& e : result.skipped) {
    w.begin_object();
    w.exact_path_member("path", e.path);
    w.number_member("bytes", e.bytes);
    // A missing note becomes an empty string here, not null, unlike the result's own note below.
    // The temporary string lives until the end of the statement, long enough for the view passed
    // on.
    w.path_member("reason", e.note.value_or(std::string()));
    w.end_object();
  }
  w.end_array();
  w.number_member("bytes_moved", result.bytes_moved);
  w.path_member("note", result.note ? std::optional<std::string_view>(*result.note) : std::nullopt);
  w.end_object();
}

void write_root(Writer& w, const CleanRoot& r) {
  w.begin_object();
  w.path_member("path", r.path);
  w.path_member("given", r.given);
  // An empty error string means no error and is written as null.
  w.text_member("error", r.error.empty() ? std::nullopt : std::optional(r.error));
  w.number_member("build_dirs", r.build_dirs);
  w.number_member("bytes", r.bytes);
  w.number_member("files", r.files);
  w.number_member("unreadable", r.unreadable);
  w.number_member("left_out", r.left_out);
  w.end_object();
}

void write_build_dir(Writer& w, const CleanFindings& f, const BuildDir& d) {
  w.begin_object();
  w.exact_path_member("path", d.path);
  w.path_member("kind", d.kind);
  w.text_member("rule", build_rule_name(d.rule));
  // The root is stored as an index into f.roots and is not range-checked here, so the findings
  // must be kept consistent. The same holds for the project index below, when there is one.
  w.path_member("root", f.roots[d.root].path);
  w.exact_path_member("project", d.project
                                     ? std::optional<std::string_view>(f.projects[*d.project].path)
                                     : std::nullopt);
  w.number_member("bytes", d.bytes);
  w.number_member("logical_bytes", d.logical_bytes);
  w.number_member("files", d.files);
  w.number_member("hardlinked_bytes", d.hardlinked_bytes);
  w.signed_member("newest_mtime", d.newest_mtime);
  // Only the value 1 counts as complete; any other value is written as false. The eligible flag
  // below is read the same way.
  w.bool_member("complete", d.complete == 1);
  w.key("duplicate_set");
  // Tests presence, not value: set number 0 is written as 0, and null means the folder belongs to
  // no set.
  if (d.duplicate_set) {
    w.number(*d.duplicate_set);
  } else {
    w.null();
  }
  w.key("trash");
  w.begin_object();
  w.bool_member("eligible", d.trash.eligible == 1);
  w.text_member("refusal", d.trash.refusal.empty() ? std::nullopt : std::optional(d.trash.refusal));
  w.signed_member("newest_change", d.trash.newest_change);
  w.end_object();
  w.end_object();
}

// The members are indices into f.build_dirs, resolved to paths here without a range check.
void write_set(Writer& w, const CleanFindings& f, const DuplicateSet& s) {
  w.begin_object();
  w.path_member("kind", s.kind);
  w.number_member("copies", s.members.size());
  w.number_member("bytes_each", s.bytes_each);
  w.number_member("files_each", s.files_each);
  w.number_member("reclaimable", s.reclaimable);
  w.key("paths");
  w.begin_array();
  bool exact = false;
  for (const std::uint64_t i : s.members) {
    w.path(f.build_dirs[i].path);
    exact = exact || needs_exact_form(f.build_dirs[i].path);
  }
  w.end_array();
  // If one path needs the exact form, all of them are written again in that form and in the same
  // order, so entry i of both arrays names the same folder. With three copies of which one needs
  // it, paths_exact still has three entries.
  if (exact) {
    w.key("paths_exact");
    w.begin_array();
    std::string form;
    for (const std::uint64_t i : s.members) {
      // append_exact_form adds to the string, so without clearing, each entry would also contain
      // the ones before it.
      form.clear();
      append_exact_form(form, f.build_dirs[i].path);
      w.path(form);
    }
    w.end_array();
  }
  w.end_object();
}

// The result is a view into the given string, not a copy, so that string must stay alive and
// unchanged while the view is used.
std::optional<std::string_view> opt(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

void write_path_list(Writer& w, const std::vector<std::string>& paths) {
  w.begin_array();
  for (const std::string& p : paths) w.path(p);
  w.end_array();
}

void write_project_git(Writer& w, const ProjectGit& g) {
  w.begin_object();
  w.path_member("toplevel", g.toplevel);
  w.path_member("origin", opt(g.origin));
  w.path_member("origin_key", opt(g.origin_key));
  w.path_member("branch", opt(g.branch));
  w.text_member("head", opt(g.head));
  w.bool_member("linked_worktree", g.linked_worktree);
  w.path_member("main_repository", opt(g.main_repository));
  w.key("main_checkouts");
  write_path_list(w, g.main_checkouts);
  w.bool_member("is_main_checkout", g.is_main_checkout);
  w.number_member("remotes", g.remotes);
  w.number_member("uncommitted", g.uncommitted);
  w.number_member("unpushed_commits", g.unpushed_commits);
  w.key("stashes");
  // A count of 0 stashes is written as 0, while null means the count is absent.
  if (g.stashes) {
    w.number(*g.stashes);
  } else {
    w.null();
  }
  w.bool_member("head_on_remote", g.head_on_remote);
  w.key("head_in_main");
  // Three states: true, false, or null when there is no answer.
  if (g.head_in_main) {
    w.boolean(*g.head_in_main);
  } else {
    w.null();
  }
  w.key("unique_branches");
  w.begin_array();
  for (const UniqueBranch& b : g.unique_branches) {
    w.begin_object();
    w.path_member("name", b.name);
    w.number_member("commits", b.commits);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

void write_project(Writer& w, const CleanFindings& f, const Project& p) {
  w.begin_object();
  w.exact_path_member("path", p.path);
  w.path_member("root", f.roots[p.root].path);
  w.key("markers");
  w.begin_array();
  for (const std::string_view m : p.markers) w.text(m);
  w.end_array();
  w.number_member("build_dirs", p.build_dirs);
  w.number_member("build_bytes", p.build_bytes);
  // Without git data the same four keys are written as in the other branch, so a reader finds the
  // same members either way. The verdict is null, and a single fixed reason says why.
  if (!p.git) {
    w.key("verdict");
    w.null();
    w.key("reasons");
    w.begin_array();
    w.path("git is not available");
    w.end_array();
    w.key("ignored_by");
    w.null();
    w.key("git");
    w.null();
  } else {
    const ProjectGit& g = *p.git;
    w.text_member("verdict", g.has_unique_work ? "has_unique_work" : "main_has_everything");
    w.key("reasons");
    write_path_list(w, g.reasons);
    w.path_member("ignored_by", opt(g.ignored_by));
    w.key("git");
    // Outside a repository only the git object is null; the verdict and reasons are still written,
    // unlike the case above.
    if (g.in_repository) {
      write_project_git(w, g);
    } else {
      w.null();
    }
  }
  w.end_object();
}

}  // namespace

void clean_report_write(std::string& out, const CleanFindings& f) {
  Writer w(out, true);
  w.begin_object();
  w.text_member("schema", "vorpane-clean/1");
  w.signed_member("generated_at", f.generated_at);
  w.signed_member("older_than_s", f.older_than_s);
  w.key("git");
  w.begin_object();
  // Availability is derived from the version: git counts as available exactly when a version is
  // recorded.
  w.bool_member("available", f.git_version.has_value());
  w.text_member("version", opt(f.git_version));
  w.end_object();
  w.key("main_roots");
  write_path_list(w, f.main_roots);
  w.key("roots");
  w.begin_array();
  for (const CleanRoot& r : f.roots) write_root(w, r);
  w.end_array();
  w.key("build_dirs");
  w.begin_array();
  for (const BuildDir& d : f.build_dirs) write_build_dir(w, f, d);
  w.end_array();
  w.key("duplicate_sets");
  w.begin_array();
  for (const DuplicateSet& s : f.duplicate_sets) write_set(w, f, s);
  w.end_array();
  w.key("projects");
  w.begin_array();
  for (const Project& p : f.projects) write_project(w, f, p);
  w.end_array();

  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  std::uint64_t reclaimable = 0;
  std::uint64_t eligible = 0;
  std::uint64_t eligible_bytes = 0;
  // The totals are summed here from the same records listed above, so they agree with the listing.
  // Folders of 100 bytes (eligible) and 50 bytes (not eligible) give bytes 150, eligible 1 and
  // eligible_bytes 100.
  for (const BuildDir& d : f.build_dirs) {
    bytes += d.bytes;
    files += d.files;
    if (d.trash.eligible == 1) {
      ++eligible;
      eligible_bytes += d.bytes;
    }
  }
  for (const DuplicateSet& s : f.duplicate_sets) reclaimable += s.reclaimable;
  w.key("totals");
  w.begin_object();
  w.number_member("build_dirs", f.build_dirs.size());
  w.number_member("bytes", bytes);
  w.number_member("files", files);
  w.number_member("duplicate_reclaimable", reclaimable);
  w.number_member("eligible", eligible);
  w.number_member("eligible_bytes", eligible_bytes);
  w.end_object();
  w.key("trash");
  if (f.trash) {
    write_trash_result(w, *f.trash);
  } else {
    w.null();
  }
  w.end_object();
  // Added to the string directly, after the outermost object has closed, because the writer breaks
  // lines only inside containers.
  out.push_back('\n');
}

// Uses a fresh writer at depth 0 and adds no final line feed.
void clean_trash_result_write(std::string& out, const CleanTrashResult& result) {
  Writer w(out, false);
  write_trash_result(w, result);
}

}  // namespace vorpane::engine
