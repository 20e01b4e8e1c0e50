// Installing a verified Debian package through pkexec and apt-get.
#include "updater/install/package_install.h"

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "engine/platform/child_process.h"
#include "engine/platform/os_error.h"
#include "updater/config/log.h"
#include "updater/config/semver.h"
#include "updater/config/text.h"
#include "updater/install/deb_control.h"
#include "updater/release/download.h"
#include "util/logging.h"

namespace vorpane::updater {

namespace {

constexpr size_t kOutputKept = 64 * 1024;     // the end of what apt writes, for its last lines
constexpr size_t kOutputWhole = 1024 * 1024;  // a program's output kept whole
// install_deb looks for pkexec's and apt-get's messages within this many last lines, so a smaller
// number could hide the text that tells one failure from another.
constexpr size_t kLastLines = 5;

// A whole "NAME=value" entry, because run_and_wait appends it as it stands to the child's
// environment once the inherited PATH entries are gone.
constexpr const char* kSystemPath =
    "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// How the package tools run: their answers kept, the system's programs on their PATH.
const RunOptions kDpkgTool = [] {
  RunOptions options;
  options.keep_output = true;
  options.system_path = true;
  return options;
}();

// refuse_control_fields refuses a package in which one of these is present with a value; a field
// that is present but empty passes. Depends is not among them, so it does not lead to a refusal.
constexpr const char* kRelationFields[] = {"Pre-Depends", "Conflicts", "Breaks", "Replaces",
                                           "Provides"};

constexpr const char* kNoPkexecText =
    "This machine cannot install updates: pkexec, which asks for the permission to install, is "
    "not installed. Install the pkexec package, then check for updates again.";

constexpr const char* kNoPlaceText =
    "This machine cannot install updates from here: no authentication agent can be reached to ask "
    "for the permission to install, as vorpane runs outside a desktop session and without a "
    "terminal. Start vorpane from your desktop or from a terminal.";

// Ends without a full stop because its two users continue the sentence: install_unavailable_reason
// with ", then check for updates again." and pkexec_failure with "; nothing was installed".
constexpr const char* kNoAgentText =
    "pkexec found no authentication agent to ask for the permission to install: no desktop "
    "permission prompt is running, and vorpane has no terminal to ask in. Start your desktop's "
    "authentication agent, or start vorpane in the foreground of a terminal";

// The group whose members Debian's polkit asks for as administrators; root when it has none.
constexpr const char* kAdminGroup = "sudo";

// Compares against fixed characters, so the locale has no say and a negative char is no problem,
// unlike with isspace. The "\r" is included so that lines ending in CRLF are trimmed whole.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Works out whose password polkit will want from the members of the sudo group: the user's own if
// they belong to it, else another member's, else root's. The empty answer for an effective root
// makes prompt_place_text return no text, and install_deb then announces no prompt.
std::string password_asked() {
  if (::geteuid() == 0) return std::string();
  std::string user;
  // Stands for "no group known", a value that is no usable group id. When the lookup below fails,
  // the comparison with the sudo group's id therefore does not make the user a member by accident.
  gid_t primary = static_cast<gid_t>(-1);
  {
    passwd entry{};
    passwd* found = nullptr;
    // The strings that `entry` points to live in this buffer, so the name is copied into `user`
    // before the block ends.
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
      user = found->pw_name;
      primary = found->pw_gid;
    }
  }
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(65536);
  // A missing group is answered with 0 and a null `found`, an error with a nonzero code. Both are
  // treated as "no administrators' group", which leaves root.
  if (::getgrnam_r(kAdminGroup, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return "root's password";
  }
  // A user whose primary group is sudo need not be listed in gr_mem, so the group ids are compared
  // as well as the names.
  bool member = found->gr_gid == primary;
  bool others = false;
  // The list ends with a null pointer. With gr_mem {"u1", "u2"} and the user "u2", u1 sets
  // `others` and u2 sets `member`; `member` is tested first below, so the answer is "your
  // password".
  for (char** name = found->gr_mem; name != nullptr && *name != nullptr; ++name) {
    if (!user.empty() && user == *name) {
      member = true;
    } else {
      others = true;
    }
  }
  if (member) return "your password";
  if (others) return "the password of an administrator (a member of the sudo group)";
  return "root's password";
}

// Looks at the process as it is now, so two calls can differ, for instance after a background job
// was brought to the foreground. At most one of `terminal` and `background` is set; without a
// controlling terminal, neither is.
PromptPlace permission_prompt_place() {
  PromptPlace place;
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as no display.
    return value != nullptr && value[0] != '\0';
  };
  place.desktop = set("WAYLAND_DISPLAY") || set("DISPLAY");
  // Opening /dev/tty fails when the process has no controlling terminal, which is how its absence
  // is noticed. O_CLOEXEC keeps the descriptor out of programs started meanwhile by other threads.
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0) {
    // Only the terminal's foreground process group may read it: a background job that asked
    // there would be stopped, and what the user types would go to the shell.
    const bool foreground = ::tcgetpgrp(tty) == ::getpgrp();
    ::close(tty);
    // Stays empty when the three standard streams are all redirected. The optional is still set
    // then, so callers must test whether it holds a value, not whether the name is empty.
    std::string named;
    char name[256];
    for (int fd = 0; fd <= 2; ++fd) {
      if (::isatty(fd) && ::ttyname_r(fd, name, sizeof name) == 0) {
        named = name;
        break;
      }
    }
    (foreground ? place.terminal : place.background) = std::move(named);
  }
  // Takes part in PromptPlace's equality, so a change in whose password is wanted makes it a
  // different place too.
  place.asks = password_asked();
  return place;
}

