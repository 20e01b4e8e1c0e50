// The error type of the platform layer and of everything above it: one fixed table of named
// codes (a 16-bit number, 0 for success), and Result<T, E>, the one answer of every step that can
// fail, in the engine, the shell and the updater: a value or a failure. The engine's failure is a
// code (the default: a Result<T> costs what its value and a code cost); the platform answers in
// these codes and the engine's messages for them are in base/errors.h. The application's failure
// is a Failure, whose text the user sees as it is, or a typed failure of its own; each failure
// type's text is its error_message.
#ifndef VORPANE_ENGINE_PLATFORM_ERRORS_H_
#define VORPANE_ENGINE_PLATFORM_ERRORS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vorpane::platform {

using ErrorCode = std::uint16_t;

// Every code of the table, by name. 0 is success and has no name.
namespace err {
inline constexpr ErrorCode kOk = 0;
inline constexpr ErrorCode kPathTooLong = 1;
inline constexpr ErrorCode kCannotOpenFile = 2;
inline constexpr ErrorCode kStatFailed = 3;
inline constexpr ErrorCode kNotRegularFile = 4;
inline constexpr ErrorCode kCancelled = 5;
inline constexpr ErrorCode kReadFailed = 6;
inline constexpr ErrorCode kOverflow = 7;
inline constexpr ErrorCode kOutOfMemory = 8;
inline constexpr ErrorCode kInvalidWtf8 = 9;
inline constexpr ErrorCode kUtf8ExpectedContinuation = 10;
inline constexpr ErrorCode kUtf8OverlongEncoding = 11;
inline constexpr ErrorCode kUtf8CodepointTooLarge = 12;
inline constexpr ErrorCode kUtf8InvalidStartByte = 13;
inline constexpr ErrorCode kPermissionDenied = 14;
inline constexpr ErrorCode kSystemResources = 15;
inline constexpr ErrorCode kUnsupported = 16;
inline constexpr ErrorCode kUnexpected = 17;
inline constexpr ErrorCode kInvalidCharacter = 18;
inline constexpr ErrorCode kUnexpectedToken = 19;
inline constexpr ErrorCode kInvalidNumber = 20;
inline constexpr ErrorCode kInvalidEnumTag = 21;
inline constexpr ErrorCode kDuplicateField = 22;
inline constexpr ErrorCode kUnknownField = 23;
inline constexpr ErrorCode kMissingField = 24;
inline constexpr ErrorCode kLengthMismatch = 25;
inline constexpr ErrorCode kSyntaxError = 26;
inline constexpr ErrorCode kUnexpectedEndOfInput = 27;
inline constexpr ErrorCode kBufferUnderrun = 28;
inline constexpr ErrorCode kValueTooLong = 29;
inline constexpr ErrorCode kInvalid = 30;
inline constexpr ErrorCode kOutOfRange = 31;
inline constexpr ErrorCode kWriteFailed = 32;
inline constexpr ErrorCode kUtf8EncodesSurrogateHalf = 33;
inline constexpr ErrorCode kEndOfStream = 34;
inline constexpr ErrorCode kUnimplemented = 35;
inline constexpr ErrorCode kNoSpaceLeft = 36;
inline constexpr ErrorCode kUnderflow = 37;
inline constexpr ErrorCode kExpectedSecondSurrogateHalf = 38;
inline constexpr ErrorCode kUtf8CannotEncodeSurrogateHalf = 39;
inline constexpr ErrorCode kCodepointTooLarge = 40;
inline constexpr ErrorCode kInputOutput = 41;
inline constexpr ErrorCode kIsDir = 42;
inline constexpr ErrorCode kConnectionResetByPeer = 43;
inline constexpr ErrorCode kNotOpenForReading = 44;
inline constexpr ErrorCode kSocketUnconnected = 45;
inline constexpr ErrorCode kWouldBlock = 46;
inline constexpr ErrorCode kAccessDenied = 47;
inline constexpr ErrorCode kLockViolation = 48;
inline constexpr ErrorCode kCanceled = 49;
inline constexpr ErrorCode kStreaming = 50;
inline constexpr ErrorCode kUnseekable = 51;
inline constexpr ErrorCode kConcurrencyUnavailable = 52;
inline constexpr ErrorCode kDiskQuota = 53;
inline constexpr ErrorCode kFileTooBig = 54;
inline constexpr ErrorCode kDeviceBusy = 55;
inline constexpr ErrorCode kBrokenPipe = 56;
inline constexpr ErrorCode kNotOpenForWriting = 57;
inline constexpr ErrorCode kNoDevice = 58;
inline constexpr ErrorCode kFileBusy = 59;
inline constexpr ErrorCode kProcessFdQuotaExceeded = 60;
inline constexpr ErrorCode kSystemFdQuotaExceeded = 61;
inline constexpr ErrorCode kMessageOversize = 62;
inline constexpr ErrorCode kNetworkDown = 63;
inline constexpr ErrorCode kPortUnreachable = 64;
inline constexpr ErrorCode kConnectionTimedOut = 65;
inline constexpr ErrorCode kNetworkUnreachable = 66;
inline constexpr ErrorCode kHostUnreachable = 67;
inline constexpr ErrorCode kConnectionRefused = 68;
inline constexpr ErrorCode kAddressFamilyUnsupported = 69;
inline constexpr ErrorCode kFastOpenAlreadyInProgress = 70;
inline constexpr ErrorCode kSocketNotBound = 71;
inline constexpr ErrorCode kTimeout = 72;
inline constexpr ErrorCode kPathAlreadyExists = 73;
inline constexpr ErrorCode kSymLinkLoop = 74;
inline constexpr ErrorCode kLinkQuotaExceeded = 75;
inline constexpr ErrorCode kFileNotFound = 76;
inline constexpr ErrorCode kNotDir = 77;
inline constexpr ErrorCode kReadOnlyFileSystem = 78;
inline constexpr ErrorCode kNetworkNotFound = 79;
inline constexpr ErrorCode kNameTooLong = 80;
inline constexpr ErrorCode kBadPathName = 81;
inline constexpr ErrorCode kPipeBusy = 82;
inline constexpr ErrorCode kAntivirusInterference = 83;
inline constexpr ErrorCode kFileLocksUnsupported = 84;
inline constexpr ErrorCode kOperationUnsupported = 85;
inline constexpr ErrorCode kFileSystem = 86;
inline constexpr ErrorCode kUnrecognizedVolume = 87;
inline constexpr ErrorCode kDirNotEmpty = 88;
inline constexpr ErrorCode kCrossDevice = 89;
inline constexpr ErrorCode kHardwareFailure = 90;
inline constexpr ErrorCode kNotLink = 91;
inline constexpr ErrorCode kUnsupportedReparsePointType = 92;
inline constexpr ErrorCode kCorruptedData = 93;
inline constexpr ErrorCode kNotTerminalDevice = 94;
inline constexpr ErrorCode kNonResizable = 95;
inline constexpr ErrorCode kLockedMemoryLimitExceeded = 96;
inline constexpr ErrorCode kProcessNotFound = 97;
inline constexpr ErrorCode kCurrentDirUnlinked = 98;
inline constexpr ErrorCode kPathExceedsLimit = 99;
inline constexpr ErrorCode kInvalidExe = 100;
inline constexpr ErrorCode kInvalidBatchScriptArg = 101;
inline constexpr ErrorCode kResourceLimitReached = 102;
inline constexpr ErrorCode kInvalidUserId = 103;
inline constexpr ErrorCode kInvalidProcessGroupId = 104;
inline constexpr ErrorCode kInvalidName = 105;
inline constexpr ErrorCode kProcessAlreadyExec = 106;
inline constexpr ErrorCode kUnsupportedOperation = 107;
inline constexpr ErrorCode kEnvironmentVariableMissing = 108;
inline constexpr ErrorCode kUnrecognizedFormat = 109;
inline constexpr ErrorCode kClockUnavailable = 110;
inline constexpr ErrorCode kEntropyUnavailable = 111;
inline constexpr ErrorCode kAddressInUse = 112;
inline constexpr ErrorCode kAddressUnavailable = 113;
inline constexpr ErrorCode kProtocolUnsupportedBySystem = 114;
inline constexpr ErrorCode kProtocolUnsupportedByAddressFamily = 115;
inline constexpr ErrorCode kSocketModeUnsupported = 116;
inline constexpr ErrorCode kOptionUnsupported = 117;
inline constexpr ErrorCode kSocketNotListening = 118;
inline constexpr ErrorCode kConnectionAborted = 119;
inline constexpr ErrorCode kBlockedByFirewall = 120;
inline constexpr ErrorCode kProtocolFailure = 121;
inline constexpr ErrorCode kConnectionPending = 122;
inline constexpr ErrorCode kInterfaceNotFound = 123;
inline constexpr ErrorCode kUnknownHostName = 124;
inline constexpr ErrorCode kResolvConfParseFailed = 125;
inline constexpr ErrorCode kInvalidDnsARecord = 126;
inline constexpr ErrorCode kInvalidDnsAAAARecord = 127;
inline constexpr ErrorCode kInvalidDnsCnameRecord = 128;
inline constexpr ErrorCode kNameServerFailure = 129;
inline constexpr ErrorCode kNoAddressReturned = 130;
inline constexpr ErrorCode kDetectingNetworkConfigurationFailed = 131;
inline constexpr ErrorCode kBufferTooSmall = 132;
inline constexpr ErrorCode kFileTooLarge = 133;
inline constexpr ErrorCode kCannotCreateFile = 134;
inline constexpr ErrorCode kRenameFailed = 135;
inline constexpr ErrorCode kNotFound = 136;
inline constexpr ErrorCode kNotADirectory = 137;
inline constexpr ErrorCode kThreadQuotaExceeded = 138;
inline constexpr ErrorCode kCannotOpenDirectory = 139;
inline constexpr ErrorCode kDivisionByZero = 140;
inline constexpr ErrorCode kAbandoned = 141;
inline constexpr ErrorCode kCannotOpenStore = 142;
inline constexpr ErrorCode kStoreIsInvalid = 143;
inline constexpr ErrorCode kBadRootsJson = 144;
inline constexpr ErrorCode kMapFailed = 145;
inline constexpr ErrorCode kInvalidPadding = 146;
inline constexpr ErrorCode kTooManyEntries = 147;
inline constexpr ErrorCode kTooManyFolders = 148;
inline constexpr ErrorCode kTooManyFiles = 149;
inline constexpr ErrorCode kStringTooLong = 150;
inline constexpr ErrorCode kGitFailed = 151;
inline constexpr ErrorCode kGitDirUnknown = 152;
inline constexpr ErrorCode kStreamTooLong = 153;
inline constexpr ErrorCode kClosed = 154;
inline constexpr ErrorCode kParseFailed = 155;
inline constexpr ErrorCode kUnresolvedScope = 156;
inline constexpr ErrorCode kInvalidEnd = 157;
inline constexpr ErrorCode kIncomplete = 158;
inline constexpr ErrorCode kNonCanonical = 159;
inline constexpr ErrorCode kInvalidHostName = 160;
inline constexpr ErrorCode kTooManyParentDirs = 161;
inline constexpr ErrorCode kInvalidHandle = 162;
inline constexpr ErrorCode kNotNtPath = 163;
inline constexpr ErrorCode kAlreadyTerminated = 164;
inline constexpr ErrorCode kInvalidArg0 = 165;
inline constexpr ErrorCode kUnrecoverableInvalidExe = 166;
inline constexpr ErrorCode kWindowTooSmall = 167;
inline constexpr ErrorCode kSectionOversize = 168;
inline constexpr ErrorCode kMappingAlreadyExists = 169;
}  // namespace err

