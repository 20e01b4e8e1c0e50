// Strict standard Base64.
#include "updater/updater/base64.h"

#include <cstdio>

namespace vorpane::updater {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet. '=' also gives -1, so the decoder has to tell misplaced padding from a
// foreign character itself.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string describe(char c) {
  const auto u = static_cast<unsigned char>(c);
  char buf[32];
  // Space, control and non-ASCII bytes are shown in hex so the message stays readable; the
  // unsigned cast keeps 0xC3 from printing as a negative value.
  if (u > 0x20 && u < 0x7F) {
    std::snprintf(buf, sizeof buf, "'%c'", c);
  } else {
    std::snprintf(buf, sizeof buf, "byte 0x%02X", u);
  }
  return buf;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Bytes absent from the last group stay zero, so its spare bits are zero, as the decoder
    // demands: "M" gives n = 0x4D0000, sextets 19 and 16, hence "TQ==".
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

Result<std::string> base64_decode_strict(std::string_view text) {
  size_t padding = 0;
  // Stops at two; a third '=' counts as data and is rejected by the loop below with its offset.
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  const size_t data = text.size() - padding;
  for (size_t i = 0; i < data; ++i) {
    if (sextet(text[i]) < 0) {
      if (text[i] == '=')
        return Failure{"padding \"=\" at offset " + std::to_string(i) +
                       " before the end of the text"};
      return Failure{"invalid character " + describe(text[i]) + " at offset " + std::to_string(i) +
                     "; only A-Z, a-z, 0-9, \"+\", \"/\" and \"=\" padding "
                     "are allowed"};
    }
  }
  if (text.size() % 4 != 0) {
    // One leftover character holds only 6 bits, less than a byte, so no padding could complete it.
    if (padding == 0 && data % 4 != 1) {
      return Failure{"missing \"=\" padding: the length " + std::to_string(text.size()) +
                     " is not a multiple of 4"};
    }
    return Failure{"invalid length " + std::to_string(text.size()) +
                   ": standard Base64 comes in groups of 4 characters"};
  }
  if (padding > 0 && data % 4 == 0) return Failure{"a whole group of padding"};
  std::string out;
  out.reserve(data / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < data; ++i) {
    // Old bits shift off the top harmlessly, since at most 12 low bits are pending.
    acc = (acc << 6) | static_cast<uint32_t>(sextet(text[i]));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Rejecting nonzero spare bits leaves one accepted spelling per byte string: "TQ==" passes, but
  // "TR==" leaves 0001 and fails.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return Failure{"the last character " + describe(text[data - 1]) + " at offset " +
                   std::to_string(data - 1) + " carries bits beyond the data"};
  }
  return out;
}

}  // namespace vorpane::updater
