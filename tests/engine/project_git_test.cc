// The version-control inspection of projects with the real git on repositories built here, the
// verdict's phrases, how many git commands a project costs, and repositories that try to make git
// run their own programs.
#include "clean/project_git.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_tree.h"

namespace vorpane::engine {
namespace {

using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;
using Phrases = std::vector<std::string>;

// Resolves symbolic links, because git reports a repository's top folder resolved and the tests
// compare paths as plain strings. A path that cannot be resolved comes back unchanged.
std::string real(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

// Quotes one word for the shell. The text must not contain a single quote itself, which would end
// the quoting early.
std::string q(const std::string& text) { return "'" + text + "'"; }

// Runs a fixture command through the shell (the engine itself never uses one).
void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// git for building fixtures: a fixed identity and branch name, never the real home's settings
// (HOME points into the test's own folder).
void git(const std::string& dir, const std::string& args) {
  // The file protocol is allowed explicitly because git otherwise refuses to add a submodule from
  // a local path. Output is discarded, so a failure shows only the command; the assertion returns
  // from sh alone and the calling test goes on.
  sh("git -c user.name=Test -c user.email=test@example.com -c init.defaultBranch=main "
     "-c protocol.file.allow=always -C " +
     q(dir) + " " + args + " >/dev/null 2>&1");
}

// Makes exactly one commit, with the file's name as its message. Appending means that a repeated
// name still changes the contents, and "add -A" also takes in whatever else is untracked in the
// folder.
void commit(const std::string& dir, const std::string& file) {
  sh("echo " + file + " >> " + q(dir + "/" + file));
  git(dir, "add -A");
  git(dir, "commit -q -m " + file);
}

// Gives each test its own home folder, a separate tree for its repositories and a runner for the
// real git. The tests build repositories with git() and sh(), then call inspect() and compare the
// facts and phrases it returns.
class ProjectGitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string at once, since the setenv below may invalidate the pointer that getenv
    // returned.
    saved_home_ = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    ::setenv("HOME", home_.root().c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    // Comes after the environment is set, so that anything the runner takes from it belongs to the
    // test. Tests that change GIT_ variables prepare the runner again for the same reason.
    git_runner_prepare(runner_, "git", nullptr);
    ASSERT_TRUE(runner_.resolved.has_value());
    // Expected paths are built from this resolved form, not from tree_.root().
    root_ = real(tree_.root());
  }
  void TearDown() override {
    ::setenv("HOME", saved_home_.c_str(), 1);
    ::unsetenv("GIT_CONFIG_NOSYSTEM");
  }

  // Uses a new cache for each call, so a test can change a repository and see the change at the
  // next inspection.
  ProjectGit inspect(const std::string& project, const std::vector<MainCheckout>& catalogue = {}) {
    GitRepoCache cache;
    return inspect(project, cache, catalogue);
  }
  // Takes the caller's cache, for tests about what several projects of one repository share.
  ProjectGit inspect(const std::string& project, GitRepoCache& cache,
                     const std::vector<MainCheckout>& catalogue = {}) {
    ProjectGit result;
    git_inspect_project(result, runner_, project, catalogue, cache);
    return result;
  }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  // A bare remote and a clone of it that has pushed one commit.
  void pushed_pair(const std::string& remote, const std::string& clone) {
    git(root_, "init -q --bare " + q(path(remote)));
    git(root_, "init -q " + q(path(clone)));
    commit(path(clone), "f");
    git(path(clone), "remote add origin " + q("file://" + path(remote)));
    // Pushing also creates the clone's origin/main reference, which is how its HEAD can be
    // recognised as present on a remote without contacting it. The upstream set by -u lets later
    // tests run a bare "git push".
    git(path(clone), "push -q -u origin main");
  }

  TempTree home_;
  TempTree tree_;
  std::string root_;
  std::string saved_home_;
  GitRunner runner_;
};

// Starts from a clean, pushed clone and adds work to it step by step. The same clone is used
// throughout, so each expected list describes everything accumulated so far, not just the latest
// step.
TEST_F(ProjectGitTest, FactsAndPhrasesFollowTheWorkOnlyThisCheckoutHolds) {
  pushed_pair("r.git", "a");
  const std::string a = path("a");
  ProjectGit clean = inspect(a);
  EXPECT_TRUE(clean.in_repository);
  EXPECT_EQ(clean.toplevel, a);
  EXPECT_EQ(clean.origin, "file://" + path("r.git"));
  EXPECT_EQ(clean.origin_key, "file:" + path("r.git"));
  EXPECT_EQ(clean.remotes, 1u);
  EXPECT_EQ(clean.branch, "main");
  ASSERT_TRUE(clean.head.has_value());
  EXPECT_EQ(clean.head->size(), 40u);
  EXPECT_TRUE(clean.head_on_remote);
  // Unset, not false: there is no main checkout here to compare HEAD with.
  EXPECT_FALSE(clean.head_in_main.has_value());
  EXPECT_EQ(clean.stashes, 0u);
  EXPECT_FALSE(clean.linked_worktree);
  EXPECT_TRUE(clean.reasons.empty());
  EXPECT_FALSE(clean.has_unique_work);

  // Each step changes the checkout further; the phrases say what exists only here.
  struct Step {
    const char* name;
    std::string commands;
    Phrases phrases;
  };
  // The rename counts once and joins the untracked file left by the first step, giving 2. "stash
  // -u" then takes both away, leaving a clean tree and 1 stash, which stays in the lists of the
  // later steps.
  const Step steps[] = {
      {"an untracked file", "echo u > u", {"1 uncommitted change (modified, staged or untracked)"}},
      {"a rename and the untracked file",
       "git mv f g",
       {"2 uncommitted changes (modified, staged or untracked)"}},
      {"stashed", "git stash -q -u", {"1 stash"}},
      {"a branch with one commit",
       "git checkout -q -b feature && echo x > x && git add x && git commit -q -m x && "
       "git checkout -q main",
       {"1 stash", "branch feature: 1 commit on no remote and in no main checkout"}},
      {"a detached HEAD with two commits",
       "git checkout -q --detach && echo y > y && git add y && git commit -q -m y && "
       "echo z > z && git add z && git commit -q -m z",
       {"1 stash", "branch feature: 1 commit on no remote and in no main checkout",
        "detached HEAD: 2 commits on no remote and in no main checkout"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // These commands bypass git(), so the identity that stash and commit need comes from the
    // environment. The inner sh puts the whole chain under that environment and one redirection,
    // and && makes any failing part fail the step.
    sh("cd " + q(a) + " && GIT_AUTHOR_NAME=T GIT_AUTHOR_EMAIL=t@e GIT_COMMITTER_NAME=T " +
       "GIT_COMMITTER_EMAIL=t@e sh -c " + q(step.commands) + " >/dev/null 2>&1");
    ProjectGit got = inspect(a);
    EXPECT_EQ(got.reasons, step.phrases);
    EXPECT_TRUE(got.has_unique_work);
  }
  ProjectGit detached = inspect(a);
  EXPECT_FALSE(detached.branch.has_value());
  // One commit on feature plus two on the detached HEAD. The detached HEAD has no branch name, so
  // it is listed after the real branch under the name "HEAD".
  EXPECT_EQ(detached.unpushed_commits, 3u);
  ASSERT_EQ(detached.unique_branches.size(), 2u);
  EXPECT_EQ(detached.unique_branches[1].name, "HEAD");
}

// Covers three relations to a main checkout: a clone matched to one through the catalogue, the
// main checkout itself, and a clone whose origin is another local repository.
TEST_F(ProjectGitTest, MainCheckoutsHoldWorkThatIsThereforeNotUnique) {
  pushed_pair("r.git", "main/a");
  const std::string a = path("main/a");
  // b: a clone of the same remote, with a branch made of a commit that only a's HEAD holds.
  commit(a, "only-in-a");
  git(root_, "clone -q " + q(path("r.git")) + " b");
  // Brings a's unpushed commit into b as the local branch feat. No remote reference of b contains
  // it, but a's HEAD does.
  git(path("b"), "fetch -q " + q(a) + " main:feat");
  std::vector<MainCheckout> catalogue;
  git_find_main_checkouts(catalogue, path("main"), 0);
  ASSERT_EQ(catalogue.size(), 1u);
  EXPECT_EQ(catalogue[0].origin_key, "file:" + path("r.git"));

  ProjectGit b = inspect(path("b"), catalogue);
  EXPECT_EQ(b.origin, path("r.git"));
  EXPECT_EQ(b.main_checkouts, std::vector<std::string>{a});
  EXPECT_FALSE(b.is_main_checkout);
  // Commits on no remote are counted even when a main checkout holds them; only unique_branches
  // and the phrases leave them out.
  EXPECT_EQ(b.unpushed_commits, 1u);
  EXPECT_TRUE(b.unique_branches.empty());
  EXPECT_EQ(b.head_in_main, true);
  EXPECT_TRUE(b.reasons.empty());

  ProjectGit in_main = inspect(a, catalogue);
  EXPECT_TRUE(in_main.is_main_checkout);
  // A main checkout is not listed as its own, otherwise its unpushed commit would seem to be held
  // elsewhere and the phrase below would vanish.
  EXPECT_TRUE(in_main.main_checkouts.empty());
  EXPECT_EQ(in_main.reasons, Phrases{"branch main: 1 commit on no remote and in no main checkout"});

  // A "file:" origin makes the repository it names a main checkout, catalogue or not.
  git(root_, "clone -q " + q(a) + " c");
  commit(path("c"), "c-only");
  // No catalogue is passed. The clone has a's earlier unpushed commit under origin/main, so only
  // c-only counts: 1 commit, not 2. head_in_main is false and not unset because a was there to
  // compare with.
  ProjectGit c = inspect(path("c"));
  EXPECT_EQ(c.origin_key, "file:" + a);
  EXPECT_EQ(c.main_checkouts, std::vector<std::string>{a});
  EXPECT_EQ(c.head_in_main, false);
  EXPECT_EQ(c.reasons, Phrases{"branch main: 1 commit on no remote and in no main checkout"});
}

// A linked worktree shares its branches and stashes with the main repository, so only its own HEAD
// is judged here, with the main repository acting as its main checkout.
TEST_F(ProjectGitTest, ALinkedWorktreeExaminesOnlyItsHead) {
  pushed_pair("r.git", "a");
  const std::string a = path("a");
  git(a, "worktree add -q -b wtb " + q(path("w")));
  commit(path("w"), "w");
  ProjectGit w = inspect(path("w"));
  EXPECT_TRUE(w.linked_worktree);
  // Unset and not zero: the stashes belong to the shared repository, and this worktree makes no
  // statement about them.
  EXPECT_FALSE(w.stashes.has_value());
  EXPECT_EQ(w.main_repository, a);
  EXPECT_EQ(w.main_checkouts, std::vector<std::string>{a});
  EXPECT_EQ(w.branch, "wtb");
  EXPECT_EQ(w.reasons, Phrases{"branch wtb: 1 commit on no remote and in no main checkout"});

  // The fast-forward moves a's main to the worktree's commit. wtb is still on no remote, yet
  // nothing is unique any more, since a's HEAD now holds it.
  git(a, "merge -q --ff-only wtb");
  ProjectGit merged = inspect(path("w"));
  EXPECT_EQ(merged.head_in_main, true);
  EXPECT_TRUE(merged.reasons.empty());
}

TEST_F(ProjectGitTest, ProjectsOutsideARepositoryOrUnreadable) {
  // A repository without commits: HEAD names main, but there is no commit behind it. Hence a
  // branch without a head, and no work to report.
  git(root_, "init -q empty");
  // "stale/.git" is a file, as in a linked worktree, naming a folder that does not exist.
  tree_.add(
      {TreeEntry::dir("plain"), TreeEntry::text("stale/.git", "gitdir: " + path("gone") + "\n")});
  ProjectGit empty = inspect(path("empty"));
  EXPECT_TRUE(empty.in_repository);
  EXPECT_FALSE(empty.head.has_value());
  EXPECT_EQ(empty.branch, "main");
  EXPECT_EQ(empty.unpushed_commits, 0u);
  EXPECT_FALSE(empty.head_on_remote);
  EXPECT_FALSE(empty.head_in_main.has_value());
  EXPECT_TRUE(empty.reasons.empty());

  EXPECT_EQ(inspect(path("plain")).reasons, Phrases{"not in a git repository"});
  ProjectGit stale = inspect(path("stale"));
  EXPECT_EQ(stale.error, stale_gitdir_message(path("gone")));
  // Spells out the full text, where the check above builds it with the engine's own function, so a
  // change of wording is noticed.
  EXPECT_EQ(stale.reasons,
            Phrases{"git could not read it: its .git file points at " + path("gone") +
                    ", which no longer exists (the repository moved or was "
                    "deleted)"});

  // The project inspected with this runner is a readable repository, so the error can only come
  // from failing to start git. The failure must not enter the cache, where it would answer for
  // later inspections.
  GitRunner missing;
  git_runner_prepare(missing, "/nonexistent/git", nullptr);
  GitRepoCache cache;
  ProjectGit not_started;
  git_inspect_project(not_started, missing, path("empty"), {}, cache);
  EXPECT_EQ(not_started.reasons, Phrases{"git could not read it: git could not be started"});
  EXPECT_TRUE(cache.empty());

  // git's texts are matched in English whatever the user's language.
  ::setenv("LANG", "de_DE.UTF-8", 1);
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  ::setenv("LANGUAGE", "de", 1);
  // LANGUAGE is set as well because gettext prefers it to LC_ALL. The case only bites where git's
  // German texts and that locale are installed; elsewhere git answers in English anyway.
  ProjectGit german = inspect(path("plain"));
  ::unsetenv("LANG");
  ::unsetenv("LC_ALL");
  ::unsetenv("LANGUAGE");
  git_runner_prepare(runner_, "git", nullptr);
  EXPECT_EQ(german.reasons, Phrases{"not in a git repository"});
}

// A wrapper around git that logs each command's arguments.
class CountedGitTest : public ProjectGitTest {
 protected:
  // The base set-up must run first: the wrapper needs root_ for its place and the resolved git for
  // its exec line.
  void SetUp() override {
    ProjectGitTest::SetUp();
    log_ = path("git.log");
    std::string wrapper = path("counted-git");
    // "$*" writes all arguments as one log line, while "$@" passes them on unchanged, and exec
    // makes git's exit status the wrapper's own. The temporary stream closes at the end of this
    // statement, so the script is complete before it is run.
    std::ofstream(wrapper) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " << q(log_) << "\nexec "
                           << *runner_.resolved << " \"$@\"\n";
    ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);
    git_runner_prepare(runner_, wrapper, nullptr);
  }
  // The logged commands since the last call, each reduced to what follows the fixed prefix.
  std::vector<std::string> commands() {
    // A log that does not exist yet simply yields an empty list.
    std::ifstream in(log_);
    std::vector<std::string> got;
    for (std::string line; std::getline(in, line);) {
      // For "-c x -C /t/c status", " -C " is found at 4, the folder starts at 8 and the next space
      // is at 12, so the result is "status". This relies on a folder without spaces. A line
      // without " -C " must contain "--version", or substr throws.
      std::size_t folder = line.find(" -C ");
      std::size_t start =
          folder == std::string::npos ? line.find("--version") : line.find(' ', folder + 4) + 1;
      got.push_back(line.substr(start));
    }
    // Removing the log starts the next count from nothing; the wrapper's >> creates it again.
    std::remove(log_.c_str());
    return got;
  }
  std::string log_;
};

TEST_F(CountedGitTest, EachRepositoryIsInspectedOnce) {
  git(root_, "init -q c");
  tree_.add({TreeEntry::text("c/.gitignore", "ignored/\n"), TreeEntry::dir("c/ignored/proj"),
             TreeEntry::text("c/sub/file", "x")});
  commit(path("c"), "f");
  // Drops whatever preparing the runner logged. The fixture's own commands are not in the log,
  // since git() does not go through the wrapper.
  commands();
  GitRepoCache cache;

  ProjectGit ignored = inspect(path("c/ignored/proj"), cache);
  EXPECT_EQ(ignored.ignored_by, path("c"));
  EXPECT_EQ(ignored.reasons,
            Phrases{"not in a git repository (the repository at " + path("c") + " ignores it)"});
  // Two commands settle an ignored project: which repository surrounds it, and whether that
  // repository ignores it. Its status is not read and nothing is cached.
  EXPECT_EQ(commands(), (std::vector<std::string>{"rev-parse --show-toplevel",
                                                  "check-ignore -q -- ignored/proj"}));
  EXPECT_TRUE(cache.empty());

  ProjectGit top = inspect(path("c"), cache);
  std::vector<std::string> first = commands();
  // Must hold before the elements are indexed. The total is left open, so only the first two
  // commands and the single status call are pinned down.
  ASSERT_GE(first.size(), 3u);
  EXPECT_EQ(first[0], "rev-parse --show-toplevel");
  // Lists the names of the configured filters ahead of the status call, because status is what
  // would run them.
  EXPECT_EQ(first[1], "config --name-only --get-regexp ^filter\\.");
  EXPECT_EQ(
      std::count(first.begin(), first.end(),
                 "status --porcelain=v1 -z --untracked-files=normal --ignore-submodules=dirty"),
      1);

  // The repository is already in the cache, so only the top folder and the ignore rule are asked
  // for; everything else equals the result for the top folder.
  ProjectGit sub = inspect(path("c/sub"), cache);
  EXPECT_EQ(commands(),
            (std::vector<std::string>{"rev-parse --show-toplevel", "check-ignore -q -- sub"}));
  EXPECT_EQ(static_cast<const GitRepoFacts&>(sub).toplevel, top.toplevel);
  EXPECT_EQ(sub.head, top.head);
  EXPECT_EQ(sub.reasons, top.reasons);
  EXPECT_TRUE(sub.in_repository);
}

TEST_F(ProjectGitTest, AnIgnoredProjectIsMatchedByItsExactPath) {
  git(root_, "init -q c");
  // ":(top)x" would be pathspec magic for x at the top, and "a*" as a pattern would match the
  // ignored ab. The folders are empty and git does not record those, so each project is judged by
  // its path alone.
  tree_.add({TreeEntry::text("c/.gitignore", "/:(top)x/\nab/\nbuild*/\n"),
             TreeEntry::dir("c/:(top)x"), TreeEntry::dir("c/sub/:(top)x"), TreeEntry::dir("c/a*"),
             TreeEntry::dir("c/ab/deep"), TreeEntry::dir("c/build-out")});
  commit(path("c"), "f");
  struct Case {
    const char* project;
    bool ignored;
  };
  const Case cases[] = {
      {"c/:(top)x", true},       // a name git would otherwise read as magic
      {"c/sub/:(top)x", false},  // the pattern is anchored to the top
      {"c/a*", false},           // matched as written, not as a pattern
      {"c/ab/deep", true},       // below an ignored folder
      {"c/build-out", true},
  };
  for (const Case& c : cases) {
    ProjectGit got = inspect(path(c.project));
    EXPECT_EQ(got.ignored_by.has_value(), c.ignored) << c.project;
    // An ignored project counts as outside the repository, so the two facts are opposites in these
    // cases.
    EXPECT_EQ(got.in_repository, !c.ignored) << c.project;
  }
}

// A repository whose configuration names a clean filter, a hook and a file-system monitor that
// would each leave a marker, with a tracked file whose stat data changed.
void make_hostile(const std::string& repo, const std::string& markers) {
  // Either folder may exist already: the submodule fixture passes a repository that has commits,
  // and running init on it again keeps them.
  sh("mkdir -p " + q(repo) + " " + q(markers));
  git(repo, "init -q");
  sh("echo hi > " + q(repo + "/f") + " && echo '* filter=evil' > " + q(repo + "/.gitattributes"));
  // Committed before the filter, hook and monitor are set up, so building the fixture leaves no
  // marker of its own.
  git(repo, "add -A");
  git(repo, "commit -q -m one");
  git(repo, "config filter.evil.clean " + q("touch " + markers + "/clean; cat"));
  // With required set, git treats a filter that fails as an error instead of using the unfiltered
  // contents, so disabling the command alone would not give a readable status.
  git(repo, "config filter.evil.required true");
  // Git runs this hook after writing the index, which a plain status does when it refreshes stat
  // data.
  std::ofstream(repo + "/.git/hooks/post-index-change")
      << "#!/bin/sh\ntouch " << q(markers + "/hook") << "\n";
  std::ofstream(markers + "/../fsmonitor.sh")
      << "#!/bin/sh\ntouch " << q(markers + "/fsmonitor") << "\n";
  sh("chmod +x " + q(repo + "/.git/hooks/post-index-change") + " " +
     q(markers + "/../fsmonitor.sh"));
  git(repo, "config core.fsmonitor " + q(markers + "/../fsmonitor.sh"));
  // Comes last. The file's time no longer matches the index, so the next status has to compare the
  // contents, and that is what calls the clean filter.
  sh("touch -d 2001-01-01 " + q(repo + "/f"));
}

TEST_F(ProjectGitTest, AHostileRepositoryRunsNothingOfItsOwn) {
  // The fixture is proven hostile: git on its own runs all three.
  make_hostile(path("control/r"), path("control/m"));
  // Plain git on a twin of the fixture. Without these markers, their absence further down could
  // simply mean that the fixture does not work.
  sh("git -C " + q(path("control/r")) + " status >/dev/null 2>&1");
  for (const char* marker : {"clean", "hook", "fsmonitor"}) {
    EXPECT_EQ(::access(path(std::string("control/m/") + marker).c_str(), F_OK), 0) << marker;
  }

  make_hostile(path("subject/r"), path("subject/m"));
  ProjectGit plain = inspect(path("subject/r"));
  EXPECT_TRUE(plain.in_repository);
  // f was committed as the plain bytes it still has, so only its time differs. It is neither a
  // change nor a file to be named as not compared; what remains is the one commit without a
  // remote.
  EXPECT_EQ(plain.uncommitted, 0u);
  EXPECT_EQ(plain.reasons, Phrases{"branch main: 1 commit on no remote and in no main checkout"});

  // Variables that would point git elsewhere do not reach it.
  ::setenv("GIT_DIR", path("control/r/.git").c_str(), 1);
  ::setenv("GIT_CONFIG_PARAMETERS", "'core.hooksPath'='/tmp'", 1);
  // Prepared while the variables are set, so they have every chance to get through. GIT_DIR names
  // the control repository; if it were obeyed, the top folder or head would differ.
  git_runner_prepare(runner_, "git", nullptr);
  ProjectGit with_variables = inspect(path("subject/r"));
  ::unsetenv("GIT_DIR");
  ::unsetenv("GIT_CONFIG_PARAMETERS");
  EXPECT_EQ(with_variables.toplevel, plain.toplevel);
  EXPECT_EQ(with_variables.head, plain.head);
  EXPECT_EQ(with_variables.reasons, plain.reasons);

  // Checked once at the end, so it covers both inspections.
  for (const char* marker : {"clean", "hook", "fsmonitor"}) {
    EXPECT_NE(::access(path(std::string("subject/m/") + marker).c_str(), F_OK), 0) << marker;
  }
}

// A superproject (itself hostile, as above) with a submodule whose own configuration, kept in the
// superproject's .git/modules, names another clean filter that leaves a marker, for a tracked
// file whose stat data changed. The superproject's configuration does not name that filter.
void make_hostile_with_submodule(const std::string& repo, const std::string& markers) {
  const std::string source = repo + "-source";
  sh("mkdir -p " + q(source) + " " + q(repo));
  git(source, "init -q");
  // The attribute covers only *.txt and is committed in the source, so it arrives with the
  // submodule. The driver it names is configured later, in the submodule alone.
  sh("echo hi > " + q(source + "/f.txt") + " && echo '*.txt filter=subevil' > " +
     q(source + "/.gitattributes"));
  git(source, "add -A");
  git(source, "commit -q -m sub");
  git(repo, "init -q");
  git(repo, "submodule add -q " + q(source) + " sub");
  git(repo, "commit -q -m sub");
  // Called after the submodule is added and committed, because those commands would otherwise run
  // the hook and leave markers early.
  make_hostile(repo, markers);
  git(repo + "/sub", "config filter.subevil.clean " + q("touch " + markers + "/subclean; cat"));
  sh("touch -d 2001-01-01 " + q(repo + "/sub/f.txt"));
}

TEST_F(ProjectGitTest, AHostileSubmoduleRunsNothingEither) {
  // The fourth marker comes from the submodule: a plain status of the superproject descends into
  // it and runs its filter as well.
  const char* const kMarkers[] = {"clean", "hook", "fsmonitor", "subclean"};
  make_hostile_with_submodule(path("control/r"), path("control/m"));
  sh("git -C " + q(path("control/r")) + " status >/dev/null 2>&1");
  for (const char* marker : kMarkers) {
    EXPECT_EQ(::access(path(std::string("control/m/") + marker).c_str(), F_OK), 0) << marker;
  }

  make_hostile_with_submodule(path("subject/r"), path("subject/m"));
  // The second round sets variables that point git at the control repository and ask it to look
  // into submodules. Everything is expected to come out the same.
  for (const bool with_variables : {false, true}) {
    SCOPED_TRACE(with_variables ? "with GIT_ variables set" : "plain");
    if (with_variables) {
      ::setenv("GIT_DIR", path("control/r/.git").c_str(), 1);
      ::setenv("GIT_CONFIG_PARAMETERS", "'diff.ignoreSubmodules'='none'", 1);
    }
    git_runner_prepare(runner_, "git", nullptr);
    // Both projects share one cache although one lies inside the other. The submodule is a
    // repository of its own and must get its own facts, not the superproject's.
    GitRepoCache cache;
    const ProjectGit top = inspect(path("subject/r"), cache);
    const ProjectGit sub = inspect(path("subject/r/sub"), cache);
    ::unsetenv("GIT_DIR");
    ::unsetenv("GIT_CONFIG_PARAMETERS");
    EXPECT_TRUE(top.in_repository);
    EXPECT_EQ(top.uncommitted, 0u);
    EXPECT_EQ(top.toplevel, path("subject/r"));
    EXPECT_TRUE(sub.in_repository);
    EXPECT_EQ(sub.toplevel, path("subject/r/sub"));
    EXPECT_EQ(sub.uncommitted, 0u);
  }
  // The last preparation happened with the variables set, so the runner is prepared again for the
  // inspection below.
  git_runner_prepare(runner_, "git", nullptr);
  for (const char* marker : kMarkers) {
    EXPECT_NE(::access(path(std::string("subject/m/") + marker).c_str(), F_OK), 0) << marker;
  }

  // The submodule moved to another commit is a change of the superproject, though its path
  // matches the superproject's filter attribute: only files pass through a filter.
  git(path("subject/r/sub"), "-c filter.subevil.clean=cat commit -q --allow-empty -m moved");
  const ProjectGit moved = inspect(path("subject/r"));
  // The empty commit changes no file but moves the submodule's HEAD away from the commit the
  // superproject recorded, which is one change.
  EXPECT_EQ(moved.uncommitted, 1u);
  EXPECT_EQ(moved.unfiltered, 0u);
}

// A partial clone whose branch points at a commit it does not have: reading it makes git fetch
// from the promisor remote, through the upload-pack the clone's configuration names.
void make_fetching_clone(const std::string& root, const std::string& name,
                         const std::string& marker) {
  const std::string server = root + "/" + name + "-server";
  const std::string clone = root + "/" + name;
  git(root, "init -q " + q(server));
  commit(server, "a");
  // The first setting lets the server honour the partial clone's filter, the second lets it hand
  // out any object by its id, as a later fetch of a single missing object requires.
  git(server, "config uploadpack.allowFilter true");
  git(server, "config uploadpack.allowAnySHA1InWant true");
  git(root, "clone -q --filter=blob:none " + q("file://" + server) + " " + q(clone));
  // Made after the clone, so the clone has no copy of this commit.
  commit(server, "b");
  // The id is written straight into the reference file, since git asked to update the branch would
  // look for the missing commit first.
  sh("git -C " + q(server) + " rev-parse HEAD > " + q(clone + "/.git/refs/heads/main"));
  const std::string pack = root + "/" + name + "-upload-pack";
  // Leaves the marker and then runs the real upload-pack, so a fetch started through it works
  // normally.
  std::ofstream(pack) << "#!/bin/sh\ntouch " << q(marker) << "\nexec git-upload-pack \"$@\"\n";
  sh("chmod +x " + q(pack));
  git(clone, "config remote.origin.uploadpack " + q(pack));
  // Allows the file protocol in the clone's own settings, so that a missing marker is not merely
  // git's default refusing the transport.
  git(clone, "config protocol.file.allow always");
}

TEST_F(ProjectGitTest, APartialCloneFetchesNothing) {
  make_fetching_clone(root_, "control", path("control-fetched"));
  // "^{commit}" forces git to read the object and not just the id in the reference; that read sets
  // off the fetch.
  sh("git -C " + q(path("control")) + " rev-parse -q --verify 'HEAD^{commit}' >/dev/null 2>&1");
  EXPECT_EQ(::access(path("control-fetched").c_str(), F_OK), 0) << "the fixture fetches";

  make_fetching_clone(root_, "subject", path("subject-fetched"));
  const ProjectGit got = inspect(path("subject"));
  // The inspection has to come to its verdict without the commit, and it reports unique work.
  EXPECT_NE(::access(path("subject-fetched").c_str(), F_OK), 0);
  EXPECT_TRUE(got.has_unique_work) << "what cannot be read is never taken as pushed";
}

// A pushed clone whose *.txt files pass through a clean filter (lower case to upper case, as a
// large-file store turns contents into pointers) and whose *.raw files name a driver that is not
// configured, each case changing it before the inspection.
TEST_F(ProjectGitTest, FilesOfAnEmptiedFilterAreNotCountedButSaid) {
  struct Case {
    const char* name;
    const char* change;  // a shell command run in the clone
    std::uint64_t uncommitted;
    std::uint64_t unfiltered;
    Phrases reasons;
  };
  // In the first case the files hold "abc" while the repository holds "ABC". Without the filter
  // they would look modified, so both go under unfiltered. In the third, "git add" runs the real
  // filter and stores "DEF", a staged difference from HEAD that needs no filter to be seen.
  const Case cases[] = {
      {"filtered files only touched",
       "touch -d 2003-03-03 a.txt c.txt",
       0,
       2,
       {"2 files use a content filter and were not compared"}},
      {"beside real changes",
       "touch -d 2003-03-03 a.txt && echo x >> b.md && echo n > new.txt",
       2,
       1,
       {"2 uncommitted changes (modified, staged or untracked)",
        "1 file uses a content filter and was not compared"}},
      {"a staged change to a filtered file counts",
       "echo def > a.txt && git add a.txt",
       1,
       0,
       {"1 uncommitted change (modified, staged or untracked)"}},
      {"an attribute naming no driver is compared",
       "echo x >> r.raw",
       1,
       0,
       {"1 uncommitted change (modified, staged or untracked)"}},
  };
  // All cases share one tree, so the number keeps their remotes and clones apart.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string remote = "remote" + std::to_string(n);
    const std::string clone = "clone" + std::to_string(n++);
    pushed_pair(remote, clone);
    const std::string dir = path(clone);
    // Configured before the files are added, so that the stored contents are upper case and differ
    // from the files on disk.
    git(dir, "config filter.up.clean 'tr a-z A-Z'");
    sh("cd " + q(dir) + " && printf '*.txt filter=up\\n*.raw filter=none\\n' > .gitattributes" +
       " && echo abc > a.txt && echo abc > c.txt && echo q > b.md && echo raw > r.raw");
    git(dir, "add -A");
    git(dir, "commit -q -m filtered");
    // With everything pushed, the only reasons left are those about files.
    git(dir, "push -q");
    // Files as old as a checkout's, and an index that knows them: a file written in the second
    // the index was would be compared by content, whatever its stat data.
    sh("cd " + q(dir) + " && touch -d 2000-01-01 .gitattributes a.txt c.txt b.md r.raw");
    // Records the new times in the index. Without it each of these files would look touched, and
    // not just those the case changes.
    git(dir, "update-index -q --refresh");
    sh("cd " + q(dir) + " && " + c.change);
    const ProjectGit got = inspect(dir);
    EXPECT_EQ(got.uncommitted, c.uncommitted);
    EXPECT_EQ(got.unfiltered, c.unfiltered);
    EXPECT_EQ(got.reasons, c.reasons);
    // Files that were not compared are mentioned but are not unique work: the first case has a
    // reason and still expects false.
    EXPECT_EQ(got.has_unique_work, c.uncommitted != 0);
  }
}

// Runs no git: the facts are filled in by hand, which reaches combinations and an order of phrases
// that are awkward to build as repositories.
TEST(GitStatusPhrasesTest, PhrasesFollowTheFacts) {
  struct Case {
    const char* name;
    ProjectGit git;
    Phrases phrases;
  };
  // The baseline yields no phrase, so each case's phrases come from the fields it changes.
  auto repo = [] {
    ProjectGit g;
    g.in_repository = true;
    g.branch = "main";
    g.head = "0123456789abcdef0123456789abcdef01234567";
    g.head_on_remote = true;
    return g;
  };
  std::vector<Case> cases;
  cases.push_back({"clean and pushed", repo(), {}});
  {
    ProjectGit g = repo();
    // Having an error at all decides, whatever its text: the 3 changes set below are not
    // mentioned.
    g.error = "";
    g.uncommitted = 3;
    cases.push_back({"an empty error wins", g, {"git could not read it: "}});
  }
  {
    ProjectGit g = repo();
    // An unset count, as for a linked worktree, gives no stash phrase.
    g.stashes = std::nullopt;
    g.uncommitted = 1;
    // HEAD is on no remote, in no main checkout and in no listed branch, so it gets a phrase of
    // its own, placed last and shortened to the first 12 digits of the id.
    g.head_on_remote = false;
    g.head_in_main = false;
    cases.push_back({"head phrase last",
                     g,
                     {"1 uncommitted change (modified, staged or untracked)",
                      "HEAD 0123456789ab is on no remote and in no main checkout"}});
  }
  {
    ProjectGit g = repo();
    g.stashes = 2;
    g.head_on_remote = false;
    // main is HEAD's branch and is already listed, so no separate HEAD phrase follows.
    g.unique_branches = {{"main", 1}, {"other", 5}};
    cases.push_back({"HEAD's branch counted",
                     g,
                     {"2 stashes", "branch main: 1 commit on no remote and in no main checkout",
                      "branch other: 5 commits on no remote and in no main checkout"}});
  }
  {
    ProjectGit g = repo();
    g.head_on_remote = false;
    // Being in a main checkout is enough by itself: HEAD is on no remote, yet nothing is reported.
    g.head_in_main = true;
    cases.push_back({"HEAD in a main checkout", g, {}});
  }
  // Not const, because the function writes its phrases and verdict into the facts it is given.
  for (Case& c : cases) {
    git_status_phrases(c.git);
    EXPECT_EQ(c.git.reasons, c.phrases) << c.name;
    // Holds as a plain equivalence since no case here sets unfiltered. The error case counts as
    // unique work too.
    EXPECT_EQ(c.git.has_unique_work, !c.phrases.empty()) << c.name;
  }
}

}  // namespace
}  // namespace vorpane::engine
