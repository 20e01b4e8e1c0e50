// The ar archive, the decompressors and the tar headers of a package's control archive.
#include "updater/install/deb_control.h"

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace vorpane::updater {

namespace {

// Finds a package's control text in three layers: control_member walks the ar members and picks
// the control archive with its compression, Decompressed turns that member into tar bytes on
// demand, and read_deb_control steps through the tar headers until the control file turns up. The
// layers work on views of the package, so its bytes must stay in place for the whole call.
// Decompression runs in pieces and stops once the control file is in the buffer, and one running
// count of produced bytes enforces the bound over all members together.
constexpr std::string_view kArMagic = "!<arch>\n";
constexpr size_t kArHeader = 60;
constexpr size_t kTarBlock = 512;
constexpr size_t kPiece = 64 * 1024;

// Whole multiples of 1 MiB are given in MiB, so 1048576 reads "1 MiB" while 1000 reads "1000
// bytes".
std::string size_text(size_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

// A blank field is no number here, unlike in tar_number, where it counts as 0.
std::optional<uint64_t> decimal(std::string_view s) {
  s = trimmed(s);
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  for (const char c : s) {
    // The limit is tested before multiplying: with n at most (UINT64_MAX - 9) / 10, n * 10 + 9
    // still fits and cannot wrap.
    if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

// A tar header's number: octal digits (blanks and NULs around them), or base-256 when the first
// byte's high bit is set.
std::optional<uint64_t> tar_number(std::string_view field) {
  uint64_t n = 0;
  if (!field.empty() && (static_cast<unsigned char>(field[0]) & 0x80) != 0) {
    for (size_t i = 0; i < field.size(); ++i) {
      // Only the first byte loses its marker bit; the bytes count from the most significant down,
      // so 0x80, zeros, then 0x02 0x00 gives 2 * 256 = 512.
      const auto byte = static_cast<unsigned char>(i == 0 ? field[0] & 0x7F : field[i]);
      if (n > (UINT64_MAX >> 8)) return std::nullopt;
      n = n << 8 | byte;
    }
    return n;
  }
  while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
  field = trimmed(field);
  for (const char c : field) {
    // Each digit adds three bits, so "00000001000" gives 512; a value whose top three bits are in
    // use is refused before the shift could drop them.
    if (c < '0' || c > '7' || n > (UINT64_MAX >> 3)) return std::nullopt;
    n = n << 3 | static_cast<uint64_t>(c - '0');
  }
  return n;
}

// The decompressed stream of a control archive, produced up to a bound.
class Decompressed {
 public:
  enum class Kind { kPlain, kGzip, kXz, kZstd };
  Decompressed(Kind kind, std::string_view input, size_t bound)
      : kind_(kind), input_(input), bound_(bound) {}

  // Produces up to `want` more bytes into out (never past the bound); false with the reason in
  // failure when the stream is broken. At the stream's end ended() holds.
  bool produce(size_t want, std::string& out) {
    // produced_ stays at or below bound_, so the subtraction cannot wrap; at the bound it makes
    // want 0.
    want = std::min(want, bound_ - produced_);
    const size_t start = out.size();
    out.resize(start + want);
    size_t got = 0;
    bool ok = true;
    switch (kind_) {
      case Kind::kPlain:
        got = std::min(want, input_.size() - used_);
        std::copy_n(input_.data() + used_, got, out.data() + start);
        used_ += got;
        ended_ = used_ == input_.size();
        break;
      case Kind::kGzip:
        ok = gzip(out.data() + start, want, got);
        break;
      case Kind::kXz:
        ok = xz(out.data() + start, want, got);
        break;
      case Kind::kZstd:
        ok = zstd(out.data() + start, want, got);
        break;
    }
    // A decoder that fails leaves got at 0, so out returns to its earlier length without the
    // failed call's bytes.
    out.resize(start + got);
    produced_ += got;
    return ok;
  }
  bool ended() const { return ended_; }
  bool at_bound() const { return produced_ >= bound_; }
  const std::string& failure() const { return failure_; }

  ~Decompressed() {
    // Decoders are set up on first use, so only one that was really started is torn down.
    if (z_ready_) inflateEnd(&z_);
    if (xz_ready_) lzma_end(&xz_);
    if (zstd_ != nullptr) ZSTD_freeDStream(zstd_);
  }
  // A copy would share the decoder's memory and free it a second time.
  Decompressed(const Decompressed&) = delete;
  Decompressed& operator=(const Decompressed&) = delete;

 private:
  bool broken(std::string text) {
    failure_ = std::move(text);
    return false;
  }

  bool gzip(char* to, size_t want, size_t& got) {
    if (!z_ready_) {
      // The added 16 makes zlib expect a gzip header and trailer instead of its own wrapper.
      if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) return broken("gzip could not start");
      z_ready_ = true;
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input_.data()));
      // avail_in is a 32-bit count, so the cast must not see a larger size.
      z_.avail_in = static_cast<uInt>(std::min<size_t>(input_.size(), UINT32_MAX));
    }
    z_.next_out = reinterpret_cast<Bytef*>(to);
    z_.avail_out = static_cast<uInt>(want);
    while (z_.avail_out > 0 && !ended_) {
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc != Z_OK) {
        return broken("its gzip stream is damaged");
      } else if (z_.avail_in == 0) {
        return broken("its gzip stream is cut short");
      }
    }
    got = want - z_.avail_out;
    return true;
  }

  bool xz(char* to, size_t want, size_t& got) {
    if (!xz_ready_) {
      // The decoder may use 64 MiB of memory (64 << 20 bytes); a stream that needs more gets the
      // "damaged" answer below.
      if (lzma_stream_decoder(&xz_, 64u << 20, 0) != LZMA_OK) return broken("xz could not start");
      xz_ready_ = true;
      xz_.next_in = reinterpret_cast<const uint8_t*>(input_.data());
      xz_.avail_in = input_.size();
    }
    xz_.next_out = reinterpret_cast<uint8_t*>(to);
    xz_.avail_out = want;
    while (xz_.avail_out > 0 && !ended_) {
      // LZMA_FINISH says that no input follows, and a stream that can then get no further ends in
      // LZMA_BUF_ERROR.
      const lzma_ret rc = lzma_code(&xz_, LZMA_FINISH);
      if (rc == LZMA_STREAM_END) {
        ended_ = true;
      } else if (rc != LZMA_OK) {
        return broken(rc == LZMA_BUF_ERROR ? "its xz stream is cut short"
                                           : "its xz stream is damaged");
      }
    }
    got = want - xz_.avail_out;
    return true;
  }

  bool zstd(char* to, size_t want, size_t& got) {
    if (zstd_ == nullptr) {
      zstd_ = ZSTD_createDStream();
      if (zstd_ == nullptr) return broken("zstd could not start");
      zin_ = {input_.data(), input_.size(), 0};
    }
    ZSTD_outBuffer zout{to, want, 0};
    while (zout.pos < want && !ended_) {
      const size_t rc = ZSTD_decompressStream(zstd_, &zout, &zin_);
      if (ZSTD_isError(rc)) return broken("its zstd stream is damaged");
      // 0 means a frame is decoded and fully written out; input used up with room left in the
      // output and no such 0 means its end is absent.
      if (rc == 0) {
        ended_ = true;
      } else if (zin_.pos == zin_.size && zout.pos < want) {
        return broken("its zstd stream is cut short");
      }
    }
    got = zout.pos;
    return true;
  }

  Kind kind_;
  std::string_view input_;
  size_t bound_;
  // Counts what was handed out since the start, so erasing from the caller's buffer wins no room
  // under the bound.
  size_t produced_ = 0;
  // The position in input_ for kPlain alone; the decoders keep their own.
  size_t used_ = 0;
  bool ended_ = false;
  std::string failure_;
  z_stream z_{};
  bool z_ready_ = false;
  lzma_stream xz_ = LZMA_STREAM_INIT;
  bool xz_ready_ = false;
  ZSTD_DStream* zstd_ = nullptr;
  ZSTD_inBuffer zin_{};
};

// The control archive member of the ar archive and its kind, or why there is none.
Result<std::pair<std::string_view, Decompressed::Kind>, Failure> control_member(
    std::string_view package) {
  if (!package.starts_with(kArMagic)) return Failure{"it is not an ar archive"};
  size_t at = kArMagic.size();
  while (at < package.size()) {
    if (package.size() - at < kArHeader) return Failure{"its ar archive is cut short"};
    const std::string_view header = package.substr(at, kArHeader);
    if (header.substr(58, 2) != "`\n") return Failure{"its ar archive is damaged"};
    std::string_view name = trimmed(header.substr(0, 16));
    // Some ar writers end names with a slash, so "control.tar.gz/" must match too.
    if (name.ends_with('/')) name.remove_suffix(1);
    const auto size = decimal(header.substr(48, 10));
    at += kArHeader;
    // Comparing with what is left, rather than adding the size to at, keeps a huge size from
    // wrapping.
    if (!size || *size > package.size() - at) return Failure{"its ar archive is cut short"};
    const std::string_view data = package.substr(at, *size);
    static constexpr std::pair<std::string_view, Decompressed::Kind> kKinds[] = {
        {"control.tar", Decompressed::Kind::kPlain},
        {"control.tar.gz", Decompressed::Kind::kGzip},
        {"control.tar.xz", Decompressed::Kind::kXz},
        {"control.tar.zst", Decompressed::Kind::kZstd}};
    for (const auto& [member, kind] : kKinds) {
      if (name == member) return std::pair{data, kind};
    }
    // A name such as "control.tar.bz2" ends the search here, so the message can name it instead of
    // claiming that there is no control archive.
    if (name.starts_with("control.tar")) {
      return Failure{"its control archive is of a kind this program does not read (" +
                     std::string(name) + ")"};
    }
    // Members start at even offsets, so 5 bytes of data take 6. If the last one lacks its padding
    // byte, at passes the end by one and the loop stops.
    at += *size + (*size % 2);
  }
  return Failure{"it holds no control archive"};
}

}  // namespace

