// Judging a fetched release.
#include "updater/release/evaluate.h"

#include <openssl/evp.h>
#include <spdlog/spdlog.h>

#include <atomic>

#include "engine/platform/clock.h"
#include "updater/config/log.h"
#include "util/logging.h"

namespace vorpane::updater {

namespace {

// The platform key taken and its entry, or the error of a miss.
struct PlatformChoice {
  // Holds the key that matched, which may be the generic one; evaluate_release passes it to the
  // signature check.
  std::string key;
  // Points at the entry release_platform found, so the release must outlive the choice; it is
  // never null in a returned choice.
  const ReleaseManifestPlatform* entry;
};

// An explicit target is looked up alone, with no fallback. Otherwise the most specific key is
// tried first: a .deb build with arch "x86_64" asks for "linux-x86_64-deb", then "linux-x86_64".
// With an unknown kind only the second is tried.
Result<PlatformChoice, UpdaterError> choose_platform(const Updater& updater,
                                                     const RemoteRelease& release,
                                                     InstallerKind kind) {
  if (updater.target) {
    const auto* entry = release_platform(release, *updater.target);
    if (entry == nullptr) return UpdaterError(UpdaterError::PlatformNotFound{*updater.target});
    return PlatformChoice{*updater.target, entry};
  }
  std::vector<std::string> candidates;
  if (kind != InstallerKind::kUnknown) {
    candidates.push_back(std::string(kPlatformTarget) + "-" + updater.arch + "-" +
                         installer_kind_name(kind));
  }
  candidates.push_back(std::string(kPlatformTarget) + "-" + updater.arch);
  const auto log = updater_logger();
  for (const std::string& key : candidates) {
    if (log) log->debug("searching for updater target '{}' in release data", key);
    if (const auto* entry = release_platform(release, key)) return PlatformChoice{key, entry};
  }
  // The error carries every key tried, in lookup order.
  return UpdaterError(UpdaterError::FallbackPlatformsNotFound{std::move(candidates)});
}

// Copies the statement's claims before they have been checked. verified stays false and bucket
// stays empty here; evaluate_release fills them in once it has earned the right to.
SidecarSummary summarise(const Sidecar& s) {
  SidecarSummary summary;
  summary.channel = s.channel;
  summary.sequence = s.sequence;
  summary.critical = s.critical;
  if (s.rollout) summary.rollout_percent = s.rollout->percent;
  summary.key_id = s.sig.key_id;
  summary.expires = s.expires;
  summary.minimum_version = s.minimum_version;
  return summary;
}

// Shared by the three places where evaluate_release makes an offer. A null summary means the
// release had no statement; a summary with verified false means it had one that was not checked.
Update make_update(const Updater& updater, const RemoteRelease& release,
                   const ReleaseManifestPlatform& entry, std::optional<SidecarSummary> summary,
                   std::string version, const shell::Json& manifest, const std::string& target) {
  Update u;
  u.current_version = updater.current_version.to_string();
  u.version = std::move(version);
  u.date = release.pub_date;
  u.body = release.notes;
  u.raw_json = manifest;
  u.target = target;
  u.download_url = entry.url;
  u.signature = entry.signature;
  u.store_url = entry.store_url;
  u.sidecar = std::move(summary);
  u.headers = updater.headers;
  u.timeout = updater.timeout;
  u.limits = updater.limits;
  u.proxy = updater.proxy;
  u.config = updater.config;
  u.app_id = updater.app_id;
  u.installer_args = updater.installer_args;
  u.current_args = updater.current_args;
  u.relaunch = updater.relaunch;
  u.before_exit = updater.before_exit;
  u.executable_folder = updater.executable_folder;
  return u;
}

}  // namespace

// These names also end the platform keys choose_platform builds, so changing one changes which
// manifest entry is found. The switch has no default, which lets a compiler warn when a new kind
// is left out.
const char* installer_kind_name(InstallerKind kind) {
  switch (kind) {
    case InstallerKind::kDeb:
      return "deb";
    case InstallerKind::kRpm:
      return "rpm";
    case InstallerKind::kAppImage:
      return "appimage";
    case InstallerKind::kMsi:
      return "msi";
    case InstallerKind::kNsis:
      return "nsis";
    case InstallerKind::kUnknown:
      break;
  }
  return "unknown";
}

// Compares against installer_kind_name, so each spelling exists once, and the match is
// case-sensitive. A new kind must be added to this list too, or its name reads back as kUnknown.
InstallerKind installer_kind_from_name(std::string_view name) {
  for (const InstallerKind kind :
       {InstallerKind::kDeb, InstallerKind::kRpm, InstallerKind::kAppImage, InstallerKind::kMsi,
        InstallerKind::kNsis}) {
    if (name == installer_kind_name(kind)) return kind;
  }
  return InstallerKind::kUnknown;
}

namespace {
// Atomic, so one thread may set the kind while another reads it.
std::atomic<InstallerKind> g_running_kind{InstallerKind::kUnknown};
}  // namespace

InstallerKind running_installer_kind() { return g_running_kind.load(); }

void set_running_installer_kind(InstallerKind kind) { g_running_kind.store(kind); }

// An absent minimum forces nothing, and a running version equal to the minimum is not below it.
bool below_minimum_version(const std::optional<std::string>& minimum, const Semver& running) {
  if (!minimum) return false;
  // Skips all leading "v"s: "v1.2.0" gives 1. Text made only of "v"s, or empty text, finds
  // nothing, and the min turns npos into the length, since substr would throw on npos.
  const size_t skip = std::min(minimum->find_first_not_of('v'), minimum->size());
  const std::string stripped = minimum->substr(skip);
  if (auto parsed = semver_parse(stripped)) return semver_compare(running, *parsed) < 0;
  if (auto log = updater_logger())
    log->warn("sidecar `minimumVersion` {} is not valid semver", *minimum);
  // Byte order decides here: running "1.2.0" is below "1.x" because '2' sorts before 'x'.
  return running.to_string() < stripped;
}

// The version is part of the input, so each release draws a new bucket, while the same install id,
// application and version give the same one on every check. Changing the order of the parts would
// reshuffle installations in the middle of a rollout.
uint64_t rollout_bucket(const StateFolder& folder, const std::string& app_id,
                        const std::string& version) {
  const std::string input = load_install_id(folder) + app_id + version;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr);
  uint64_t head = 0;
  // The first byte ends up highest. If the eight bytes are six zeros, then 01 and 02, head is 258
  // and the bucket is 58.
  for (int i = 0; i < 8; ++i) head = head << 8 | digest[i];
  return head % 100;
}

