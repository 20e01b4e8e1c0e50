// The version-control inspection of one project and its verdict.
#include "clean/project_git.h"

#include <algorithm>
#include <unordered_map>

#include "base/errors.h"
#include "clean/git_origin.h"
#include "platform/file_layer.h"
#include "platform/path_text.h"

namespace vorpane::engine {

namespace {

bool succeeded(const GitOutput& out) { return out.ran && out.exited_ok; }

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string canonical_or_printed(const std::string& printed) {
  std::optional<std::string> real = platform::realpath_alloc_z(printed);
  return real ? std::move(*real) : printed;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The error of a project whose "rev-parse --show-toplevel" failed: a ".git" file pointing at a
// folder that is gone says so; git's "not a git repository" is no error; anything else is the
// first line of git's standard error.
std::optional<std::string> top_failure(const GitOutput& out, std::string_view project) {
  if (out.stderr_bytes.find("not a git repository") == std::string::npos) {
    return out.stderr_bytes.substr(0, out.stderr_bytes.find('\n'));
  }
  std::string dot_git = dot_git_path(project);
  if (!platform::posix_stat(dot_git.c_str(), false).is_file()) return std::nullopt;
  std::optional<std::string> content = read_small_file(dot_git);
  if (!content || content->size() < 7 || !starts_with(*content, "gitdir:")) return std::nullopt;
  std::string_view target = std::string_view(*content).substr(7);
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!target.empty() && blank(target.front())) target.remove_prefix(1);
  while (!target.empty() && blank(target.back())) target.remove_suffix(1);
  std::string target_path(target);
  if (platform::stat_file_info(target_path.c_str()).code == err::kOk) return std::nullopt;
  return stale_gitdir_message(target);
}

// The path of the project relative to the top folder, when the project lies below it.
std::optional<std::string> path_below_top(std::string_view top, std::string_view project) {
  std::string_view t = top;
  if (t.size() > 1 && t.back() == '/') t.remove_suffix(1);
  bool inside =
      (t == "/" && starts_with(project, "/")) ||
      (starts_with(project, t) && (project.size() == t.size() || project[t.size()] == '/'));
  if (!inside || project.size() <= top.size() + 1) return std::nullopt;
  std::string_view shortened = platform::trim_trailing_slashes(top);
  std::string_view rel = project.substr(shortened.size());
  if (shortened.empty() || shortened.back() != '/') rel.remove_prefix(1);
  return std::string(rel);
}

// Runs the commands of one repository in its top folder, with its filter drivers emptied.
class RepoInspector {
 public:
  RepoInspector(const GitRunner& runner, const std::string& top, std::vector<std::string> overrides)
      : runner_(runner), top_(top), overrides_(std::move(overrides)) {}

  const GitOutput& run(std::span<const std::string_view> args) {
    git_run(out_, runner_, top_, args, overrides_);
    return out_;
  }
  const GitOutput& run(std::initializer_list<std::string_view> args) {
    return run(std::span<const std::string_view>(args.begin(), args.size()));
  }
  // Whether the HEAD of the checkout at folder contains commit. The same question within one
  // inspection (a branch's head that is also HEAD) is answered from the first run.
  bool in_checkout(const std::string& folder, std::string_view commit) {
    std::string key = folder;
    key.push_back('\0');
    key.append(commit);
    if (const auto known = contained_.find(key); known != contained_.end()) return known->second;
    git_run(out_, runner_, folder, {"merge-base", "--is-ancestor", commit, "HEAD"});
    const bool contained = succeeded(out_);
    contained_.emplace(std::move(key), contained);
    return contained;
  }
  bool in_any(const std::vector<std::string>& checkouts, std::string_view commit) {
    for (const std::string& checkout : checkouts) {
      if (in_checkout(checkout, commit)) return true;
    }
    return false;
  }
  // "rev-list --count <ids> --not --remotes"; a count that is not a number reads as 0. The count
  // of a single commit is kept: heads that share a commit, or the one head whose count is also
  // that of all heads, run it once. A failed run fails the inspection (kGitFailed).
  Result<std::uint64_t> count_unpushed(std::span<const std::string_view> ids) {
    if (ids.size() == 1) {
      const auto known = counted_.find(std::string(ids[0]));
      if (known != counted_.end()) return known->second;
    }
    std::vector<std::string_view> args{"rev-list", "--count"};
    args.insert(args.end(), ids.begin(), ids.end());
    args.push_back("--not");
    args.push_back("--remotes");
    if (!succeeded(run(args))) return Result<std::uint64_t>::failure(err::kGitFailed);
    const std::uint64_t count = git_read_count(out_.stdout_bytes).value_or(0);
    if (ids.size() == 1) counted_.emplace(std::string(ids[0]), count);
    return count;
  }