// Builds the sentence handed to on_prompt. For a place without a desktop and with the terminal
// "/dev/pts/3", the middle reads "enter your password in the terminal vorpane runs in
// (/dev/pts/3)"; a terminal without a name leaves out the brackets.
std::string prompt_place_text(const PromptPlace& place, std::chrono::milliseconds wait) {
  if (place.asks.empty()) return std::string();
  const std::string terminal =
      "the terminal vorpane runs in" +
      (place.terminal && !place.terminal->empty() ? " (" + *place.terminal + ")" : std::string());
  std::string where;
  if (place.desktop && place.terminal) {
    where = "answer your desktop's permission prompt with " + place.asks +
            " (without one, it is asked in " + terminal + ")";
  } else if (place.desktop) {
    where = "answer your desktop's permission prompt with " + place.asks;
  } else {
    where = "enter " + place.asks + " in " + terminal;
  }
  return "Waiting for the permission to install: " + where + ". The prompt closes after " +
         duration_text(wait) + ".";
}

// Reads the names out of apt's own wording. From "The following packages will be REMOVED:\n  foo
// bar*\nE: ..." it answers {"foo", "bar"}: the line starting with "E" is not indented and ends the
// list. Without the heading the answer is empty, and install_deb then speaks of "other packages".
std::vector<std::string> packages_apt_would_remove(std::string_view text) {
  constexpr std::string_view kHeading = "The following packages will be REMOVED:";
  std::vector<std::string> names;
  const size_t at = text.rfind(kHeading);
  if (at == std::string_view::npos) return names;
  text = text.substr(at + kHeading.size());
  // The end of the heading's line has to go first, as the loop below looks for a blank at the very
  // start of the text and would otherwise stop at once.
  if (!text.empty() && text.front() == '\r') text.remove_prefix(1);
  if (!text.empty() && text.front() == '\n') text.remove_prefix(1);
  // The names follow on lines indented by blanks, "*" after one that would be purged.
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    const size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && is_blank(line[i])) ++i;
      size_t end = i;
      while (end < line.size() && !is_blank(line[end])) ++end;
      std::string name(line.substr(i, end - i));
      while (!name.empty() && name.back() == '*') name.pop_back();
      // Blanks at the end of a line leave an empty word after the last name, which is dropped
      // here.
      if (!name.empty()) names.push_back(std::move(name));
      i = end;
    }
  }
  return names;
}

// An override in `pkexec` is final: when it is empty or names a program that cannot be found,
// neither PATH nor fixed_pkexec is tried. Without an override, PATH goes first.
std::optional<std::string> find_pkexec(const InstallEnvironment& environment) {
  if (environment.pkexec) {
    if (environment.pkexec->empty()) return std::nullopt;
    return platform::find_program(*environment.pkexec);
  }
  if (auto found = platform::find_program("pkexec")) return found;
  if (environment.fixed_pkexec.empty()) return std::nullopt;
  return platform::find_program(environment.fixed_pkexec);
}

