// The URL parser's state machine, host parsers and serialiser.
#include "updater/config/url.h"

#include <array>
#include <cstdio>

#include "updater/config/text.h"
#include "util/utf8.h"

namespace vorpane::updater {

namespace {

using CodePoints = std::u32string;
// Lies above the last Unicode code point, so it cannot be mistaken for input. It fails the letter
// and digit tests but falls inside the percent-encode sets, so the states must rule it out before
// they encode.
constexpr char32_t kEof = 0xFFFFFFFF;

// The code points of a text; invalid UTF-8 becomes U+FFFD.
CodePoints decode(std::string_view bytes) { return shell::code_points(bytes); }

// Expects a code point of at most 0x10FFFF and does not check it. U+00E9 becomes the bytes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string encode(const CodePoints& cps) {
  std::string out;
  for (char32_t c : cps) append_utf8(out, c);
  return out;
}

bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Valid only for characters that is_hex accepts. Setting bit 0x20 folds upper case onto lower, so
// "F" and "f" both give 15.
unsigned hex_value(char32_t c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
char32_t lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 0x20 : c; }

// The percent-encode sets, each a superset of the one before it.
bool in_c0_control_set(char32_t c) { return c < 0x20 || c > 0x7E; }
bool in_fragment_set(char32_t c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
// Holds "#", which would end the query if written raw, but not the backtick that the fragment set
// has.
bool in_query_set(char32_t c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(char32_t c) { return in_query_set(c) || c == '\''; }
// Adds "?", which would start the query. "%" is not in this set, so escapes already present in a
// path stay as they are.
bool in_path_set(char32_t c) {
  return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}';
}
// Adds the characters that delimit credentials, host and path; the range from "[" to "^" covers
// the brackets, the backslash and the caret.
bool in_userinfo_set(char32_t c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}
// The range from "$" to "&" brings in "%", so from this set on a percent sign in the input is
// itself escaped to "%25".
bool in_component_set(char32_t c) {
  return in_userinfo_set(c) || (c >= '$' && c <= '&') || c == '+' || c == ',';
}
// What stays unescaped is the ASCII letters and digits and "*", "-", "." and "_".
bool in_form_set(char32_t c) {
  return in_component_set(c) || c == '!' || c == '\'' || c == '(' || c == ')' || c == '~';
}

using EncodeSet = bool (*)(char32_t);

void append_percent_byte(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

// Escapes the UTF-8 bytes one by one, not the code point: U+00E9 gives "%C3%A9".
void percent_encode(std::string& out, char32_t c, EncodeSet in_set) {
  if (!in_set(c)) {
    out += static_cast<char>(c);  // outside every set only ASCII remains
    return;
  }
  std::string bytes;
  append_utf8(bytes, c);
  for (char b : bytes) append_percent_byte(out, static_cast<unsigned char>(b));
}

std::string percent_encode(const CodePoints& cps, EncodeSet in_set) {
  std::string out;
  for (char32_t c : cps) percent_encode(out, c, in_set);
  return out;
}

// Decodes in a single pass, so "%2541" gives "%41" and no further. A "%" without two hex digits
// after it is kept as written, and the result can be any bytes, not just valid UTF-8.
std::string percent_decode(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '%' && i + 2 < bytes.size() &&
        is_hex(static_cast<unsigned char>(bytes[i + 1])) &&
        is_hex(static_cast<unsigned char>(bytes[i + 2]))) {
      out += static_cast<char>(hex_value(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(bytes[i + 2])));
      i += 2;
    } else {
      out += bytes[i];
    }
  }
  return out;
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// "file" is named apart because it is special yet has no default port.
bool special_scheme(std::string_view scheme) {
  return scheme == "file" || default_port(scheme).has_value();
}

bool forbidden_host(char32_t c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Applied to a host already percent-decoded, so a "%" still there comes from a malformed or doubly
// encoded escape.
bool forbidden_domain(char32_t c) {
  return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Returns at least one part, even for empty input, so callers may use back(). A trailing dot gives
// a final empty part. The parts are views into s and live no longer than its text.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// One number of an IPv4 address: decimal, octal after "0", hex after "0x". Values beyond 2^32
// stay above it (every caller refuses them).
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  // The prefix alone is enough: "0x" leaves no digits and gives 0. A single "0" fits neither
  // prefix branch and is read as decimal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  uint64_t n = 0;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned d;
    if (radix == 16 && is_hex(c)) {
      d = hex_value(c);
    } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      d = c - '0';
    } else {
      return std::nullopt;
    }
    // Stops growing once past 2^40, so the 64-bit value cannot wrap, while the loop goes on
    // checking the remaining digits.
    n = n > (uint64_t{1} << 40) ? n : n * radix + d;
  }
  return n;
}

// Decides whether a host must be an IPv4 address. One trailing dot is ignored.
bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Tested apart from the number parser because "09" is all digits but not valid octal. Such a
  // host still counts as numeric, so it is refused as a bad IPv4 address instead of passing as a
  // name.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills all bytes the earlier ones leave. "127.1" has two numbers, so the last
  // must be below 2^24.
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  uint64_t address = numbers.back();
  // Puts the earlier numbers in the top bytes: for "127.1", 1 plus 127 shifted by 24 is written as
  // 127.0.0.1.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", static_cast<unsigned>(address >> 24),
                static_cast<unsigned>((address >> 16) & 0xFF),
                static_cast<unsigned>((address >> 8) & 0xFF),
                static_cast<unsigned>(address & 0xFF));
  return std::string(buf);
}

