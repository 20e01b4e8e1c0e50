// The texts of the updater's errors, with their placeholders filled.
#include "updater/config/errors.h"

#include <gtest/gtest.h>

#include "engine/base/errors.h"
#include "updater/release/installer_file.h"

namespace vorpane::updater {
namespace {

using platform::Done;
using platform::Failure;
using platform::Result;
using E = UpdaterError;
using S = SidecarError;
using M = MinisignError::Kind;
using C = CanonicalJsonError::Kind;

TEST(UpdaterErrors, EveryVariantGivesItsText) {
  struct Case {
    UpdaterError error;
    std::string text;
  };
  const Case cases[] = {
      {E::EmptyEndpoints{}, "Updater does not have any endpoints set."},
      {E::Io{"No such file or directory (os error 2)"}, "No such file or directory (os error 2)"},
      {E::Json{"expected value at line 1 column 1"}, "expected value at line 1 column 1"},
      {E::ReleaseNotFound{}, "Could not fetch a valid release JSON from the remote"},
      {E::NoExtractPath{}, "Failed to determine updater package extract path."},
      {E::UrlParse{"relative URL without a base"}, "relative URL without a base"},
      {E::HttpClient{"connection refused"}, "connection refused"},
      {E::PlatformNotFound{"windows-x86_64"},
       "the platform `windows-x86_64` was not found in the response `platforms` object"},
      {E::FallbackPlatformsNotFound{{"windows-x86_64-nsis", "windows-x86_64"}},
       "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found "
       "in the response `platforms` object"},
      {E::FallbackPlatformsNotFound{{"a\"b\\c\nd"}},
       "None of the fallback platforms `[\"a\\\"b\\\\c\\nd\"]` were found in the response "
       "`platforms` object"},
      {E::Network{"Download request failed with status: 404 Not Found"},
       "`Download request failed with status: 404 Not Found`"},
      {E::SignatureCheck{{M::kMalformedData, ""}}, "Invalid encoding in minisign data"},
      {E::SignatureCheck{{M::kVerificationFailed, ""}}, "The signature verification failed"},
      {E::SignatureCheck{{M::kIo, "broken pipe"}}, "I/O error: broken pipe"},
      {E::SignatureCheck{{M::kUnexpectedAlgorithm, ""}}, "Unexpected signature algorithm"},
      {E::SignatureCheck{{M::kUnexpectedKey, ""}},
       "The signature was created with a different key than the one provided"},
      {E::SignatureCheck{{M::kUnsupportedAlgorithm, ""}},
       "This signature algorithm is not supported by this implementation"},
      {E::SignatureCheck{{M::kUnsupportedLegacyMode, ""}},
       "streaming verification only supports prehashed signatures"},
      {E::SignatureBase64{"invalid length 5"}, "invalid length 5"},
      {E::TempDirNotCreated{}, "failed to create temporary directory"},
      {E::InstallFailed{}, "Failed to install package"},
      {E::InvalidInstallerFormat{}, "invalid updater binary format"},
      {E::HttpRequest{"invalid HTTP header name"}, "invalid HTTP header name"},
      {E::InvalidHeaderValue{}, "failed to parse header value"},
      {E::InvalidHeaderName{}, "invalid HTTP header name"},
      {E::DateFormat{}, "Failed to format date"},
      {E::InsecureEndpoint{},
       "The configured updater endpoint must use a secure protocol like `https`."},
      {E::SignedVersionMismatch{"1.4.0", "1.5.0"},
       "The update was signed for version 1.4.0 but the update endpoint announced version 1.5.0. "
       "The endpoint response may have been tampered with to force installing a different "
       "release."},
      {E::UnsignedVersion{},
       "The update signature does not specify the version it was signed for, which "
       "`requireSignedVersion` requires. Re-sign and re-publish this release."},
      {E::Framework{"resource id 7 is invalid"}, "resource id 7 is invalid"},
      {E::Downgrade{"1.0.9", "1.0.10"},
       "The endpoint announced version 1.0.9, older than the running 1.0.10. An update never "
       "installs an older version."},
      {E::LegacySignature{},
       "The artifact carries a legacy raw (`Ed`, non-prehashed) minisign signature. Re-sign the "
       "release with a prehashed (`ED`) signature."},
      {E::ArtifactTooLarge{1073741825, 1073741824},
       "the update is 1073741825 bytes, over the configured limit of 1073741824 bytes; refusing "
       "to buffer it"},
      {E::SidecarRefused{S::SignatureMismatch{}},
       "the update's `mw` sidecar was refused: sidecar signature does not verify"},
      {E::SidecarRequired{},
       "the manifest carries no `mw` sidecar but `requireSidecar` is set; refusing an unsigned "
       "release"},
      {E::ReplayedSequence{7, "stable", 9},
       "the release carries sequence 7 for channel `stable`, older than the 9 this installation "
       "already accepted; refusing a replayed feed"},
      {E::DownloadTookTooLong{"90 seconds"},
       "the download did not finish within 90 seconds and was stopped; the part already "
       "downloaded was deleted"},
      {E::InstallNotConfirmed{"1.0.11", "1.0.10"},
       "the package manager reported success, but the installed vorpane is version 1.0.10, not "
       "the offered 1.0.11; vorpane was not restarted"},
      {E::InstallNotConfirmed{"1.0.11", ""},
       "the package manager reported success, but vorpane is not installed now; the offered "
       "1.0.11 was not confirmed and vorpane was not restarted"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_message(c.error), c.text) << "variant " << c.error.value.index();
  }
  // The one text whose second sentence is ours: it starts as fixed and quotes the signature.
  EXPECT_TRUE(error_message(E::SignatureNotUtf8{"3q2+7w=="})
                  .starts_with("The signature 3q2+7w== could not be decoded, please check if it "
                               "is a valid base64 string. "));
}

TEST(UpdaterErrors, SidecarVariantsGiveTheirTexts) {
  struct Case {
    SidecarError error;
    std::string text;
  };
  const Case cases[] = {
      {S::CanonicalFormNotJson{"invalid UTF-8"},
       "canonical form could not be represented as JSON: invalid UTF-8"},
      {S::Canonicalization{{C::kNonIntegerNumber, "1.5"}},
       "JCS: non-integer number 1.5 cannot be canonicalized by this implementation"},
      {S::Canonicalization{{C::kInvalidObjectKey, ""}}, "JCS: invalid object key"},
      {S::Canonicalization{{C::kIo, "disk full"}}, "disk full"},
      {S::KeyNotTrusted{"mw-2025x"}, "sidecar signed by unknown key `mw-2025x`"},
      {S::RevokedKey{"mw-2026a"}, "sidecar signed by revoked key `mw-2026a`"},
      {S::KeyValidityEnded{"mw-2026a", "2026-01-01T00:00:00Z"},
       "sidecar signed by key `mw-2026a` whose validity ended 2026-01-01T00:00:00Z"},
      {S::UnusablePublicKey{"k", "expected base64 of 32 bytes, got 48 characters"},
       "trust list key `k` has an unusable publicKey: expected base64 of 32 bytes, got 48 "
       "characters"},
      {S::MalformedSignature{"expected 64 bytes"},
       "sidecar signature is not a base64 64-byte Ed25519 signature: expected 64 bytes"},
      {S::InvalidTimestamp{"expires", "tomorrow"},
       "`expires` is not a valid RFC 3339 timestamp: tomorrow"},
      {S::ReleaseExpired{"2026-01-01T00:00:00+01:00", "2026-02-01T10:00:00.5Z"},
       "the release expired at 2026-01-01T00:00:00+01:00 (now 2026-02-01T10:00:00.5Z)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_message(c.error), c.text) << "variant " << c.error.value.index();
    EXPECT_EQ(error_message(E::SidecarRefused{c.error}),
              "the update's `mw` sidecar was refused: " + c.text);
  }
}

TEST(UpdaterErrors, ToJsonIsTheTextAsAJsonStringAlone) {
  EXPECT_EQ(updater_error_to_json(E::EmptyEndpoints{}).dump(),
            "\"Updater does not have any endpoints set.\"");
  EXPECT_EQ(updater_error_to_json(E::Network{"a \"quoted\" reason"}).dump(),
            "\"`a \\\"quoted\\\" reason`\"");
}

// Whatever its failure type, a step's failure reaches the user through its error_message: a
// Failure's text as it is, a typed failure's display text, an engine code's message.
TEST(UpdaterErrors, EveryFailureTypeGivesItsTextThroughErrorMessage) {
  const Result<std::string, Failure> text_is_a_value = "a value, not a failure";
  ASSERT_TRUE(text_is_a_value.ok());
  EXPECT_EQ(*text_is_a_value, "a value, not a failure");

  const Result<Done, Failure> failed = Failure{"Could not delete /tmp/x\xFF."};
  const Result<int, UpdaterError> refused = E::ReleaseNotFound{};  // an alternative converts
  const Result<int, FolderFailure> folder = FolderFailure{"/tmp/i is not a folder", false};
  const Result<std::string> code = Result<std::string>::failure(engine::err::kOutOfMemory);
  ASSERT_FALSE(failed.ok() || refused.ok() || folder.ok() || code.ok());
  EXPECT_EQ(error_message(failed.error()), "Could not delete /tmp/x\xFF.");
  EXPECT_EQ(error_message(refused.error()), "Could not fetch a valid release JSON from the remote");
  EXPECT_EQ(error_message(folder.error()), "/tmp/i is not a folder");
  EXPECT_EQ(code.code(), engine::err::kOutOfMemory);
  EXPECT_EQ(engine::error_message(code.error()), "out of memory");
}

}  // namespace
}  // namespace vorpane::updater