// No value means that an update may be offered. The checks run from the lasting reasons (the
// build, a missing pkexec) to those the user can change by starting vorpane elsewhere, and the
// first that applies is the one reported.
std::optional<std::string> install_unavailable_reason(const InstallEnvironment& environment) {
  const InstallerKind kind = environment.kind;
  if (kind == InstallerKind::kUnknown) {
    return std::string(
        "This build was made from source: it is updated by rebuilding it, or by installing the "
        "vorpane package.");
  }
  if (kind != InstallerKind::kDeb) return std::string("This build cannot install updates.");
  if (!find_pkexec(environment)) return std::string(kNoPkexecText);
  const PromptPlace place =
      environment.prompt_place ? environment.prompt_place() : permission_prompt_place();
  if (environment.no_agent) {
    // Remembered until the place changes (a desktop or the terminal's foreground is there now):
    // another try would download the update again only to be told the same.
    const std::lock_guard<std::mutex> lock(environment.no_agent->mutex);
    // An optional without a value equals no place, so nothing is held back until pkexec_failure
    // has recorded one.
    if (environment.no_agent->place == place) {
      return "This machine cannot install updates from here: " + std::string(kNoAgentText) +
             ", then check for updates again.";
    }
  }
  // A background terminal matters here just when there is no desktop, since a desktop prompt does
  // not need the terminal.
  if (!place.desktop && !place.terminal && place.background) {
    return "This machine cannot install updates from here: vorpane runs as a background job of "
           "its terminal" +
           (place.background->empty() ? std::string() : " (" + *place.background + ")") +
           ", which it cannot ask for the password in, and outside a desktop session. Bring it "
           "to the foreground (fg), or start it in the foreground of a terminal or from your "
           "desktop, then check for updates again.";
  }
  if (!place.desktop && !place.terminal) return std::string(kNoPlaceText);
  return std::nullopt;
}

// "-y" answers apt's questions in advance, as nobody is there to do it. "--no-remove" makes
// apt-get fail rather than remove a package, and install_deb recognises that failure by its text.
// The package is given by its path, since apt-get takes an argument with a slash as a file and one
// without as a package name.
InstallerCommand deb_install_command(const std::string& pkexec, const std::string& package,
                                     bool allow_downgrades) {
  InstallerCommand command{pkexec, {kAptGet, "install", "-y", "--no-remove"}};
  if (allow_downgrades) command.args.push_back("--allow-downgrades");
  command.args.push_back(package);
  return command;
}

// Steps back from the end by one newline per line wanted. For "a\nb\nc\n" and a count of 2,
// trimming leaves "a\nb\nc", the search finds the newlines at 3 and then 1, and the answer is
// "b\nc". Trimming comes first so that the final newline does not count as a line.
std::string last_lines(std::string_view text, size_t count) {
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  size_t pos = text.size();
  bool whole = false;
  for (size_t i = 0; i < count && !whole; ++i) {
    // At position 0 nothing lies before, and pos - 1 would wrap round to the largest value and
    // search the whole text again.
    const size_t newline = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
    if (newline == std::string_view::npos) {
      whole = true;
    } else {
      pos = newline;
    }
  }
  std::string_view tail = whole ? text : text.substr(pos + 1);
  while (!tail.empty() && is_blank(tail.front())) tail.remove_prefix(1);
  // Bounds the message even when a line is very long; the end is kept, so the cut may fall inside
  // a line.
  if (tail.size() > 2000) tail = tail.substr(tail.size() - 2000);
  return std::string(tail);
}

