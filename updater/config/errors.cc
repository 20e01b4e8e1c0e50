// The texts of the updater's errors.
#include "updater/config/errors.h"

#include <cstdio>

namespace vorpane::updater {

namespace {

// Turns the updater's error values into the text shown to users. The two errors that carry a kind
// are worded by a switch, the two that hold a variant by std::visit with one lambda for each
// alternative, which Overloaded merges into a single callable. Wrapped errors are worded by
// calling error_message again, so a canonical JSON failure can pass through the sidecar text into
// the updater text, and updater_error_to_json hands the finished string on as JSON.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Deduces the base classes from the lambdas passed in, whose closure types cannot be written out
// by name.
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

// A text in double quotes with backslash escapes, as a list of platform keys shows it.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for control
    // characters below. The unsigned copy keeps them out of it, so UTF-8 text is copied unchanged.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (u < 0x20 || u == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// An empty list gives [], and the items a and b give ["a", "b"].
std::string bracketed_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(items[i]);
  }
  return out + "]";
}

}  // namespace

// The copies, moves and ends of the errors are made here once: the variants of every kind are
// costly to instantiate in each file that passes an error on.
SidecarError::SidecarError(const SidecarError&) = default;
// The moves have to be spelled out because a declared destructor suppresses the implicit ones, and
// moving an error would then copy its strings. Being noexcept, they also let a growing std::vector
// move its elements instead of copying them.
SidecarError::SidecarError(SidecarError&&) noexcept = default;
SidecarError& SidecarError::operator=(const SidecarError&) = default;
SidecarError& SidecarError::operator=(SidecarError&&) noexcept = default;
SidecarError::~SidecarError() = default;
// An UpdaterError can hold a SidecarError by value inside SidecarRefused, so these members rely on
// the ones defined above.
UpdaterError::UpdaterError(const UpdaterError&) = default;
UpdaterError::UpdaterError(UpdaterError&&) noexcept = default;
UpdaterError& UpdaterError::operator=(const UpdaterError&) = default;
UpdaterError& UpdaterError::operator=(UpdaterError&&) noexcept = default;
UpdaterError::~UpdaterError() = default;

// io_text is read for kIo alone; the other kinds have fixed texts. The switch has no default, so
// compilers that warn about unhandled enumerators can point out a new kind. The empty string at
// the end is reached only by a value outside the enumeration.
std::string error_message(const MinisignError& e) {
  switch (e.kind) {
    case MinisignError::Kind::kMalformedData:
      return "Invalid encoding in minisign data";
    case MinisignError::Kind::kVerificationFailed:
      return "The signature verification failed";
    case MinisignError::Kind::kIo:
      return "I/O error: " + e.io_text;
    case MinisignError::Kind::kUnexpectedAlgorithm:
      return "Unexpected signature algorithm";
    case MinisignError::Kind::kUnexpectedKey:
      return "The signature was created with a different key than the one provided";
    case MinisignError::Kind::kUnsupportedAlgorithm:
      return "This signature algorithm is not supported by this implementation";
    case MinisignError::Kind::kUnsupportedLegacyMode:
      return "streaming verification only supports prehashed signatures";
  }
  return {};
}

std::string error_message(const CanonicalJsonError& e) {
  switch (e.kind) {
    case CanonicalJsonError::Kind::kNonIntegerNumber:
      return "JCS: non-integer number " + e.detail +
             " cannot be canonicalized by this implementation";
    case CanonicalJsonError::Kind::kInvalidObjectKey:
      return "JCS: invalid object key";
    // The text stands alone here, without the "JCS:" prefix of the other two kinds.
    case CanonicalJsonError::Kind::kIo:
      return e.detail;
  }
  return {};
}