inline constexpr ErrorCode kLastErrorCode = 169;

// Why an application step failed, in the user's words.
struct Failure {
  std::string text;
};

// The text the user sees for a failure (each failure type has its own error_message; an engine
// code's is in base/errors.h).
inline const std::string& error_message(const Failure& failure) { return failure.text; }

// The value of a step that answers nothing but that it succeeded.
using Done = std::monostate;

template <typename T, typename E>
class Result;

namespace result_rules {
// U converts to the value of a Result<T, E>: besides a T itself, a Result and its failure.
template <typename U, typename T, typename E>
concept ConvertsToValue =
    std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
    !std::is_same_v<std::remove_cvref_t<U>, Result<T, E>> &&
    (!std::is_class_v<E> || !std::is_same_v<std::remove_cvref_t<U>, E>);
// G converts to a failure of a class type E (an alternative of a typed failure) and not to T.
template <typename G, typename T, typename E>
concept ConvertsToFailure =
    std::is_class_v<E> && !std::is_same_v<std::remove_cvref_t<G>, Result<T, E>> &&
    !std::is_same_v<std::remove_cvref_t<G>, E> && !std::is_constructible_v<T, G&&> &&
    std::is_constructible_v<E, G&&>;
}  // namespace result_rules

// A value or the failure that stopped it. A value converts to a Result implicitly, as does what
// converts to the value (a text literal for a std::string) and a failure of a class type
// (`return Failure{"..."};`, or an alternative of a typed failure); a code is named:
// Result<T>::failure(code).
template <typename T, typename E = ErrorCode>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  template <result_rules::ConvertsToValue<T, E> U>
  Result(U&& value)  // NOLINT(google-explicit-constructor)
      : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(E error)  // NOLINT(google-explicit-constructor)
      requires(std::is_class_v<E>)
      : v_(std::in_place_index<1>, Fail{std::move(error)}) {}
  template <result_rules::ConvertsToFailure<T, E> G>
  Result(G&& error)  // NOLINT(google-explicit-constructor)
      : v_(std::in_place_index<1>, Fail{E(std::forward<G>(error))}) {}
  static Result failure(E error) { return Result(Fail{std::move(error)}); }

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // The code of a failure, 0 for a value.
  ErrorCode code() const requires std::is_same_v<E, ErrorCode> {
    return ok() ? err::kOk : std::get<1>(v_).error;
  }

  // REQUIRES: ok().
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // REQUIRES: !ok().
  E& error() & { return std::get<1>(v_).error; }
  const E& error() const& { return std::get<1>(v_).error; }
  E&& error() && { return std::move(std::get<1>(v_).error); }

 private:
  // The failure, held apart from the value's type (which may be the failure's too).
  struct Fail {
    E error;
  };
  explicit Result(Fail f) : v_(std::in_place_index<1>, std::move(f)) {}
  std::variant<T, Fail> v_;
};

}  // namespace vorpane::platform

#endif  // VORPANE_ENGINE_PLATFORM_ERRORS_H_