// Blocks until the child has ended or was stopped. Callers have to look at `started` and `failure`
// before `exit_code`, which is set just when the program exited by itself; an end by a signal is a
// `failure` that still comes with the output and the last lines.
FinishedCommand run_and_wait(const InstallerCommand& command, RunOptions options) {
  FinishedCommand finished;
  // By convention the first entry of argv is the program itself, so the arguments start at the
  // second.
  std::vector<std::string> argv{command.program};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  std::vector<std::string> environment = platform::environment_entries();
  if (options.system_path) {
    // The inherited PATH is erased before the fixed one is added, as a lookup takes the first
    // entry of that name and would otherwise still find the old one.
    std::erase_if(environment, [](const std::string& e) { return e.starts_with("PATH="); });
    environment.emplace_back(kSystemPath);
  }
  platform::ChildLimits limits;
  // The two streams are cut at opposite ends: an answer to be parsed keeps its beginning, while
  // messages keep their end, where the reason for a failure usually stands.
  limits.out_cap = kOutputWhole;
  limits.out_overflow = platform::Overflow::kKeepFirst;
  limits.err_cap = kOutputKept;
  limits.err_overflow = platform::Overflow::kKeepLast;
  // When the caller does not want the output by itself, it joins the error stream, so last_lines
  // and `written` cover what the program wrote to either.
  limits.out_into_err = !options.keep_output;
  limits.keep_going = options.keep_going;
  limits.own_group = options.own_group;
  limits.no_terminal = options.no_terminal;
  const platform::ChildRun run = platform::run_child(command.program, argv, environment, limits);
  switch (run.end) {
    case platform::ChildEnd::kNotStarted:
      finished.failure = platform::os_error_text(run.error);
      return finished;
    case platform::ChildEnd::kExited:
    case platform::ChildEnd::kSignalled:
      break;
    case platform::ChildEnd::kCancelled:
      finished.started = true;
      finished.stopped = true;
      finished.failure = "it was stopped";
      return finished;
    default:  // reading its output or waiting for it failed
      finished.started = true;
      finished.failure = platform::os_error_text(run.error);
      return finished;
  }
  finished.started = true;
  finished.output = run.out;
  finished.last_lines = last_lines(run.err, kLastLines);
  finished.written = run.err;
  if (run.end == platform::ChildEnd::kExited) {
    finished.exit_code = run.exit_code;
  } else {
    finished.failure = "it was ended by signal " + std::to_string(run.signal);
  }
  return finished;
}

// Turns "Package: vorpane\nDescription: x\n more" into {"Package", "vorpane"} and {"Description",
// "x\n more"}. Empty lines are skipped, so paragraphs are read as one. A text that breaks the form
// gives no value at all, rather than the fields read so far.
std::optional<std::vector<std::pair<std::string, std::string>>> parse_control_fields(
    std::string_view text) {
  std::vector<std::pair<std::string, std::string>> fields;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (line.empty()) continue;
    if (line.front() == ' ' || line.front() == '\t') {
      // A continuation line needs a field to continue, so an indented first line is an error.
      if (fields.empty()) return std::nullopt;
      fields.back().second += "\n" + std::string(line);
      continue;
    }
    const size_t colon = line.find(':');
    // Refuses a line without a colon and one whose name is empty.
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    std::string name(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
    // Names are unique regardless of case. Readers rely on it: refuse_control_fields takes the
    // first field of a name while refuse_package takes the last Version, and the two agree because
    // there can be just one.
    for (const auto& [seen, unused] : fields) {
      if (ascii_iequals(seen, name)) return std::nullopt;
    }
    fields.emplace_back(std::move(name), std::string(value));
  }
  return fields;
}

// Compares the package's own statements with what was offered and with this machine. The first
// mismatch is the one reported; its text starts with "it" because install_deb puts it into a
// refusal about the package.
Result<Done, Failure> refuse_control_fields(
    const std::vector<std::pair<std::string, std::string>>& fields, std::string_view offered,
    std::string_view machine_architecture) {
  auto field = [&fields](std::string_view name) -> std::optional<std::string> {
    for (const auto& [n, v] : fields) {
      if (ascii_iequals(n, name)) return v;
    }
    return std::nullopt;
  };
  const auto package = field("Package");
  if (!package || package->empty()) return Failure{"it names no package"};
  if (*package != kPackageName) {
    return Failure{"it is the package \"" + *package + "\", not \"" + kPackageName + "\""};
  }
  const auto version = field("Version");
  if (!version || version->empty()) return Failure{"it names no version"};
  // Two spellings are accepted: for an offered "1.3.0-rc.1", the Debian form "1.3.0~rc.1" or the
  // text as offered.
  if (*version != debian_version(offered) && *version != offered) {
    return Failure{"it holds version " + *version + ", not the offered " + std::string(offered)};
  }
  const auto architecture = field("Architecture");
  // "all" marks a package that does not depend on the architecture. A missing field is refused,
  // and shows as an empty name in the message.
  if (!architecture || (*architecture != machine_architecture && *architecture != "all")) {
    return Failure{"it is built for the architecture \"" + architecture.value_or("") +
                   "\", not for this machine's \"" + std::string(machine_architecture) + "\""};
  }
  // vorpane's own package declares none of these relations: a package that does could remove
  // or stand in for other packages of the system.
  std::string relations;
  // Goes through the whole list before refusing, so the message names every relation found, as in
  // "Conflicts: a; Provides: b".
  for (const char* name : kRelationFields) {
    const auto value = field(name);
    if (!value || value->empty()) continue;
    relations += (relations.empty() ? "" : "; ") + std::string(name) + ": " + *value;
  }
  if (!relations.empty()) {
    return Failure{
        "it declares relations to other packages that vorpane's package never declares (" +
        relations + ")"};
  }
  return Done{};
}