// Takes the text between the brackets, fills eight 16-bit pieces from left to right and notes
// where "::" stood. Pieces read after it are then moved to the end, and the address is written in
// its shortest lower-case form with the brackets put back.
std::optional<std::string> parse_ipv6(const CodePoints& in) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  const size_t n = in.size();
  auto at = [&](size_t i) { return i < n ? in[i] : kEof; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    // Stops after four digits, so a fifth is met below as an unexpected character and refused.
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    // The digits just read belong to an embedded IPv4 address, so the cursor goes back to read
    // them again as decimal.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      // The IPv4 part fills two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const unsigned number = at(p) - '0';
          if (!v4) {
            v4 = number;
          } else if (*v4 == 0) {
            // A digit after a leading zero is refused, so "0" is fine but "01" is not.
            return std::nullopt;
          } else {
            v4 = *v4 * 10 + number;
          }
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one piece: 192 then 168 gives 192 * 256 + 168, or c0a8. The
        // index moves on after the second and the fourth.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon must be followed by another piece, so "1:" is refused, whereas in "1::" the
      // second colon follows.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, last one first. For "1::8" the 8 sits at index
    // 2 and compress is 2, so one swap takes it to index 7 and leaves zeros between.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<size_t> zeros_at;
  // Starting at 1 means that a single zero piece never qualifies, and the strict comparison below
  // keeps the first of equally long runs.
  size_t zeros_len = 1;
  for (size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > zeros_len) {
      zeros_at = i;
      zeros_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (zeros_at == i) {
      // Inside the address the piece before has already written one colon, so one more completes
      // "::"; at the start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(address[i]));
    out += buf;
    if (i != 7) out += ':';
  }
  return out + "]";
}

struct HostError {
  const char* message;
};
const char* error_message(const HostError& error) { return error.message; }

// A host, serialised, or why it is refused.
Result<std::string, HostError> parse_host(const CodePoints& input, bool special) {
  // When the front is "[" and the back is "]" there are at least two characters, so the inner
  // length cannot go below zero.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return HostError{"invalid IPv6 address"};
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return HostError{"invalid IPv6 address"};
    return *v6;
  }
  // Hosts of other schemes are not decoded, lower-cased or read as IPv4; they are checked as
  // written, and only control and non-ASCII characters are escaped.
  if (!special) {
    for (char32_t c : input) {
      if (forbidden_host(c)) return HostError{"invalid domain character"};
    }
    return percent_encode(input, in_c0_control_set);
  }
  // Decoding comes before the checks so that an escaped delimiter cannot slip into the name:
  // "a%2Fb" becomes "a/b" and is refused.
  std::string domain = percent_decode(encode(input));
  for (char& ch : domain) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      return HostError{"non-ASCII host names are not supported"};
    }
    ch = static_cast<char>(lower(static_cast<unsigned char>(ch)));
  }
  // Runs after lower-casing, so a label starting with "XN--" is caught as well.
  for (std::string_view label : split_dots(domain)) {
    if (label.starts_with("xn--")) return HostError{"non-ASCII host names are not supported"};
  }
  if (domain.empty()) return HostError{"empty host"};
  for (char ch : domain) {
    if (forbidden_domain(static_cast<unsigned char>(ch))) {
      return HostError{"invalid domain character"};
    }
  }
  if (ends_in_a_number(domain)) {
    auto v4 = parse_ipv4(domain);
    if (!v4) return HostError{"invalid IPv4 address"};
    return *v4;
  }
  return domain;
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