 private:
  const GitRunner& runner_;
  const std::string& top_;
  std::vector<std::string> overrides_;
  GitOutput out_;
  std::unordered_map<std::string, bool> contained_;         // checkout NUL commit -> contained
  std::unordered_map<std::string, std::uint64_t> counted_;  // commit -> unpushed count
};

// The entries of "status --porcelain=v1 -z", and the paths of those that differ from the index
// only in the work tree (" M"): the one comparison that passes the file through its content
// filter, which the inspection empties.
struct StatusEntries {
  std::uint64_t count = 0;
  std::vector<std::string_view> work_tree_only;
};

StatusEntries read_status(std::string_view status) {
  StatusEntries entries;
  bool skip_next = false;
  while (!status.empty()) {
    std::size_t nul = status.find('\0');
    std::string_view field = status.substr(0, nul);
    status = nul == std::string_view::npos ? std::string_view{} : status.substr(nul + 1);
    if (skip_next) {
      skip_next = false;
      continue;
    }
    if (field.size() < 3) continue;
    ++entries.count;
    auto moved = [](char c) { return c == 'R' || c == 'C'; };
    if (moved(field[0]) || moved(field[1])) skip_next = true;
    if (field[0] == ' ' && field[1] == 'M' && field.size() > 3) {
      entries.work_tree_only.push_back(field.substr(3));
    }
  }
  return entries;
}

// Bytes of paths given to one "check-attr", far below the system's limit on arguments.
constexpr std::size_t kCheckAttrBatchBytes = 256 * 1024;

// How many of the paths use one of the emptied filter drivers: git compared such a file as it is
// with the filtered content in the index, so its difference says nothing. Asked with
// "check-attr", which reads the attributes and runs no filter. A failed run fails the inspection
// (kGitFailed).
Result<std::uint64_t> count_filtered(RepoInspector& repo, std::span<const std::string> paths,
                                     const std::vector<std::string>& drivers) {
  std::uint64_t filtered = 0;
  for (std::size_t next = 0; next < paths.size();) {
    std::vector<std::string_view> args{"check-attr", "-z", "filter", "--"};
    for (std::size_t bytes = 0;
         next < paths.size() && (bytes == 0 || bytes + paths[next].size() < kCheckAttrBatchBytes);
         ++next) {
      args.push_back(paths[next]);
      bytes += paths[next].size() + 1;
    }
    const GitOutput& out = repo.run(args);
    if (!succeeded(out)) return Result<std::uint64_t>::failure(err::kGitFailed);
    // "<path> NUL filter NUL <value> NUL" for each path.
    std::string_view rest = out.stdout_bytes;
    for (std::size_t field = 0; !rest.empty(); ++field) {
      const std::size_t nul = rest.find('\0');
      const std::string_view value = rest.substr(0, nul);
      rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
      if (field % 3 == 2 && contains(drivers, value)) ++filtered;
    }
  }
  return filtered;
}

struct Head {
  std::string name;
  std::string commit;
};

// The heads whose commits are examined for unpushed work.
std::vector<Head> heads_to_examine(RepoInspector& repo, const GitRepoFacts& facts) {
  std::vector<Head> heads;
  if (facts.linked_worktree) {
    if (facts.head) heads.push_back({facts.branch.value_or("HEAD"), *facts.head});
    return heads;
  }
  const GitOutput& out =
      repo.run({"for-each-ref", "--format=%(refname:short)%09%(objectname)", "refs/heads"});
  bool listed = succeeded(out);
  if (listed) {
    std::string_view rest = out.stdout_bytes;
    while (!rest.empty()) {
      std::string_view line = git_next_line(rest);
      std::size_t tab = line.find('\t');
      if (tab == std::string_view::npos) continue;
      std::string_view commit = line.substr(tab + 1);
      if (!git_is_commit_id(commit)) {
        // Output that is not git's own form fails the listing.
        listed = false;
        heads.clear();
        break;
      }
      heads.push_back({std::string(line.substr(0, tab)), std::string(commit)});
    }
  }
  if (!listed && facts.branch) return heads;
  if (!facts.branch && facts.head) heads.push_back({"HEAD", *facts.head});
  return heads;
}

// The answer of "rev-parse --path-format=absolute --git-dir --git-common-dir" (kGitFailed when it
// fails). The same run is asked for the commit of HEAD too, which it prints last: when
// that line is a commit id it becomes head and the lines before it are the answer, exactly as
// that command alone prints them. Without a commit (no commit yet, or an answer of another
// shape) the command runs alone and head stays none; HEAD is then asked on its own.
Result<std::string> git_dirs_and_head(RepoInspector& repo, std::optional<std::string>& head) {
  static constexpr std::string_view kDirs[] = {"rev-parse", "--path-format=absolute", "--git-dir",
                                               "--git-common-dir"};
  static constexpr std::string_view kDirsAndHead[] = {
      "rev-parse", "--path-format=absolute", "--git-dir", "--git-common-dir", "HEAD^{commit}"};
  if (const GitOutput& both = repo.run(kDirsAndHead); succeeded(both)) {
    const std::string_view text = both.stdout_bytes;
    const std::size_t last_lf = text.rfind('\n');
    if (last_lf != std::string_view::npos) {
      const std::string_view dirs = text.substr(0, last_lf);
      const std::string_view commit = text.substr(last_lf + 1);
      if (git_is_commit_id(commit) && dirs.find('\n') != std::string_view::npos &&
          !dirs.ends_with('\n')) {
        head = std::string(commit);
        return std::string(dirs);
      }
    }
  }
  const GitOutput& alone = repo.run(kDirs);
  if (!succeeded(alone)) return Result<std::string>::failure(err::kGitFailed);
  return alone.stdout_bytes;
}

// Steps that fill the repository facts after the top folder is known. A failure (kGitFailed,
// kGitDirUnknown) ends the inspection, and nothing of it is cached.
[[nodiscard]] ErrorCode inspect_repository(GitRepoFacts& facts, const GitRunner& runner,
                                           std::span<const MainCheckout> catalogue) {
  const std::string& top = facts.toplevel;
  std::optional<FilterOverrides> filters = git_filter_overrides(runner, top);
  if (!filters) return err::kGitFailed;
  RepoInspector repo(runner, top, std::move(filters->pairs));

  // The git folder of this checkout and the shared one, and with them the commit of HEAD.
  std::optional<std::string> head;
  Result<std::string> answered = git_dirs_and_head(repo, head);
  if (!answered) return answered.code();
  const std::string& dirs = answered.value();
  std::size_t lf = dirs.find('\n');
  if (lf == std::string::npos) return err::kGitDirUnknown;
  std::string_view rest = std::string_view(dirs).substr(lf + 1);
  std::string git_dir = dirs.substr(0, lf);
  std::string common_dir(rest.substr(0, rest.find('\n')));
  if (platform::trim_trailing_slashes(git_dir) != platform::trim_trailing_slashes(common_dir)) {
    facts.linked_worktree = true;
    std::string c = canonical_or_printed(common_dir);
    std::string_view last = platform::last_path_component(c);
    if (last == ".git") {
      if (std::optional<std::string_view> parent = platform::parent_folder(c)) {
        facts.main_repository = std::string(*parent);
      }
    } else {
      facts.main_repository = c;
    }
  }

  if (const GitOutput& url = repo.run({"config", "--get", "remote.origin.url"});
      succeeded(url) && !url.stdout_bytes.empty()) {
    facts.origin = git_mask_origin(url.stdout_bytes);
    facts.origin_key = git_origin_normalize(url.stdout_bytes, top);
  }
  if (const GitOutput& remotes = repo.run({"remote"});
      succeeded(remotes) && !remotes.stdout_bytes.empty()) {
    facts.remotes = 1 + static_cast<std::uint64_t>(std::count(remotes.stdout_bytes.begin(),
                                                              remotes.stdout_bytes.end(), '\n'));
  }
  if (const GitOutput& branch = repo.run({"symbolic-ref", "-q", "--short", "HEAD"});
      succeeded(branch) && !branch.stdout_bytes.empty()) {
    facts.branch = branch.stdout_bytes;
  }
  if (head) {
    facts.head = std::move(head);
  } else if (const GitOutput& alone = repo.run({"rev-parse", "-q", "--verify", "HEAD^{commit}"});
             succeeded(alone) && git_is_commit_id(alone.stdout_bytes)) {
    facts.head = alone.stdout_bytes;
  }
  // Submodules are left to their own inspection: looking into one would run git there with its
  // own filter drivers, not emptied. A submodule moved to another commit still shows.
  const GitOutput& status = repo.run(
      {"status", "--porcelain=v1", "-z", "--untracked-files=normal", "--ignore-submodules=dirty"});
  if (!succeeded(status)) return err::kGitFailed;
  const StatusEntries entries = read_status(status.stdout_bytes);
  facts.uncommitted = entries.count;
  if (!filters->names.empty() && !entries.work_tree_only.empty()) {
    // Only a regular file passes through a filter (a submodule moved to another commit shows
    // the same way, and its path may match the same attribute pattern).
    std::vector<std::string> paths;
    for (const std::string_view rel : entries.work_tree_only) {
      const std::string full = platform::join_path(top, rel);
      if (platform::posix_stat(full.c_str(), false).is_file()) paths.emplace_back(rel);
    }
    const Result<std::uint64_t> filtered = count_filtered(repo, paths, filters->names);
    if (!filtered) return filtered.code();
    facts.unfiltered = std::min<std::uint64_t>(filtered.value(), paths.size());
    facts.uncommitted -= facts.unfiltered;
  }
  if (!facts.linked_worktree) {
    facts.stashes = 0;
    const GitOutput& stash = repo.run({"rev-list", "--walk-reflogs", "--count", "refs/stash"});
    if (std::optional<std::uint64_t> n = git_read_count(stash.stdout_bytes);
        succeeded(stash) && n) {
      facts.stashes = *n;
    }
  }

  if (facts.origin_key && !facts.origin_key->empty()) {
    for (const MainCheckout& checkout : catalogue) {
      if (checkout.origin_key == *facts.origin_key && checkout.path != top) {
        facts.main_checkouts.push_back(checkout.path);
      }
    }
  }
  if (facts.origin_key && facts.origin_key->size() >= 5 &&
      starts_with(*facts.origin_key, "file:")) {
    std::string p = facts.origin_key->substr(5);
    if (p != top && platform::posix_stat(dot_git_path(p).c_str(), false).ok &&
        !contains(facts.main_checkouts, p)) {
      facts.main_checkouts.push_back(std::move(p));
    }
  }
  if (facts.main_repository && !contains(facts.main_checkouts, *facts.main_repository) &&
      *facts.main_repository != top) {
    facts.main_checkouts.push_back(*facts.main_repository);
  }
  facts.is_main_checkout = std::any_of(catalogue.begin(), catalogue.end(),
                                       [&](const MainCheckout& c) { return c.path == top; });

  std::vector<Head> heads = heads_to_examine(repo, facts);
  if (!heads.empty()) {
    std::vector<std::string_view> ids;
    for (const Head& h : heads) ids.push_back(h.commit);
    const Result<std::uint64_t> unpushed = repo.count_unpushed(ids);
    if (!unpushed) return unpushed.code();
    facts.unpushed_commits = unpushed.value();
    if (facts.unpushed_commits != 0) {
      for (const Head& h : heads) {
        std::string_view one[] = {h.commit};
        const Result<std::uint64_t> commits = repo.count_unpushed(one);
        if (!commits) return commits.code();
        if (commits.value() == 0 || repo.in_any(facts.main_checkouts, h.commit)) continue;
        facts.unique_branches.push_back({h.name, commits.value()});
      }
    }
  }

  if (facts.head) {
    const GitOutput& remote = repo.run({"for-each-ref", "--count=1", "--contains", *facts.head,
                                        "--format=%(refname)", "refs/remotes"});
    facts.head_on_remote = succeeded(remote) && !remote.stdout_bytes.empty();
    if (!facts.main_checkouts.empty()) {
      facts.head_in_main = repo.in_any(facts.main_checkouts, *facts.head);
    }
  }
  return err::kOk;
}

void finish(ProjectGit& git) { git_status_phrases(git); }

}  // namespace

std::string stale_gitdir_message(std::string_view target) {
  std::string text = "its .git file points at ";
  text.append(target);
  text.append(", which no longer exists (the repository moved or was deleted)");
  return text;
}

void head_phrase(std::vector<std::string>& reasons, std::string_view commit) {
  std::string text = "HEAD ";
  text.append(commit);
  text.append(" is on no remote and in no main checkout");
  reasons.push_back(std::move(text));
}

void git_status_phrases(ProjectGit& git) {
  git.reasons.clear();
  try {
    if (git.error) {
      git.reasons.push_back("git could not read it: " + *git.error);
    } else if (git.ignored_by) {
      git.reasons.push_back("not in a git repository (the repository at " + *git.ignored_by +
                            " ignores it)");
    } else if (!git.in_repository) {
      git.reasons.emplace_back("not in a git repository");
    } else {
      auto plural = [](std::uint64_t n, const char* ending) { return n == 1 ? "" : ending; };
      if (git.uncommitted != 0) {
        git.reasons.push_back(std::to_string(git.uncommitted) + " uncommitted change" +
                              plural(git.uncommitted, "s") + " (modified, staged or untracked)");
      }
      if (git.stashes && *git.stashes != 0) {
        git.reasons.push_back(std::to_string(*git.stashes) + " stash" + plural(*git.stashes, "es"));
      }
      bool head_counted = false;
      for (const UniqueBranch& b : git.unique_branches) {
        std::string tail = std::to_string(b.commits) + " commit" + plural(b.commits, "s") +
                           " on no remote and in no main checkout";
        bool detached_head = !git.branch && b.name == "HEAD";
        if (detached_head) {
          git.reasons.push_back("detached HEAD: " + tail);
        } else {
          git.reasons.push_back("branch " + b.name + ": " + tail);
        }
        if (detached_head || (git.branch && b.name == *git.branch)) head_counted = true;
      }
      if (git.head && !head_counted && !git.head_on_remote && git.head_in_main != true) {
        head_phrase(git.reasons, std::string_view(*git.head).substr(0, 12));
      }
    }
  } catch (const std::bad_alloc&) {
    // A phrase that cannot be built is left out.
  }
  git.has_unique_work = !git.reasons.empty();
  // Said, but no verdict of its own: the verdict rests on what could be compared.
  if (git.in_repository && !git.error && !git.ignored_by && git.unfiltered != 0) {
    try {
      const bool one = git.unfiltered == 1;
      git.reasons.push_back(std::to_string(git.unfiltered) +
                            (one ? " file uses a content filter and was not compared"
                                 : " files use a content filter and were not compared"));
    } catch (const std::bad_alloc&) {
      // Left out, like any phrase.
    }
  }
}

void git_inspect_project(ProjectGit& git, const GitRunner& runner, std::string_view project,
                         std::span<const MainCheckout> catalogue, GitRepoCache& cache) {
  git = ProjectGit{};
  try {
    GitOutput top_out;
    git_run(top_out, runner, project, {"rev-parse", "--show-toplevel"});
    if (!top_out.ran) {
      git.error = "git could not be started";
      return finish(git);
    }
    if (!top_out.exited_ok) {
      git.error = top_failure(top_out, project);
      return finish(git);
    }
    // An empty answer would make "-C" a no-op: git would then look at the engine's own folder.
    if (top_out.stdout_bytes.empty()) {
      git.error = std::string(error_name(err::kGitFailed));
      return finish(git);
    }
    std::string top = canonical_or_printed(top_out.stdout_bytes);

    if (top != project) {
      if (std::optional<std::string> rel = path_below_top(top, project)) {
        GitOutput ignored;
        std::string pathspec = git_pathspec_literal(*rel);
        git_run(ignored, runner, top, {"check-ignore", "-q", "--", pathspec});
        if (succeeded(ignored)) {
          git.ignored_by = top;
          return finish(git);
        }
      }
    }

    if (auto hit = cache.find(top); hit != cache.end()) {
      static_cast<GitRepoFacts&>(git) = hit->second;
      git.in_repository = true;
      return finish(git);
    }

    GitRepoFacts facts;
    facts.toplevel = top;
    if (const ErrorCode failed = inspect_repository(facts, runner, catalogue); failed != err::kOk) {
      git.error = std::string(error_name(failed));
      return finish(git);
    }
    try {
      cache.emplace(top, facts);
    } catch (const std::bad_alloc&) {
      // Only the saving for later projects is lost.
    }
    static_cast<GitRepoFacts&>(git) = std::move(facts);
    git.in_repository = true;
  } catch (const std::bad_alloc&) {
    git = ProjectGit{};
    git.error = std::string(error_name(err::kOutOfMemory));
  }
  finish(git);
}

}  // namespace vorpane::engine
