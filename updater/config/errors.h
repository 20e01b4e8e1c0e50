// The update plugin's failures. Every operation of the plugin that can fail reports one
// UpdaterError; judging the signed release statement reports a SidecarError, which reaches
// callers only inside UpdaterError::SidecarRefused. An error is a value; its text, which is all
// a user ever sees of it, is made by the error_message functions below.
#ifndef VORPANE_UPDATER_CONFIG_ERRORS_H_
#define VORPANE_UPDATER_CONFIG_ERRORS_H_

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "util/json.h"

namespace vorpane::updater {

// Whether T is one of the alternatives of the variant V. An error converts implicitly from each of
// its kinds, and only from those: built in place, so that no file that makes an error instantiates
// the variant's overload resolution over every kind.
template <typename T, typename V>
struct is_alternative : std::false_type {};
template <typename T, typename... Kinds>
struct is_alternative<T, std::variant<Kinds...>>
    : std::bool_constant<(std::is_same_v<T, Kinds> || ...)> {};
template <typename T, typename V>
inline constexpr bool is_alternative_v = is_alternative<T, V>::value;

// A failure of the minisign verifier, by kind.
struct MinisignError {
  enum class Kind {
    kMalformedData,
    kVerificationFailed,
    kIo,
    kUnexpectedAlgorithm,
    kUnexpectedKey,
    kUnsupportedAlgorithm,
    kUnsupportedLegacyMode,
  };
  Kind kind;
  std::string io_text;  // kIo only: the I/O error's own text
};

// A failure of writing a value in canonical JSON form.
struct CanonicalJsonError {
  enum class Kind { kNonIntegerNumber, kInvalidObjectKey, kIo };
  Kind kind;
  std::string detail;  // the number in its shortest decimal form, or the I/O error's text
};

struct SidecarError {
  struct CanonicalFormNotJson {
    std::string reason;
  };
  struct Canonicalization {
    CanonicalJsonError error;
  };
  struct KeyNotTrusted {
    std::string key_id;
  };
  struct RevokedKey {
    std::string key_id;
  };
  struct KeyValidityEnded {
    std::string key_id;
    std::string not_after;
  };
  struct UnusablePublicKey {
    std::string key_id;
    std::string reason;
  };
  struct MalformedSignature {
    std::string reason;
  };
  struct SignatureMismatch {};
  struct InvalidTimestamp {
    std::string member;  // "notAfter" or "expires"
    std::string value;   // as written
  };
  struct ReleaseExpired {
    std::string expires;
    std::string now;
  };
  using Variant = std::variant<CanonicalFormNotJson, Canonicalization, KeyNotTrusted, RevokedKey,
                               KeyValidityEnded, UnusablePublicKey, MalformedSignature,
                               SignatureMismatch, InvalidTimestamp, ReleaseExpired>;