// A dot may also be written "%2e". The only lengths possible are 2, 4 and 6, so other segments
// return before the copy is made.
bool double_dot(std::string_view s) {
  if (s == "..") return true;
  if (s.size() != 4 && s.size() != 6) return false;
  std::string low(s);
  for (char& ch : low) ch = static_cast<char>(lower(static_cast<unsigned char>(ch)));
  return low == ".%2e" || low == "%2e." || low == "%2e%2e";
}

bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool normalized_windows_drive_letter(std::string_view s) {
  return windows_drive_letter(s) && s[1] == ':';
}

// The normal course is scheme, authority, host, port, path, query, fragment. "file" takes its own
// states up to the path, and a scheme not followed by a slash, unless special, leads to the opaque
// path.
enum class State {
  kSchemeStart,
  kScheme,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kPathOrAuthority,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

bool is_c0_or_space(char32_t c) { return c <= 0x20; }

}  // namespace

bool Url::special() const { return special_scheme(scheme); }

std::string Url::pathname() const {
  if (has_opaque_path) return opaque_path;
  std::string out;
  for (const std::string& segment : path) (out += '/') += segment;
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) (out += ':') += password;
      out += '@';
    }
    out += *host;
    if (port) (out += ':') += std::to_string(*port);
  } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";
  }
  out += pathname();
  if (query) (out += '?') += *query;
  if (fragment) (out += '#') += *fragment;
  return out;
}

