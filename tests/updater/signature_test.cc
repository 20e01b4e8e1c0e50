// The installer's minisign signature check, with keys and signatures made here with libsodium
// in both kinds (prehashed "ED" over BLAKE2b-512, legacy "Ed"), and against Debian's minisign.
#include "updater/release/signature.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/temp_tree.h"
#include "updater/config/base64.h"
#include "updater/minisign_key.h"

namespace vorpane::updater {
namespace {

using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

const std::string kInstaller = "MZ installer bytes";

// Key and signature are each the base64 text of a whole minisign file, not of the bare key or
// signature bytes. The defaults are the strict policy: a signed version is required and legacy
// signatures are refused.
std::string outcome(std::string_view bytes, const std::string& key, const std::string& signature,
                    const char* version = "1.4.0", bool require = true, bool legacy = false) {
  auto e = verify_minisign(bytes, SignaturePolicy{key, signature, version, require, legacy});
  return e.ok() ? "ok" : error_message(e.error());
}

// The middle of the mismatch message, fixed to the version that the table below announces in every
// case.
const std::string kMismatch140 = " but the update endpoint announced version 1.4.0.";

TEST(SignedVersion, ReadsTheFirstVersionField) {
  // The expected cell is `ok`, the signed version alone, or a full message. Fields are separated
  // by tabs and the first one starting with exactly `version:` decides, so `Version:` and
  // `file:version:` do not count. Leading `v` letters are dropped, but a space, a pre-release or
  // build metadata makes the version differ from 1.4.0.
  const struct {
    const char* comment;
    bool require;
    std::string expected;
  } cases[] = {
      {"timestamp:1700000000\tfile:setup.exe\tversion:1.4.0", true, "ok"},
      {"version:v1.4.0", true, "ok"},
      {"version:vv1.4.0", true, "ok"},
      {"version:1.4.0+build.7", true, "1.4.0+build.7"},
      {"version:1.4.0-beta.1", true, "1.4.0-beta.1"},
      {"version:1.4", true, "1.4"},
      {"version: 1.4.0", true, " 1.4.0"},
      {"version:1.4.0\tversion:2.0.0", true, "ok"},
      {"version:2.0.0\tversion:1.4.0", true, "2.0.0"},
      {"Version:1.4.0\tfile:version:1.4.0", false, "ok"},
      {"timestamp:1700000000", false, "ok"},
      {"timestamp:1700000000", true,
       "The update signature does not specify the version it was signed for, which "
       "`requireSignedVersion` requires. Re-sign and re-publish this release."},
  };
  for (const auto& c : cases) {
    auto e = check_signed_version(c.comment, "1.4.0", c.require);
    std::string expected = c.expected;
    // Tells a bare version from a full message by looking for a space after the first character.
    // Starting at index 1 lets ` 1.4.0`, with its leading space, still count as a version and be
    // expanded into the mismatch message.
    if (expected != "ok" && expected.find(' ', 1) == std::string::npos) {
      expected = "The update was signed for version " + expected + kMismatch140 +
                 " The endpoint response may have been tampered with to force installing a "
                 "different release.";
    }
    EXPECT_EQ(e.ok() ? "ok" : error_message(e.error()), expected) << c.comment;
  }
  // Texts that are not versions are compared as written.
  EXPECT_TRUE(check_signed_version("version:nightly", "nightly", true).ok());
}

TEST(MinisignCheck, VerifiesBothKindsAndRefusesTampering) {
  const MinisignKey key;
  const std::string pub = key.configured();
  const std::string sig = base64_encode(key.signature_file(kInstaller, "version:1.4.0"));
  EXPECT_EQ(outcome(kInstaller, pub, sig), "ok");

  std::string flipped = kInstaller;
  // Changes one bit of the content, turning the `i` of `installer` into `h`; the length stays the
  // same.
  flipped[3] ^= 1;
  EXPECT_EQ(outcome(flipped, pub, sig), "The signature verification failed");
  std::string edited = key.signature_file(kInstaller, "version:1.4.0");
  // The 13 characters are the length of `version:1.4.0`. The announced version is changed to 1.4.1
  // as well, so the version check would pass, and the refusal must come from the global signature,
  // which covers the trusted comment.
  edited.replace(edited.find("version:1.4.0"), 13, "version:1.4.1");
  EXPECT_EQ(outcome(kInstaller, pub, base64_encode(edited), "1.4.1"),
            "The signature verification failed");

  // Empty content verifies only against a signature of empty content.
  EXPECT_EQ(outcome("", pub, base64_encode(key.signature_file("", "version:1.4.0"))), "ok");
  EXPECT_EQ(outcome("", pub, sig), "The signature verification failed");

  // The last argument asks for the legacy kind, which signs the raw content instead of its
  // BLAKE2b-512 hash.
  const std::string legacy = base64_encode(key.signature_file(kInstaller, "version:1.4.0", true));
  EXPECT_EQ(outcome(kInstaller, pub, legacy),
            "The artifact carries a legacy raw (`Ed`, non-prehashed) minisign signature. Re-sign "
            "the release with a prehashed (`ED`) signature.");
  // The final two arguments are the policy: version required, legacy allowed. Allowing legacy
  // lifts only the refusal of the kind; the signature itself is still verified, as the changed
  // content below shows.
  EXPECT_EQ(outcome(kInstaller, pub, legacy, "1.4.0", true, true), "ok");
  EXPECT_EQ(outcome(flipped, pub, legacy, "1.4.0", true, true),
            "The signature verification failed");

  // The key id is compared before the kind is looked at.
  const MinisignKey other("\x09\x09\x09\x09\x09\x09\x09\x09");
  // With legacy disallowed, the signature has two reasons to be refused. Getting the key message
  // in both rounds fixes the order of the checks.
  for (const bool allow : {false, true}) {
    EXPECT_EQ(outcome(kInstaller, other.configured(), legacy, "1.4.0", true, allow),
              "The signature was created with a different key than the one provided");
  }
  // The same id with another key fails the signature.
  const MinisignKey impostor;
  EXPECT_EQ(outcome(kInstaller, impostor.configured(), sig), "The signature verification failed");
}

TEST(MinisignCheck, RefusesMalformedTexts) {
  const MinisignKey key;
  const std::string pub = key.configured();
  const std::string file = key.signature_file(kInstaller, "version:1.4.0");
  const std::string sig = base64_encode(file);
  auto lines_of = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  // Writes the separator after the last line too, so that splitting and joining gives back a file
  // that ends with a line break.
  auto join = [](const std::vector<std::string>& lines, const char* sep = "\n") {
    std::string out;
    for (const auto& l : lines) out += l + sep;
    return out;
  };
  // Index 0 is the untrusted comment, 1 the signature, 2 the trusted comment and 3 the global
  // signature; the cases below replace lines by these numbers.
  const auto lines = lines_of(file);
  // Works on a copy, so each case differs from the valid file in one line.
  auto with_line = [&](size_t i, std::string line) {
    auto copy = lines;
    copy[i] = std::move(line);
    return base64_encode(join(copy));
  };
  std::string wrapped = sig;
  wrapped.insert(40, "\n");
  // Base64 is padded only when the length is not a multiple of three. The two extra bytes are
  // there to bring that about, and the assertion makes sure the character removed next is padding
  // and not data.
  std::string unpadded = base64_encode(file + "xy");
  ASSERT_EQ(unpadded.back(), '=');
  unpadded.pop_back();

  const std::string malformed = "Invalid encoding in minisign data";
  std::string other_algorithm = *base64_decode_strict(lines[1]);
  // The first two bytes of the decoded line name the algorithm. Only the second is changed, so the
  // length and the key id stay valid and the algorithm alone is refused.
  other_algorithm[1] = 'X';
  // The sizes follow the minisign format. A key is 2 algorithm bytes, 8 id bytes and 32 key bytes,
  // 42 in all, so 41 is malformed while `Xd` plus 40 bytes has the right size and fails on its
  // algorithm. A signature line is 2 + 8 + 64 = 74 bytes, so dropping one gives 73, and a global
  // signature is 64, so 63 is short.
  const struct {
    const char* name;
    std::string key;
    std::string signature;
    // For faults in the outer base64 text, the expected message comes from the strict decoder
    // itself, so these cases check that its error is passed on unchanged. A key that is not UTF-8
    // gets the same wording as a signature.
    std::string expected;
  } cases[] = {
      {"line breaks with carriage returns", pub, base64_encode(join(lines, "\r\n")), "ok"},
      {"a line break in the wrapper", pub, wrapped,
       error_message(base64_decode_strict(wrapped).error())},
      {"a missing padding character", pub, unpadded,
       error_message(base64_decode_strict(unpadded).error())},
      {"not UTF-8", pub, base64_encode("\xff\xfe"),
       "The signature " + base64_encode("\xff\xfe") +
           " could not be decoded, please check if it is a valid base64 string. The signature "
           "must be the contents of the installer's `.sig` signature file, given as a string."},
      {"a key that is not UTF-8", base64_encode("\xc3"), sig,
       "The signature " + base64_encode("\xc3") +
           " could not be decoded, please check if it is a valid base64 string. The signature "
           "must be the contents of the installer's `.sig` signature file, given as a string."},
      {"a key without its key line", base64_encode("untrusted comment: x\n"), sig, malformed},
      {"a key of 41 bytes", base64_encode("c\n" + base64_encode(std::string(41, 'E')) + "\n"), sig,
       malformed},
      {"a key of another algorithm",
       base64_encode("c\n" + base64_encode("Xd" + std::string(40, 'k')) + "\n"), sig,
       "This signature algorithm is not supported by this implementation"},
      {"only two lines", pub, base64_encode(lines[0] + "\n" + lines[1]), malformed},
      {"no trusted comment prefix", pub, with_line(2, "trusted comment:version:1.4.0"), malformed},
      {"a short global signature", pub, with_line(3, base64_encode(std::string(63, 's'))),
       malformed},
      {"a signature of 73 bytes", pub,
       with_line(1, base64_encode(base64_decode_strict(lines[1])->substr(1))), malformed},
      {"a signature of another algorithm", pub, with_line(1, base64_encode(other_algorithm)),
       "This signature algorithm is not supported by this implementation"},
      {"an unsigned version", pub, base64_encode(key.signature_file(kInstaller, "file:setup.exe")),
       "The update signature does not specify the version it was signed for, which "
       "`requireSignedVersion` requires. Re-sign and re-publish this release."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(kInstaller, c.key, c.signature), c.expected) << c.name;
}

using vorpane::testing::file_contents;

TEST(MinisignCheck, AgreesWithDebiansMinisign) {
  TempTree dir{TreeEntry::text("setup.exe", kInstaller)};
  const std::string minisign = VORPANE_MINISIGN;
  auto run = [](const std::string& command) {
    // Returns the shell's exit status, where zero means minisign succeeded. Its output is
    // discarded, so the status is all that the test looks at.
    return std::system((command + " >/dev/null 2>&1").c_str());
  };

  // `-W` makes a secret key without a password, so neither this command nor the signing below
  // stops to ask for one.
  ASSERT_EQ(run(minisign + " -G -W -p " + dir.path("key.pub") + " -s " + dir.path("key.sec")), 0);
  // `-t` sets the trusted comment, which carries the version that the updater's check reads.
  ASSERT_EQ(run(minisign + " -S -s " + dir.path("key.sec") + " -m " + dir.path("setup.exe") +
                " -x " + dir.path("setup.exe.minisig") + " -t 'version:1.4.0'"),
            0);
  const std::string pub = base64_encode(file_contents(dir.path("key.pub")));
  const std::string sig = base64_encode(file_contents(dir.path("setup.exe.minisig")));
  EXPECT_EQ(outcome(kInstaller, pub, sig), "ok");
  EXPECT_EQ(outcome(kInstaller + "!", pub, sig), "The signature verification failed");
  // The signature itself is valid here, so it is the version comparison that refuses it.
  EXPECT_EQ(outcome(kInstaller, pub, sig, "1.4.1"),
            "The update was signed for version 1.4.0 but the update endpoint announced version "
            "1.4.1. The endpoint response may have been tampered with to force installing a "
            "different release.");

  // A key and signature made here pass minisign's own check, and a tampered one does not.
  const MinisignKey key;
  dir.add({TreeEntry::text("ours.pub", key.public_file()),
           TreeEntry::text("ours.minisig", key.signature_file(kInstaller, "version:1.4.0"))});
  EXPECT_EQ(run(minisign + " -V -p " + dir.path("ours.pub") + " -m " + dir.path("setup.exe") +
                " -x " + dir.path("ours.minisig")),
            0);
  // Replaces the signature with one made over different content, while the installer on disk stays
  // as it was. minisign must then exit with a non-zero status.
  dir.add(TreeEntry::text("ours.minisig", key.signature_file(kInstaller + "!", "version:1.4.0")));
  EXPECT_NE(run(minisign + " -V -p " + dir.path("ours.pub") + " -m " + dir.path("setup.exe") +
                " -x " + dir.path("ours.minisig")),
            0);
}

TEST(MinisignCheck, ReadsTheUpdatesKeySignatureAndPolicies) {
  const MinisignKey key;
  Update update;
  update.version = "1.4.0";
  update.config.pubkey = key.configured();
  // A legacy signature whose trusted comment names no version, so it passes only when both
  // policies below are relaxed.
  update.signature = base64_encode(key.signature_file(kInstaller, "file:setup.exe", true));
  update.config.allow_legacy_signatures = true;
  update.config.require_signed_version = false;
  EXPECT_TRUE(verify_artifact_signature(update, kInstaller).ok());
  update.config.require_signed_version = true;
  // Stops the test on an unexpected success, because the next statement reads the error.
  ASSERT_FALSE(verify_artifact_signature(update, kInstaller).ok());
  // Checks the kind of error held in the variant and not its text: the legacy signature is still
  // allowed, so the missing version is what remains to be refused.
  EXPECT_TRUE(std::holds_alternative<UpdaterError::UnsignedVersion>(
      verify_artifact_signature(update, kInstaller).error().value));
}

}  // namespace
}  // namespace vorpane::updater