// There is no catch-all lambda, so adding an alternative to SidecarError::Variant stops this from
// compiling until it has a text. The lambdas are chosen by parameter type, so their order need not
// match the variant's.
std::string error_message(const SidecarError& error) {
  using E = SidecarError;
  return std::visit(
      Overloaded{
          [](const E::CanonicalFormNotJson& e) {
            return "canonical form could not be represented as JSON: " + e.reason;
          },
          [](const E::Canonicalization& e) { return error_message(e.error); },
          [](const E::KeyNotTrusted& e) {
            return "sidecar signed by unknown key `" + e.key_id + "`";
          },
          [](const E::RevokedKey& e) { return "sidecar signed by revoked key `" + e.key_id + "`"; },
          [](const E::KeyValidityEnded& e) {
            return "sidecar signed by key `" + e.key_id + "` whose validity ended " + e.not_after;
          },
          [](const E::UnusablePublicKey& e) {
            return "trust list key `" + e.key_id + "` has an unusable publicKey: " + e.reason;
          },
          [](const E::MalformedSignature& e) {
            return "sidecar signature is not a base64 64-byte Ed25519 signature: " + e.reason;
          },
          [](const E::SignatureMismatch&) {
            // std::visit needs the same return type from every lambda. A bare literal would return
            // const char* and break the build, hence the explicit std::string.
            return std::string("sidecar signature does not verify");
          },
          [](const E::InvalidTimestamp& e) {
            return "`" + e.member + "` is not a valid RFC 3339 timestamp: " + e.value;
          },
          [](const E::ReleaseExpired& e) {
            // The current time comes from the error and not from the clock, so the message stays
            // the same whenever it is made.
            return "the release expired at " + e.expires + " (now " + e.now + ")";
          },
      },
      error.value);
}