// Runs a state machine over the cleaned code points, one per round. Each state fills a part of url
// directly or gathers text in buffer or segment until a delimiter. A state that wants the next one
// to see the same character steps p back, which cancels the step at the end of the loop. There is
// no base URL, so text without a scheme fails.
Result<Url, Failure> url_parse(std::string_view text) {
  CodePoints in = decode(text);
  size_t first = 0;
  size_t last = in.size();
  while (first < last && is_c0_or_space(in[first])) ++first;
  while (last > first && is_c0_or_space(in[last - 1])) --last;
  CodePoints trimmed;
  // Tabs and line breaks are removed throughout, not just at the ends, so the states never meet
  // them.
  for (size_t i = first; i < last; ++i) {
    if (in[i] != '\t' && in[i] != '\n' && in[i] != '\r') trimmed += in[i];
  }
  in = std::move(trimmed);
  // Signed, to match the cursor, which the states move backwards.
  const auto n = static_cast<std::ptrdiff_t>(in.size());

  Url url;
  State state = State::kSchemeStart;
  CodePoints buffer;    // scheme, authority, host, port and query text
  std::string segment;  // the path segment being read, percent-encoded
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  std::ptrdiff_t p = 0;
  auto at = [&](std::ptrdiff_t i) { return i >= 0 && i < n ? in[i] : kEof; };
  auto remaining_starts_with = [&](char32_t c) { return at(p + 1) == c; };
  auto fail = [](const char* message) { return Result<Url, Failure>(Failure{message}); };

  for (;;) {
    const char32_t c = at(p);
    // Taken from the scheme at the start of each round, so it is still false in the round that
    // stores the scheme; that is why the scheme state asks url.special() again.
    const bool special = url.special();
    switch (state) {
      case State::kSchemeStart:
        if (is_alpha(c)) {
          buffer += lower(c);
          state = State::kScheme;
        } else {
          return fail("relative URL without a base");
        }
        break;
      case State::kScheme:
        if (is_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower(c);
        } else if (c == ':') {
          url.scheme = encode(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::kFile;
          } else if (url.special()) {
            state = State::kSpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            // Skips the first slash; the next state then sees the character after it and decides
            // whether a second slash opens an authority.
            state = State::kPathOrAuthority;
            ++p;
          } else {
            url.has_opaque_path = true;
            state = State::kOpaquePath;
          }
        } else {
          return fail("relative URL without a base");
        }
        break;
      case State::kSpecialAuthoritySlashes:
        if (c == '/' && remaining_starts_with('/')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kSpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;
      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;
      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p;
        }
        break;
      case State::kAuthority:
        if (c == '@') {
          // A second "@" shows that the earlier one belonged to the credentials, so it is put back
          // in escaped form: "a@b@h" gives the user name "a%40b". The "%" is outside the userinfo
          // set and is not escaped again.
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t b : buffer) {
            // Only the first colon separates the name from the password; later ones are escaped
            // into the password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(password_token_seen ? url.password : url.username, b, in_userinfo_set);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail("empty host");
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          buffer += c;
        }
        break;
      case State::kHost:
        // A colon inside brackets belongs to an IPv6 address and does not start the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("empty host");
          auto host = parse_host(buffer, special);
          if (!host) return fail(error_message(host.error()));
          url.host = std::move(host).value();
          buffer.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // Gives the delimiter to the path state. At the end of input it also keeps p below n, so
          // the loop runs another round instead of stopping here.
          --p;
          if (special && buffer.empty()) return fail("empty host");
          auto host = parse_host(buffer, special);
          if (!host) return fail(error_message(host.error()));
          url.host = std::move(host).value();
          buffer.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += c;
        }
        break;
      case State::kPort:
        if (is_ascii_digit(c)) {
          buffer += c;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // "h:" with nothing after the colon is accepted and leaves the port unset.
          if (!buffer.empty()) {
            uint32_t port = 0;
            for (char32_t d : buffer) {
              port = port * 10 + (d - '0');
              // Checked after each digit, so a long run of digits fails before the 32-bit value
              // can overflow.
              if (port > 65535) return fail("invalid port number");
            }
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::kPathStart;
          --p;
        } else {
          return fail("invalid port number");
        }
        break;
      case State::kFile:
        // Set at once because a file URL has a host even when none is written, and href() needs it
        // to print "//".
        url.host = std::string();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else {
          state = State::kPath;
          --p;
        }
        break;
      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          state = State::kPath;
          --p;
        }
        break;
      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          const std::string host_text = encode(buffer);
          if (windows_drive_letter(host_text)) {
            // The drive letter is the path's first segment, not a host.
            segment = host_text;
            state = State::kPath;
          } else if (buffer.empty()) {
            url.host = std::string();
            state = State::kPathStart;
          } else {
            auto host = parse_host(buffer, true);
            if (!host) return fail(error_message(host.error()));
            // "localhost" is stored as the empty host, so both spellings of a local file URL come
            // out the same.
            url.host = host.value() == "localhost" ? std::string() : std::move(host).value();
            state = State::kPathStart;
          }
          // Needed on each branch, since the query state later gathers its text in the same
          // buffer.
          buffer.clear();
        } else {
          buffer += c;
        }
        break;
      case State::kPathStart:
        if (special) {
          state = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = std::string();
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --p;
        }
        break;
      case State::kPath:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          // The segment is compared after encoding, which leaves "%" alone, so "%2e%2e" is still
          // recognised here.
          if (double_dot(segment)) {
            const bool keep_drive = url.scheme == "file" && url.path.size() == 1 &&
                                    normalized_windows_drive_letter(url.path[0]);
            if (!url.path.empty() && !keep_drive) url.path.pop_back();
            // When the dots end the path, an empty segment keeps the final slash: "/a/b/.."
            // becomes "/a/".
            if (!slash) url.path.emplace_back();
          } else if (single_dot(segment) && !slash) {
            url.path.emplace_back();
          } else if (!single_dot(segment)) {
            // Only the first segment of a file path is a drive, and "C|" is stored as "C:".
            if (url.scheme == "file" && url.path.empty() && windows_drive_letter(segment)) {
              segment[1] = ':';
            }
            url.path.push_back(segment);
          }
          segment.clear();
          if (c == '?') {
            url.query = std::string();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::kFragment;
          }
        } else {
          percent_encode(segment, c, in_path_set);
        }
        break;
      case State::kOpaquePath:
        if (c == '?') {
          url.query = std::string();
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::kFragment;
        } else if (c != kEof) {
          percent_encode(url.opaque_path, c, in_c0_control_set);
        }
        break;
      case State::kQuery:
        // The query is gathered whole and encoded here, with the set chosen by the scheme: the
        // single quote is escaped for special schemes only.
        if (c == '#' || c == kEof) {
          *url.query += percent_encode(buffer, special ? in_special_query_set : in_query_set);
          buffer.clear();
          if (c == '#') {
            url.fragment = std::string();
            state = State::kFragment;
          }
        } else {
          buffer += c;
        }
        break;
      case State::kFragment:
        if (c != kEof) percent_encode(*url.fragment, c, in_fragment_set);
        break;
    }
    // Tested after the state has run, so the state active at the end sees kEof once and can store
    // what it has gathered.
    if (p >= n) break;
    ++p;
  }
  return url;
}

