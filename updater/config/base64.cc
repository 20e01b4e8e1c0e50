// Strict standard Base64.
#include "updater/config/base64.h"

#include <openssl/evp.h>

#include <cstdio>

namespace vorpane::updater {

namespace {

// Converts between bytes and padded Base64, leaving the conversion itself to OpenSSL's block
// functions. Decoding checks the alphabet first, then the length, then the leftover bits, and
// calls OpenSSL last, so that a refusal can name its cause. sextet gives a character's 6-bit
// value, or -1 outside the alphabet, and serves both the first and the third check.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// A space or a non-ASCII byte is shown in hex, so a stray blank stays visible in the message. The
// unsigned copy keeps a negative char from printing as a sign-extended int.
std::string describe(char c) {
  const auto u = static_cast<unsigned char>(c);
  char buf[32];
  if (u > 0x20 && u < 0x7F) {
    std::snprintf(buf, sizeof buf, "'%c'", c);
  } else {
    std::snprintf(buf, sizeof buf, "byte 0x%02X", u);
  }
  return buf;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');  // EVP_EncodeBlock adds a NUL
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  // The returned length leaves out the NUL: 4 bytes reserve 9 characters and keep 8.
  out.resize(static_cast<size_t>(written));
  return out;
}

Result<std::string, Failure> base64_decode_strict(std::string_view text) {
  size_t padding = 0;
  // Stops at two, so a third "=" counts as data and is refused below: "A===" fails at offset 1.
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
    // A single character left over holds 6 bits, too few for a byte, so no padding could complete
    // it.
    if (padding == 0 && data % 4 != 1) {
      return Failure{"missing \"=\" padding: the length " + std::to_string(text.size()) +
                     " is not a multiple of 4"};
    }
    return Failure{"invalid length " + std::to_string(text.size()) +
                   ": standard Base64 comes in groups of 4 characters"};
  }
  if (padding > 0 && data % 4 == 0) return Failure{"a whole group of padding"};
  // Every character is now checked, so the block decoder cannot refuse the text; its output holds
  // a zero byte for each "=", taken off again.
  const int share = data == 0 ? 0 : sextet(text[data - 1]);
  // Two characters carry 12 bits for one byte, leaving 4 spare. "QQ==" passes because Q is 16 and
  // 16 & 15 is 0; "QR==" fails because 17 & 15 is 1.
  const int spare_bits = padding == 1 ? 2 : padding == 2 ? 4 : 0;
  if ((share & ((1 << spare_bits) - 1)) != 0) {
    return Failure{"the last character " + describe(text[data - 1]) + " at offset " +
                   std::to_string(data - 1) + " carries bits beyond the data"};
  }
  std::string out(text.size() / 4 * 3, '\0');
  const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  if (decoded < 0) return Failure{"the text could not be decoded"};
  out.resize(static_cast<size_t>(decoded) - padding);
  return out;
}

}  // namespace vorpane::updater