  template <typename T, typename = std::enable_if_t<is_alternative_v<T, Variant>>>
  SidecarError(T v) : value(std::in_place_type<T>, std::move(v)) {}  // NOLINT: converts implicitly
  SidecarError(const SidecarError&);
  SidecarError(SidecarError&&) noexcept;
  SidecarError& operator=(const SidecarError&);
  SidecarError& operator=(SidecarError&&) noexcept;
  ~SidecarError();
  Variant value;
};

struct UpdaterError {
  struct EmptyEndpoints {};
  // The wrapped errors of the platform facilities keep their own text whole.
  struct Io {
    std::string text;
  };
  struct Json {
    std::string text;
  };
  struct ReleaseNotFound {};
  struct NoExtractPath {};
  struct UrlParse {
    std::string text;
  };
  struct HttpClient {
    std::string text;
  };
  struct PlatformNotFound {
    std::string platform;
  };
  struct FallbackPlatformsNotFound {
    std::vector<std::string> platforms;
  };
  struct Network {
    std::string reason;
  };
  struct SignatureCheck {
    MinisignError error;
  };
  struct SignatureBase64 {
    std::string text;
  };
  struct SignatureNotUtf8 {
    std::string signature;
  };
  struct TempDirNotCreated {};
  struct InstallFailed {
    std::string detail;  // what the system's installer said, when it ran and failed
  };
  struct InvalidInstallerFormat {};
  struct HttpRequest {
    std::string text;
  };
  struct InvalidHeaderValue {};
  struct InvalidHeaderName {};
  struct DateFormat {};
  struct InsecureEndpoint {};
  struct SignedVersionMismatch {
    std::string signed_for;
    std::string announced;
  };
  struct UnsignedVersion {};
  struct Framework {
    std::string text;
  };
  struct Downgrade {
    std::string announced;
    std::string running;
  };
  struct LegacySignature {};
  struct ArtifactTooLarge {
    uint64_t size;
    uint64_t limit;
  };
  struct SidecarRefused {
    SidecarError error;
  };
  struct SidecarRequired {};
  struct ReplayedSequence {
    uint64_t sequence;
    std::string channel;
    uint64_t accepted;
  };
  // The download went on past the time it may take, and was stopped.
  struct DownloadTookTooLong {
    std::string limit;  // the bound as written for people ("90 seconds")
  };
  // The downloaded package is not the offered update of this application, or cannot be read: it
  // was refused before anything asked for a permission.
  struct PackageRefused {
    std::string reason;
  };
  // The permission to install could not be asked for: pkexec is missing or did not start, or the
  // system's permission service could not be reached.
  struct PermissionUnavailable {
    std::string reason;
  };
  // The package manager answered success, but the offered version is not the one installed.
  struct InstallNotConfirmed {
    std::string offered;
    std::string installed;  // empty: the package is not installed at all
  };
  // The permission prompt stayed open past the time it may, and was closed: nothing was
  // installed.
  struct PermissionTimedOut {
    std::string limit;      // the bound as written for people ("5 minutes")
    std::string installed;  // the version that stays installed; empty when unknown
  };
  // The package is installed, but the new program could not be started: this one goes on.
  struct NotRestarted {
    std::string installed;
    std::string reason;
  };
  using Variant =
      std::variant<EmptyEndpoints, Io, Json, ReleaseNotFound, NoExtractPath, UrlParse, HttpClient,
                   PlatformNotFound, FallbackPlatformsNotFound, Network, SignatureCheck,
                   SignatureBase64, SignatureNotUtf8, TempDirNotCreated, InstallFailed,
                   InvalidInstallerFormat, HttpRequest, InvalidHeaderValue, InvalidHeaderName,
                   DateFormat, InsecureEndpoint, SignedVersionMismatch, UnsignedVersion, Framework,
                   Downgrade, LegacySignature, ArtifactTooLarge, SidecarRefused, SidecarRequired,
                   ReplayedSequence, DownloadTookTooLong, PackageRefused, PermissionUnavailable,
                   InstallNotConfirmed, PermissionTimedOut, NotRestarted>;

  template <typename T, typename = std::enable_if_t<is_alternative_v<T, Variant>>>
  UpdaterError(T v) : value(std::in_place_type<T>, std::move(v)) {}  // NOLINT: converts implicitly
  UpdaterError(const UpdaterError&);
  UpdaterError(UpdaterError&&) noexcept;
  UpdaterError& operator=(const UpdaterError&);
  UpdaterError& operator=(UpdaterError&&) noexcept;
  ~UpdaterError();
  Variant value;
};

// The text the user sees for each failure (the application's one error_message, beside a Failure's
// and an engine code's).
std::string error_message(const MinisignError& e);
std::string error_message(const CanonicalJsonError& e);
std::string error_message(const SidecarError& e);
std::string error_message(const UpdaterError& e);

// What a plugin command answers for a failure: a JSON string holding the error's text.
shell::Json updater_error_to_json(const UpdaterError& e);

// The text of InsecureEndpoint, which the configuration reader also reports as its own failure.
inline constexpr const char* kInsecureEndpointText =
    "The configured updater endpoint must use a secure protocol like `https`.";

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_CONFIG_ERRORS_H_