std::string form_urlencoded_serialize(const QueryPairs& pairs) {
  std::string out;
  auto append = [&out](const std::string& text) {
    for (char32_t c : decode(text)) {
      if (c == ' ') {
        out += '+';
      } else {
        percent_encode(out, c, in_form_set);
      }
    }
  };
  for (const auto& [name, value] : pairs) {
    // The first pair always writes at least "=", so out is empty only before it, even when names
    // and values are empty.
    if (!out.empty()) out += '&';
    append(name);
    out += '=';
    append(value);
  }
  return out;
}

QueryPairs form_urlencoded_parse(std::string_view text) {
  QueryPairs pairs;
  size_t start = 0;
  // After the last sequence start becomes size + 1, which ends the loop; empty sequences, as in
  // "a=1&&b=2", are skipped.
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view sequence = text.substr(start, end - start);
    if (!sequence.empty()) {
      const size_t eq = sequence.find('=');
      // Without "=" the position is npos, so the whole sequence is the name and the value is
      // empty.
      std::string name(sequence.substr(0, eq));
      std::string value(eq == std::string_view::npos ? std::string_view()
                                                     : sequence.substr(eq + 1));
      // Must come before percent-decoding, otherwise a plus sign written as "%2B" would turn into
      // a space as well.
      for (char& ch : name) ch = ch == '+' ? ' ' : ch;
      for (char& ch : value) ch = ch == '+' ? ' ' : ch;
      // Repairs after decoding, since the escapes can produce bytes that are not valid UTF-8.
      pairs.emplace_back(shell::repair_utf8(percent_decode(name)),
                         shell::repair_utf8(percent_decode(value)));
    }
    start = end + 1;
  }
  return pairs;
}

void url_append_query_pairs(Url& url, const QueryPairs& pairs) {
  const std::string added = form_urlencoded_serialize(pairs);
  // A missing query and an empty one are treated alike, so the result does not start with "&".
  if (!url.query || url.query->empty()) {
    url.query = added;
  } else {
    (*url.query += '&') += added;
  }
}

// Leaves "+" as it is, unlike form parsing, and does not repair invalid UTF-8.
std::string url_percent_decode(std::string_view text) { return percent_decode(text); }

}  // namespace vorpane::updater
