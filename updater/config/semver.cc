// Reading and ordering semantic versions.
#include "updater/config/semver.h"

#include <algorithm>

#include "updater/config/text.h"

namespace vorpane::updater {

namespace {

// Parses semantic versions into numbers and identifier lists, orders them and writes them back in
// standard or Debian form. Parsing runs a cursor over the text: three numbers, then an optional
// pre-release and optional build metadata, and any text left over is a failure. Ordering is
// layered: identifiers are compared first, then lists of them, then precedence, and the total
// order adds build metadata on top. Equality uses that total order, so it sees build metadata
// although precedence does not.
bool is_identifier_char(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// An empty string also counts as all digits, so callers that care test the size themselves.
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return is_ascii_digit(c); });
}

// A cursor over text it does not own. Each reading method starts at pos and, on success, leaves it
// on the first character it did not take, which is where semver_parse looks for the next
// separator.
struct Parser {
  std::string_view text;
  size_t pos = 0;

  bool at_end() const { return pos >= text.size(); }

  std::string where() const {
    if (at_end()) return "unexpected end of input";
    // The whole character, not the first byte of one written in several.
    size_t length = 1;
    // A byte from 0xC0 up starts a multi-byte UTF-8 character; up to three continuation bytes are
    // added so that the message does not cut it.
    if (static_cast<unsigned char>(text[pos]) >= 0xC0) {
      while (length < 4 && pos + length < text.size() &&
             (static_cast<unsigned char>(text[pos + length]) & 0xC0) == 0x80) {
        ++length;
      }
    }
    return "unexpected character '" + std::string(text.substr(pos, length)) + "' at position " +
           std::to_string(pos);
  }

  Result<uint64_t, Failure> number(const char* part) {
    const size_t start = pos;
    uint64_t n = 0;
    while (!at_end() && is_ascii_digit(text[pos])) {
      const uint64_t d = static_cast<uint64_t>(text[pos] - '0');
      // Tests before multiplying, so n never wraps. With n at 1844674407370955161 a next digit of
      // 5 still fits, while 6 lowers the limit to 1844674407370955160 and is refused.
      if (n > (UINT64_MAX - d) / 10) {
        return Failure{std::string("value of ") + part + " exceeds 18446744073709551615"};
      }
      n = n * 10 + d;
      ++pos;
    }
    if (pos == start) return Failure{where() + " while parsing the " + part};
    // A lone "0" is valid; "01" and "00" are not.
    if (pos - start > 1 && text[start] == '0') {
      return Failure{std::string("invalid leading zero in the ") + part};
    }
    return n;
  }

  // Dot-separated identifiers up to the end or to `stop`.
  Result<std::vector<std::string>, Failure> identifiers(const char* part,
                                                        bool numeric_zeros_refused, char stop) {
    std::vector<std::string> out;
    for (;;) {
      const size_t start = pos;
      while (!at_end() && is_identifier_char(text[pos])) ++pos;
      const std::string_view id = text.substr(start, pos - start);
      // Catches "1.0.0-", two dots in a row and a trailing dot, since after a dot the loop always
      // comes back for another identifier.
      if (id.empty()) return Failure{std::string("empty identifier segment in the ") + part};
      // Only wholly numeric identifiers are held to this: "01" is refused but "01a" passes.
      if (numeric_zeros_refused && id.size() > 1 && id[0] == '0' && all_digits(id)) {
        return Failure{std::string("invalid leading zero in the ") + part};
      }
      out.emplace_back(id);
      if (!at_end() && text[pos] == '.') {
        ++pos;
        continue;
      }
      if (at_end() || text[pos] == stop) return out;
      return Failure{where() + " while parsing the " + part};
    }
  }
};

// Identifiers as pre-release identifiers are compared: numbers by value (with leading zeros,
// which build metadata allows, by length first), numbers below the rest, the rest by bytes.
int compare_identifier(const std::string& a, const std::string& b) {
  const bool an = all_digits(a);
  const bool bn = all_digits(b);
  if (an && bn) {
    // A string of zeros has no other character to find, so the minimum turns npos into the size
    // and leaves an empty view.
    const std::string_view at =
        std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size()));
    const std::string_view bt =
        std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size()));
    // Without leading zeros the longer number is the larger, and equal lengths compare as text.
    // Nothing is converted, so identifiers of any length work: "9" is below "10" by length.
    if (at.size() != bt.size()) return at.size() < bt.size() ? -1 : 1;
    if (const int c = at.compare(bt); c != 0) return c < 0 ? -1 : 1;
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // fewer leading zeros first
    return 0;
  }
  if (an != bn) return an ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The first differing identifier decides; if one list is a prefix of the other, the shorter is
// lower, so "alpha" comes before "alpha.1".
int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (const int c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Compares rather than subtracts, because an unsigned difference would wrap.
int compare_numbers(uint64_t a, uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += '.';
    out += ids[i];
  }
  return out;
}

}  // namespace

std::string Semver::to_string() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) (out += '-') += joined(pre);
  if (!build.empty()) (out += '+') += joined(build);
  return out;
}

Result<Semver, Failure> semver_parse(std::string_view text) {
  if (text.empty()) return Failure{"empty string, expected a semantic version"};
  Parser p{text};
  Semver v;
  const char* parts[] = {"major version number", "minor version number", "patch version number"};
  uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = p.number(parts[i]);
    if (!n) return n.error();
    *fields[i] = n.value();
    // A dot is required after the first two numbers only. "1.2" therefore fails at the end of
    // input after the minor number, and the second dot-free end is accepted only after the patch.
    if (i < 2) {
      if (p.at_end() || text[p.pos] != '.') {
        return Failure{p.where() + " after the " + std::string(parts[i])};
      }
      ++p.pos;
    }
  }
  if (!p.at_end() && text[p.pos] == '-') {
    ++p.pos;
    auto pre = p.identifiers("pre-release identifier", true, '+');
    if (!pre) return pre.error();
    v.pre = std::move(pre).value();
  }
  // Tested after the pre-release, which fixes the order of the two parts. A hyphen after "+"
  // belongs to the build metadata, as in "1.0.0+a-b".
  if (!p.at_end() && text[p.pos] == '+') {
    ++p.pos;
    auto build = p.identifiers("build metadata", false, '+');
    if (!build) return build.error();
    v.build = std::move(build).value();
  }
  if (!p.at_end()) return Failure{p.where() + " after the version"};
  return v;
}

int semver_precedence(const Semver& a, const Semver& b) {
  if (const int c = compare_numbers(a.major, b.major); c != 0) return c;
  if (const int c = compare_numbers(a.minor, b.minor); c != 0) return c;
  if (const int c = compare_numbers(a.patch, b.patch); c != 0) return c;
  // A version without a pre-release ranks above one with it.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  return compare_lists(a.pre, b.pre);
}

int semver_compare(const Semver& a, const Semver& b) {
  if (const int c = semver_precedence(a, b); c != 0) return c;
  return compare_lists(a.build, b.build);
}

// "1.0.0+1" and "1.0.0+01" are unequal too, since the identifier comparison falls back to the
// count of leading zeros.
bool operator==(const Semver& a, const Semver& b) { return semver_compare(a, b) == 0; }

std::string debian_version(const Semver& version) {
  std::string out = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                    std::to_string(version.patch);
  if (!version.pre.empty()) (out += '~') += joined(version.pre);
  if (!version.build.empty()) (out += '+') += joined(version.build);
  return out;
}

std::string debian_version(std::string_view version) {
  const auto parsed = semver_parse(version);
  return parsed ? debian_version(*parsed) : std::string(version);
}

}  // namespace vorpane::updater