Result<std::string, Failure> read_deb_control(std::string_view package, size_t bound) {
  auto member = control_member(package);
  if (!member) return member.error();
  Decompressed stream(member->second, member->first, bound);
  std::string buffer;
  size_t at = 0;  // where the next tar header begins in buffer
  // Makes the buffer hold `count` bytes from `at`; false when the stream ends first or breaks.
  auto have = [&](size_t count, std::string& why) {
    while (buffer.size() - at < count) {
      if (stream.ended()) {
        why = "its control archive is cut short";
        return false;
      }
      if (stream.at_bound()) {
        why =
            "its control archive holds more than " + size_text(bound) + " before its control file";
        return false;
      }
      // Asks for 64 KiB or for all that is lacking, whichever is more; produce() may give less,
      // hence the loop.
      if (!stream.produce(std::max(kPiece, count - (buffer.size() - at)), buffer)) {
        why = stream.failure();
        return false;
      }
    }
    return true;
  };
  for (;;) {
    std::string why;
    if (!have(kTarBlock, why)) return Failure{why};
    // header and name point into buffer, which may move its bytes when it grows, so neither may be
    // used after the next have().
    const std::string_view header(buffer.data() + at, kTarBlock);
    if (header.find_first_not_of('\0') == std::string_view::npos) {
      return Failure{"its control archive holds no control file"};
    }
    const auto size = tar_number(header.substr(124, 12));
    if (!size) return Failure{"its control archive is damaged"};
    std::string_view name = trimmed(header.substr(0, 100));
    const char type = header[156];
    const bool file = type == '0' || type == '\0';
    // Tar data fills whole blocks: 1000 bytes take 1000 + (512 - 488) = 1024, and 1024 stay 1024
    // because the outer % turns a full block of padding into 0.
    const uint64_t padded = *size + (kTarBlock - *size % kTarBlock) % kTarBlock;
    // Every byte up to the control file counts toward the bound; a member that cannot fit is
    // not read at all.
    if (padded > bound) {
      return Failure{"its control archive holds more than " + size_text(bound) +
                     " before its control file"};
    }
    if (name.starts_with("./")) name.remove_prefix(2);
    at += kTarBlock;
    // A POSIX header may put folders before the name in its prefix field.
    const bool prefixed =
        header.substr(257, 6) == std::string_view("ustar\0", 6) && header[345] != '\0';
    // With a prefix the name belongs to a file in some folder, so it is passed over like other
    // members.
    if (file && name == "control" && !prefixed) {
      // The padding is not asked for, so a stream that stops right after the text still yields it.
      if (!have(static_cast<size_t>(*size), why)) return Failure{why};
      return buffer.substr(at, static_cast<size_t>(*size));
    }
    if (!have(static_cast<size_t>(padded), why)) return Failure{why};
    at += static_cast<size_t>(padded);
    // What was read is of no further use.
    buffer.erase(0, at);
    // Bytes already decompressed beyond this member have moved to the front, where the next header
    // begins.
    at = 0;
  }
}

}  // namespace vorpane::updater