// The order of the steps matters: the sidecar's policy fields are acted on only after
// verify_sidecar accepts them, and the sequence is recorded only after every check that could
// withhold the release. An early return therefore leaves the accepted sequence as it was.
Result<std::optional<Update>, UpdaterError> evaluate_release(const Updater& updater,
                                                             const RemoteRelease& release,
                                                             const shell::Json& manifest,
                                                             const std::string& target,
                                                             const EvaluationContext& context) {
  using Found = Result<std::optional<Update>, UpdaterError>;
  const Semver& running = updater.current_version;
  const std::string version = release.version.to_string();

  // The version rule.
  if (updater.version_comparator) {
    // A comparator replaces the whole default rule, so allow_downgrades is not consulted. It
    // receives the running version first, then the offered one.
    if (!(*updater.version_comparator)(running, release.version)) return Found(std::nullopt);
  } else if (!updater.config.allow_downgrades) {
    const int order = semver_compare(release.version, running);
    // An older release is an error, an equal one simply no update: with 2.0.0 running, 1.9.0 gives
    // Downgrade and 2.0.0 gives nothing.
    if (order < 0) return UpdaterError(UpdaterError::Downgrade{version, running.to_string()});
    if (order == 0) return Found(std::nullopt);
  } else if (release.version == running) {
    // With downgrades allowed, only the version already running is held back.
    return Found(std::nullopt);
  }

  // Runs after the version rule, so a release that is not offered anyway raises no error for
  // lacking this platform.
  auto choice = choose_platform(updater, release, context.kind);
  if (!choice) return std::move(choice).error();
  const ReleaseManifestPlatform& entry = *choice->entry;
  const DateTime now = utc_date_time(context.now);
  const auto log = updater_logger();

  // The statement policy.
  if (!release.mw) {
    if (updater.config.require_sidecar) return UpdaterError(UpdaterError::SidecarRequired{});
    if (log) log->debug("manifest carries no `mw` sidecar; nothing to verify");
    return Found(make_update(updater, release, entry, std::nullopt, version, manifest, target));
  }
  const Sidecar& sidecar = *release.mw;
  SidecarSummary summary = summarise(sidecar);
  const auto& trust = updater.config.trust_list;
  if (!trust || trust->keys.empty()) {
    if (log) {
      log->debug(
          "manifest carries a `mw` sidecar but no trust list is configured; treating it as "
          "advisory (channel/sequence/expiry/rollout not enforced)");
    }
    return Found(make_update(updater, release, entry, summary, version, manifest, target));
  }
  // Ties the statement to the application, version, matched key, URL and installer signature. The
  // URL goes in as raw_url, because the parsed form may be written out differently from the text
  // that was signed.
  const SignedRelease signed_release{updater.app_id, version, choice->key, entry.raw_url,
                                     entry.signature};
  if (auto refused = verify_sidecar(sidecar, signed_release, *trust, now); !refused.ok()) {
    return UpdaterError(UpdaterError::SidecarRefused{std::move(refused).error()});
  }

  // Replay.
  const StateFolder& folder = updater.state ? updater.state->folder : StateFolder();
  // Records are kept per application and channel. An equal sequence passes, so the same release
  // can be offered again on later checks: after 7, 7 is accepted and 6 refused. Without a record
  // any sequence passes.
  if (const auto accepted = accepted_sequence(folder, updater.app_id, sidecar.channel);
      accepted && sidecar.sequence < *accepted) {
    return UpdaterError(
        UpdaterError::ReplayedSequence{sidecar.sequence, sidecar.channel, *accepted});
  }

  // Forced releases skip a staged rollout; the bucket is reported all the same.
  const bool forced = sidecar.critical || below_minimum_version(sidecar.minimum_version, running);
  if (sidecar.rollout) {
    const uint64_t bucket = rollout_bucket(folder, updater.app_id, version);
    summary.bucket = bucket;
    // At 25 percent, buckets 0 to 24 get the release and 25 waits. At 100 every bucket passes, as
    // the highest is 99; at 0 only forced releases do.
    if (bucket >= sidecar.rollout->percent && !forced) {
      if (log) {
        log->info(
            "release {} is staged at {}% and this installation is in bucket {}; not "
            "offering it yet",
            version, sidecar.rollout->percent, bucket);
      }
      // Returns before record_sequence, so a release held back by its rollout does not raise the
      // sequence later ones are measured against.
      return Found(std::nullopt);
    }
  }

  // A channel mismatch only warns. The sequence below is recorded under the statement's channel,
  // not the configured one.
  if (sidecar.channel != updater.config.channel && log) {
    log->warn(
        "the release was published to channel `{}` but this installation follows `{}`; offering "
        "it anyway because its signature is valid",
        sidecar.channel, updater.config.channel);
  }

  // A statement that cannot be recorded is not accepted: replay protection would not hold.
  if (auto recorded = record_sequence(folder, updater.app_id, sidecar.channel, sidecar.sequence);
      !recorded.ok()) {
    return UpdaterError(UpdaterError::Io{
        "version " + version + " is not offered: its signed statement (sequence " +
        std::to_string(sidecar.sequence) + " on channel " + sidecar.channel +
        ") could not be recorded, and without that record an older release could be replayed "
        "later: " +
        error_message(recorded.error())});
  }
  // The one place that sets verified, reached only after the statement was both checked and
  // recorded.
  summary.verified = true;
  return Found(make_update(updater, release, entry, summary, version, manifest, target));
}

// The cast brings the nanosecond reading to system_clock's own resolution, which may be coarser
// and would then not convert implicitly.
Result<std::optional<Update>, UpdaterError> evaluate_release(const Updater& updater,
                                                             const RemoteRelease& release,
                                                             const shell::Json& manifest,
                                                             const std::string& target) {
  return evaluate_release(
      updater, release, manifest, target,
      EvaluationContext{std::chrono::system_clock::time_point(
                            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                std::chrono::nanoseconds(platform::wall_clock_ns()))),
                        running_installer_kind()});
}

}  // namespace vorpane::updater
