// What git knows about one project of a build-output run, and the verdict drawn from it: whether
// the project holds work that exists only in this checkout (uncommitted changes, stashes, commits
// on no remote and in no main checkout of the same repository), with the reasons as short phrases
// the Build Output page shows as they are.
//
// Runs on the scan's thread, one git command after another. Each repository is inspected once
// per scan: later projects of it take its facts from the cache after at most "rev-parse
// --show-toplevel" and "check-ignore". Only a complete inspection is cached.
#ifndef VORPANE_ENGINE_CLEAN_PROJECT_GIT_H_
#define VORPANE_ENGINE_CLEAN_PROJECT_GIT_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "clean/git_runner.h"
#include "clean/main_checkouts.h"

namespace vorpane::engine {

// A local branch (or "HEAD") with commits on no remote and in no main checkout.
struct UniqueBranch {
  std::string name;
  std::uint64_t commits = 0;
};

// The facts of a repository: the same for every project in it.
struct GitRepoFacts {
  std::string toplevel;
  std::optional<std::string> origin;           // the origin URL with credentials hidden
  std::optional<std::string> origin_key;       // git_origin_normalize of the origin URL
  std::optional<std::string> branch;           // absent when HEAD is detached
  std::optional<std::string> head;             // absent when HEAD has no commit yet
  std::optional<std::string> main_repository;  // for a linked worktree
  std::vector<std::string> main_checkouts;
  std::uint64_t remotes = 0;
  std::uint64_t uncommitted = 0;  // without the files of unfiltered
  // Files changed in the work tree (by their times, at least) that use a content filter: with the
  // filter emptied git cannot compare them, so they are not counted as changes.
  std::uint64_t unfiltered = 0;
  std::uint64_t unpushed_commits = 0;
  std::optional<std::uint64_t> stashes;  // absent in a linked worktree
  std::vector<UniqueBranch> unique_branches;
  bool linked_worktree = false;
  bool is_main_checkout = false;
  bool head_on_remote = false;
  std::optional<bool> head_in_main;
};

// The version-control record of one project.
struct ProjectGit : GitRepoFacts {
  bool in_repository = false;             // the repository facts are valid
  std::optional<std::string> ignored_by;  // the top folder of a repository that ignores it
  std::optional<std::string> error;       // why git cannot read it; may be present and empty
  std::vector<std::string> reasons;
  bool has_unique_work = false;  // the verdict: "has_unique_work", else "main_has_everything"
};

// Repository facts by exact top folder text, for one scan.
using GitRepoCache = std::unordered_map<std::string, GitRepoFacts>;

// Fills git for the project folder (an engine path), ending with git_status_phrases. Never fails
// as a call: git that cannot be started, a folder outside any repository, one the repository
// ignores, and a failed inspection ("GitFailed", "GitDirUnknown", "OutOfMemory") are outcomes.
void git_inspect_project(ProjectGit& git, const GitRunner& runner, std::string_view project,
                         std::span<const MainCheckout> catalogue, GitRepoCache& cache);

// Sets git.reasons and git.has_unique_work from its facts. Files that use a content filter and
// were not compared get a phrase after the others, which does not change the verdict.
void git_status_phrases(ProjectGit& git);

// Appends "HEAD <commit> is on no remote and in no main checkout".
void head_phrase(std::vector<std::string>& reasons, std::string_view commit);

// "its .git file points at <target>, which no longer exists (the repository moved or was
// deleted)".
std::string stale_gitdir_message(std::string_view target);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CLEAN_PROJECT_GIT_H_