// Alternatives with a text member return it untouched, those without data return a fixed sentence,
// and the rest build a sentence from their members. As with SidecarError, each alternative needs
// its own lambda and each lambda must return a std::string.
std::string error_message(const UpdaterError& error) {
  using E = UpdaterError;
  using std::string;
  return std::visit(
      Overloaded{
          [](const E::EmptyEndpoints&) {
            return string("Updater does not have any endpoints set.");
          },
          [](const E::Io& e) { return e.text; },
          [](const E::Json& e) { return e.text; },
          [](const E::ReleaseNotFound&) {
            return string("Could not fetch a valid release JSON from the remote");
          },
          [](const E::NoExtractPath&) {
            return string("Failed to determine updater package extract path.");
          },
          [](const E::UrlParse& e) { return e.text; },
          [](const E::HttpClient& e) { return e.text; },
          [](const E::PlatformNotFound& e) {
            return "the platform `" + e.platform +
                   "` was not found in the response `platforms` object";
          },
          [](const E::FallbackPlatformsNotFound& e) {
            // The backquotes enclose the whole list, so the platforms a and b appear as `["a",
            // "b"]`.
            return "None of the fallback platforms `" + bracketed_list(e.platforms) +
                   "` were found in the response `platforms` object";
          },
          [](const E::Network& e) { return "`" + e.reason + "`"; },
          [](const E::SignatureCheck& e) { return error_message(e.error); },
          [](const E::SignatureBase64& e) { return e.text; },
          [](const E::SignatureNotUtf8& e) {
            return "The signature " + e.signature +
                   " could not be decoded, please check if it is a valid base64 string. The "
                   "signature must be the contents of the installer's `.sig` signature file, "
                   "given as a string.";
          },
          [](const E::TempDirNotCreated&) {
            return string("failed to create temporary directory");
          },
          [](const E::InstallFailed& e) {
            // Without a detail the colon is dropped too, so the sentence does not end in a
            // dangling ": ".
            return e.detail.empty() ? string("Failed to install package")
                                    : "Failed to install package: " + e.detail;
          },
          [](const E::InvalidInstallerFormat&) { return string("invalid updater binary format"); },
          [](const E::HttpRequest& e) { return e.text; },
          [](const E::InvalidHeaderValue&) { return string("failed to parse header value"); },
          [](const E::InvalidHeaderName&) { return string("invalid HTTP header name"); },
          [](const E::DateFormat&) { return string("Failed to format date"); },
          [](const E::InsecureEndpoint&) { return string(kInsecureEndpointText); },
          [](const E::SignedVersionMismatch& e) {
            // Both members are plain strings, so swapping them would still compile and would
            // reverse the statement.
            return "The update was signed for version " + e.signed_for +
                   " but the update endpoint announced version " + e.announced +
                   ". The endpoint response may have been tampered with to force installing a "
                   "different release.";
          },
          [](const E::UnsignedVersion&) {
            return string(
                "The update signature does not specify the version it was signed for, which "
                "`requireSignedVersion` requires. Re-sign and re-publish this release.");
          },
          [](const E::Framework& e) { return e.text; },
          [](const E::Downgrade& e) {
            return "The endpoint announced version " + e.announced + ", older than the running " +
                   e.running + ". An update never installs an older version.";
          },
          [](const E::LegacySignature&) {
            return string(
                "The artifact carries a legacy raw (`Ed`, non-prehashed) minisign signature. "
                "Re-sign the release with a prehashed (`ED`) signature.");
          },
          [](const E::ArtifactTooLarge& e) {
            // Both figures are printed as exact byte counts, so a slight excess stays visible:
            // 1073741825 against the default limit of 1073741824 would look equal if rounded.
            return "the update is " + std::to_string(e.size) +
                   " bytes, over the configured limit of " + std::to_string(e.limit) +
                   " bytes; refusing to buffer it";
          },
          [](const E::SidecarRefused& e) {
            // The inner text follows the colon. For a revoked key k1 the user reads "the update's
            // `mw` sidecar was refused: sidecar signed by revoked key `k1`".
            return "the update's `mw` sidecar was refused: " + error_message(e.error);
          },
          [](const E::SidecarRequired&) {
            return string(
                "the manifest carries no `mw` sidecar but `requireSidecar` is set; refusing an "
                "unsigned release");
          },
          [](const E::ReplayedSequence& e) {
            // The release's own number comes first and the higher, accepted one second: sequence 4
            // after an accepted 7 reads "carries sequence 4 ... older than the 7".
            return "the release carries sequence " + std::to_string(e.sequence) + " for channel `" +
                   e.channel + "`, older than the " + std::to_string(e.accepted) +
                   " this installation already accepted; refusing a replayed feed";
          },
          [](const E::DownloadTookTooLong& e) {
            // The limit brings its own unit, so none is added. The sentence reports the deletion
            // as done, so this error fits only once the partial file is gone.
            return "the download did not finish within " + e.limit +
                   " and was stopped; the part already downloaded was deleted";
          },
          [](const E::PackageRefused& e) {
            // This too reports a finished deletion, so the package has to be removed before the
            // error is shown.
            return "the downloaded package was refused and deleted before anything was "
                   "installed: " +
                   e.reason;
          },
          [](const E::PermissionUnavailable& e) { return e.reason; },
          [](const E::InstallNotConfirmed& e) {
            // An empty version means the package is absent, which needs its own sentence; the
            // general one would leave a gap where the version belongs.
            if (e.installed.empty()) {
              return "the package manager reported success, but vorpane is not installed now; "
                     "the offered " +
                     e.offered + " was not confirmed and vorpane was not restarted";
            }
            return "the package manager reported success, but the installed vorpane is version " +
                   e.installed + ", not the offered " + e.offered + "; vorpane was not restarted";
          },
          [](const E::PermissionTimedOut& e) {
            // Here an empty version means unknown, unlike in InstallNotConfirmed, so the closing
            // clause is left out instead of claiming that nothing is installed.
            return "the permission prompt was not answered within " + e.limit +
                   ", so it was closed; nothing was installed" +
                   (e.installed.empty() ? string()
                                        : ", and vorpane " + e.installed + " stays installed");
          },
          [](const E::NotRestarted& e) {
            // The version named is the one now on disk, while the process showing the message is
            // still the earlier program.
            return "vorpane " + e.installed +
                   " is installed, but vorpane could not start again: " + e.reason +
                   ". This vorpane goes on running; start vorpane again to use the new version.";
          },
      },
      error.value);
}

// Only the text survives this step: the receiver gets a plain string and can no longer tell the
// kind of error except by its wording.
shell::Json updater_error_to_json(const UpdaterError& e) { return error_message(e); }

}  // namespace vorpane::updater