// dpkg-query prints for example "installed 1.3.0", of which "1.3.0" is returned. A removed package
// whose configuration files remain prints "config-files 1.3.0" and counts as not installed. The
// format has no newline at its end, so nothing needs trimming. A query that fails gives no value
// either, so callers cannot tell the two apart.
std::optional<std::string> installed_package_version() {
  const FinishedCommand query = run_and_wait(
      InstallerCommand{kDpkgQuery,
                       {"--show", "--showformat=${db:Status-Status} ${Version}", kPackageName}},
      kDpkgTool);
  if (query.failure || query.exit_code != 0) return std::nullopt;
  const std::string_view answer = query.output;
  constexpr std::string_view kInstalled = "installed ";
  if (!answer.starts_with(kInstalled) || answer.size() == kInstalled.size()) return std::nullopt;
  return std::string(answer.substr(kInstalled.size()));
}

namespace {

// The controlling terminal's settings, kept to be put back after a prompt that was ended while it
// had echo off.
class SavedTerminal {
 public:
  SavedTerminal() = default;
  ~SavedTerminal() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The object owns its descriptor; a copy would close it a second time.
  SavedTerminal(const SavedTerminal&) = delete;
  SavedTerminal& operator=(const SavedTerminal&) = delete;

  // To be called at most once, before the program that may change the terminal starts: a second
  // call would replace fd_ without closing it. When the settings cannot be read, the descriptor is
  // given up, and restore then does nothing.
  void save() {
    fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ >= 0 && ::tcgetattr(fd_, &saved_) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  // Puts the settings back (echo on again) and writes the line on a line of its own.
  void restore(const std::string& line) {
    if (fd_ < 0) return;
    // Outside the foreground a change of the terminal stops the process unless SIGTTOU is
    // blocked.
    sigset_t ttou;
    // Keeps the mask found here, so a SIGTTOU that the caller had already blocked stays blocked
    // afterwards.
    sigset_t before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::pthread_sigmask(SIG_BLOCK, &ttou, &before);
    ::tcsetattr(fd_, TCSANOW, &saved_);
    const std::string text = "\n" + line + "\n";
    size_t done = 0;
    while (done < text.size()) {
      // A write may take just part of the text, so the loop goes on from `done`. An interrupted
      // write is tried again; another error ends the loop, as the line is merely information.
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }

 private:
  // Not negative exactly while saved_ holds settings that were read, which is what restore tests.
  int fd_ = -1;
  termios saved_{};
};

// The machine's architecture as the package manager names it ("amd64"), or why it is unknown.
Result<std::string, Failure> package_architecture() {
  const FinishedCommand asked =
      run_and_wait(InstallerCommand{kDpkg, {"--print-architecture"}}, kDpkgTool);
  if (asked.failure) return Failure{"dpkg could not be started: " + *asked.failure};
  std::string_view answer = asked.output;
  while (!answer.empty() && is_blank(answer.back())) answer.remove_suffix(1);
  // dpkg ends its answer with a newline, which has to be trimmed before the name can equal the
  // package's Architecture field.
  if (asked.exit_code != 0 || answer.empty()) {
    return Failure{"dpkg did not name the machine's architecture: " + asked.last_lines};
  }
  return std::string(answer);
}

// Whether version a is older than version b in the package manager's order (both as written).
bool package_version_older(const std::string& a, const std::string& b) {
  // dpkg answers through its exit code, 0 when the relation holds. A dpkg that cannot be run
  // counts as "not older", so this comparison then does not lead to "--allow-downgrades".
  const FinishedCommand compared =
      run_and_wait(InstallerCommand{kDpkg, {"--compare-versions", a, "lt", b}}, kDpkgTool);
  return !compared.failure && compared.exit_code == 0;
}

// What the package carries and how apt is to take it.
struct CheckedPackage {
  std::string version;     // its Version field
  bool downgrade = false;  // apt is to be allowed to put it in place of a later version
};

// The checks made before the permission is asked: why the package is refused, or none. The
// versions are compared as dpkg orders them, a version installed by a package written before
// pre-releases took their Debian form ("1.3.0-rc.1", which dpkg reads as a revision of 1.3.0)
// read as that form ("1.3.0~rc.1"); apt is told to allow the change when it orders the two
// versions as written otherwise (so 1.3.0 may follow an installed "1.3.0-rc.1").
Result<Done, Failure> refuse_package(const Update& update, const InstallerFile& file,
                                     CheckedPackage& checked) {
  // The checks on the file itself come first, and dpkg is started just for a package whose control
  // fields could be read.
  if (file.size() == 0) return Failure{"it is empty"};
  const auto control = read_deb_control(file.bytes());
  if (!control)
    return Failure{"it cannot be read as a Debian package (" + error_message(control.error()) +
                   ")"};
  const auto fields = parse_control_fields(*control);
  if (!fields) return Failure{"its control fields cannot be read"};
  const auto architecture = package_architecture();
  if (!architecture) {
    return Failure{"the machine's architecture is unknown: " + error_message(architecture.error())};
  }
  if (auto refused = refuse_control_fields(*fields, update.version, *architecture); !refused.ok())
    return refused;
  for (const auto& [name, value] : *fields) {
    // Kept exactly as the package writes it, since install_deb later compares it character by
    // character with what dpkg reports as installed.
    if (ascii_iequals(name, "Version")) checked.version = value;
  }
  const auto installed = installed_package_version();
  // With nothing installed there is no version to fall behind, and `downgrade` stays false.
  if (!installed) return Done{};
  // With "1.4.0" installed, a package "1.3.0" is older and needs allow_downgrades. With
  // "1.3.0-rc.1" installed, "1.3.0" is not older than the form "1.3.0~rc.1", so it passes here;
  // the second comparison, as written, then finds it older and sets `downgrade` without asking the
  // configuration.
  if (package_version_older(checked.version, debian_version(*installed))) {
    if (!update.config.allow_downgrades) {
      return Failure{"it holds version " + update.version + ", older than the installed " +
                     *installed};
    }
    checked.downgrade = true;
  } else if (package_version_older(checked.version, *installed)) {
    checked.downgrade = true;
  }
  return Done{};
}

// What pkexec's 127 means: the permission refused (none), or what could not be reached.
Result<Done, UpdaterError> pkexec_failure(const FinishedCommand& finished,
                                          const InstallEnvironment& env, const PromptPlace& place) {
  const auto log = updater_logger();
  const std::string said =
      finished.last_lines.empty() ? std::string() : " (pkexec: " + finished.last_lines + ")";
  // The exit code is 127 in each of these cases, so pkexec's words are what tells them apart. This
  // one is an InstallFailed, as the missing piece is apt-get and not the permission; the others
  // are PermissionUnavailable.
  if (finished.last_lines.find("Cannot run program") != std::string::npos) {
    if (log) log->error("pkexec could not run apt-get: {}", finished.last_lines);
    return UpdaterError::InstallFailed{"apt-get could not be run (pkexec: " + finished.last_lines +
                                       ")"};
  }
  if (finished.last_lines.find("No authentication agent found") != std::string::npos) {
    if (log) log->error("pkexec found no authentication agent: {}", finished.last_lines);
    // install_unavailable_reason compares this with the place it finds and offers no install while
    // they are equal. The mutex is needed because copies of the environment share the record.
    if (env.no_agent) {
      const std::lock_guard<std::mutex> lock(env.no_agent->mutex);
      env.no_agent->place = place;
    }
    return UpdaterError::PermissionUnavailable{std::string(kNoAgentText) +
                                               "; nothing was installed" + said};
  }
  if (finished.last_lines.find("Error checking for authorization") != std::string::npos) {
    if (log) log->error("pkexec could not reach polkit: {}", finished.last_lines);
    return UpdaterError::PermissionUnavailable{
        "the system's permission service (polkit) could not be reached, so the permission to "
        "install could not be asked for; nothing was installed" +
        said};
  }
  if (log) log->error("pkexec could not ask for the permission: {}", finished.last_lines);
  return UpdaterError::PermissionUnavailable{
      "pkexec could not ask for the permission to install; nothing was installed" + said};
}

}  // namespace

// Checks the package, asks for the permission, lets apt-get install it, confirms the result with
// dpkg, then starts the new version and ends this process. An InstallFailed without a reason means
// that the user closed or refused the prompt. Done is answered just when the environment's exit
// returns.
Result<Done, UpdaterError> install_deb(const Update& update, InstallerFile& file,
                                       const InstallEnvironment& env) {
  const auto log = updater_logger();
  const auto pkexec = find_pkexec(env);
  if (!pkexec) {
    if (log) log->error("cannot install the update: pkexec is not on PATH nor at {}", kPkexec);
    return UpdaterError::PermissionUnavailable{kNoPkexecText};
  }
  CheckedPackage checked;
  if (auto refused = refuse_package(update, file, checked); !refused.ok()) {
    const std::string& why = error_message(refused.error());
    if (log) log->error("refused the downloaded package {}: {}", file.path(), why);
    return UpdaterError::PackageRefused{why};
  }
  // Read before apt-get can change it; a prompt that times out reports it as the version still in
  // place.
  const auto before = installed_package_version();
  const InstallerCommand command = deb_install_command(*pkexec, file.path(), checked.downgrade);
  PromptPlace place = env.prompt_place ? env.prompt_place() : permission_prompt_place();
  if (env.prompt_asks) place.asks = *env.prompt_asks;
  // The terminal as it is before pkexec may ask in it: a prompt ended by its bound leaves it as
  // it found it.
  SavedTerminal terminal;
  if (place.terminal) terminal.save();
  const std::string prompt = prompt_place_text(place, env.prompt_wait);
  // Has to come before run_and_wait, which does not return until the prompt is over.
  if (env.on_prompt && !prompt.empty()) env.on_prompt(prompt);
  if (log) log->debug("executing {} {}", command.program, command.parameters());
  // The prompt is open until pkexec runs apt-get, whose first words end the wait; pkexec itself
  // writes to its streams only when it fails, which ends it.
  const auto deadline = std::chrono::steady_clock::now() + env.prompt_wait;
  // Set by keep_going, to tell a prompt that ran out of time from other ways the run can end.
  bool expired = false;
  RunOptions options;
  options.own_group = true;
  // Without the terminal's foreground, pkexec never reaches the terminal: a background job's
  // prompt would be stopped, and what the user types would go to the shell.
  options.no_terminal = !place.terminal;
  options.keep_going = [&](uint64_t written) {
    // The limit applies just while nothing was written. Once apt-get has said something the run is
    // no longer bounded, so a slow installation is not stopped halfway after the default five
    // minutes.
    if (written > 0 || std::chrono::steady_clock::now() < deadline) return true;
    expired = true;
    return false;
  };
  const FinishedCommand finished = run_and_wait(command, options);
  if (!finished.started) {
    if (log) log->error("could not start {}: {}", command.program, *finished.failure);
    return UpdaterError::PermissionUnavailable{
        "pkexec, which asks for the permission to install, could not be started (" +
        finished.failure.value_or("") + "); nothing was installed"};
  }
  // Tested before `failure`, because a stopped run also carries the failure "it was stopped" and
  // would otherwise be reported as a failed install.
  if (expired) {
    if (log)
      log->error("the permission prompt stayed open for {}; pkexec was ended",
                 duration_text(env.prompt_wait));
    terminal.restore("vorpane: the permission prompt was closed after " +
                     duration_text(env.prompt_wait) + " without an answer; nothing was installed.");
    return UpdaterError::PermissionTimedOut{duration_text(env.prompt_wait), before.value_or("")};
  }
  if (finished.failure) {
    if (log) log->error("could not run {}: {}", command.program, *finished.failure);
    return UpdaterError::InstallFailed{finished.last_lines.empty()
                                           ? *finished.failure
                                           : *finished.failure + ": " + finished.last_lines};
  }
  const bool not_authorized = finished.last_lines.find("Not authorized") != std::string::npos;
  // pkexec exits with 126 when the user dismisses the dialog and with 127 both when authorization
  // is refused and when an error occurred, so 127 needs its text as well. The remaining 127s go to
  // pkexec_failure.
  if (finished.exit_code == 126 || (finished.exit_code == 127 && not_authorized)) {
    if (log) log->info("the permission prompt was closed or refused ({})", finished.exit_code);
    return UpdaterError::InstallFailed{};
  }
  if (finished.exit_code == 127) return pkexec_failure(finished, env, place);
  if (finished.exit_code != 0) {
    if (log) log->error("apt-get failed ({}): {}", finished.exit_code, finished.last_lines);
    if (finished.last_lines.find("remove is disabled") != std::string::npos) {
      // Searches `written` rather than last_lines, as apt prints the list further up than its
      // closing error. For {"foo", "bar"} the message says "the packages foo, bar".
      const auto names = packages_apt_would_remove(finished.written);
      std::string which = "other packages";
      if (!names.empty()) {
        which = names.size() == 1 ? "the package " : "the packages ";
        for (size_t i = 0; i < names.size(); ++i) which += (i == 0 ? "" : ", ") + names[i];
      }
      return UpdaterError::InstallFailed{"apt-get refused it, as installing it would remove " +
                                         which +
                                         ", and an update of vorpane never removes any; nothing "
                                         "was changed (apt-get: " +
                                         finished.last_lines + ")"};
    }
    return UpdaterError::InstallFailed{
        "apt-get ended with exit code " + std::to_string(finished.exit_code) +
        (finished.last_lines.empty() ? std::string() : ": " + finished.last_lines)};
  }
  const auto installed = installed_package_version();
  // An exit code of 0 is not taken as proof: dpkg must report the very version the package
  // declared. An absent version is unequal to it and ends here too.
  if (installed != checked.version) {
    if (log) {
      log->error("apt-get answered 0, but vorpane {} is installed, not {}",
                 installed.value_or("(none)"), checked.version);
    }
    return UpdaterError::InstallNotConfirmed{update.version, installed.value_or("")};
  }
  // Removed once the installation is confirmed, and before end_for_update, which may end the
  // process at once without running destructors.
  file.remove_now();
  if (update.before_exit && *update.before_exit) (*update.before_exit)();
  if (update.relaunch) {
    InstallerCommand again{env.relaunch_program.empty() ? kPackagedProgram : env.relaunch_program,
                           {}};
    // The first of current_args is the program path and is skipped, since the installed program
    // takes its place; an empty list gives no arguments.
    for (size_t i = 1; i < update.current_args.size(); ++i) {
      again.args.push_back(update.current_args[i]);
    }
    // The environment's relaunch goes first, then its launch, and start_again when neither is set.
    const auto started = env.relaunch ? env.relaunch(again)
                         : env.launch ? env.launch(again)
                                      : start_again(again);
    if (!started.ok()) {
      // This process goes on serving (or its window stays), and says so.
      const std::string& why = error_message(started.error());
      if (log)
        log->warn("the update is installed, but vorpane could not be started again: {}", why);
      return UpdaterError::NotRestarted{update.version, why};
    }
  }
  end_for_update(env);
  return Done{};
}

const char* installer_extension(InstallerKind kind) {
  switch (kind) {
    case InstallerKind::kDeb:
      return ".deb";
    case InstallerKind::kMsi:
      return ".msi";
    case InstallerKind::kNsis:
      return ".exe";
    default:
      break;
  }
  // Reached for kinds without an installer format of their own here, so a file name still gets an
  // extension.
  return ".bin";
}

Result<Done, UpdaterError> install_update(const Update& update, InstallerFile& file,
                                          const InstallEnvironment& env) {
  if (env.kind == InstallerKind::kDeb) {
    // A Debian package is an ar archive, so bytes that begin like a zip cannot be one; they are
    // refused before pkexec is looked for or a prompt can open.
    if (looks_like_zip(file.bytes())) return UpdaterError::InvalidInstallerFormat{};
    return install_deb(update, file, env);
  }
  return install_windows(update, file, env);
}

}  // namespace vorpane::updater
