// Strict JSON reading and compact, always-valid JSON writing.
#include "base/json.h"

#include <charconv>

namespace vorpane::engine {
namespace {

// Turns values into compact JSON text and reads JSON text back as a stream of tokens. For writing,
// one escaping routine serves output and size counting alike, and JsonWriter appends to a string
// it does not own, with a single flag deciding where commas go. For reading, next and peek share
// one scanner, which checks structure with a stack of open containers and an expected-next state,
// and leaves the token's text in value_, to be used before the next token is read. The number
// helpers convert that text exactly, without floating point.
constexpr char kHex[] = "0123456789abcdef";

// Counts the bytes a JSON string would take instead of writing them.
struct ByteCount {
  std::size_t n = 0;
  // Mirrors the std::string calls that append_escaped makes; a new kind of call there needs a
  // counterpart here.
  void append(std::string_view s) { n += s.size(); }
  void push_back(char) { ++n; }
};

// True when every byte of s stands for itself in a JSON string: printable ASCII other than '"'
// and '\\'. One pass without an early exit, which the compiler turns into wide compares; most
// paths and names are plain.
bool plain_text(std::string_view s) {
  bool escaped = false;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    escaped |= (c < 0x20) | (c >= 0x80) | (c == '"') | (c == '\\');
  }
  return !escaped;
}

// The one escaping rule, written into a std::string or counted.
template <typename Out>
void append_escaped(Out& out, std::string_view s) {
  out.push_back('"');
  if (plain_text(s)) {
    out.append(s);
    out.push_back('"');
    return;
  }
  std::size_t run = 0;  // start of the pending run of bytes copied as they are
  // Copies the pending bytes in one append. For a, line feed, b: the line feed at index 1 flushes
  // "a", its escape is written, run becomes 2, and the last flush adds "b".
  auto flush = [&](std::size_t end) { out.append(s.substr(run, end - run)); };
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t bad = 0;
      const std::size_t n = utf8_sequence_at(s, i, &bad);
      // A well-formed sequence stays in the pending run and is copied with it later. Otherwise the
      // bad bytes are replaced by one U+FFFD, and the loop moves on by the length reported in bad,
      // which must therefore be above zero.
      if (n != 0) {
        i += n;
        continue;
      }
      flush(i);
      out.append("\xEF\xBF\xBD");
      i += bad;
      run = i;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    flush(i);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    ++i;
    run = i;
  }
  flush(s.size());
  out.push_back('"');
}

}  // namespace

void json_append_string(std::string& out, std::string_view s) { append_escaped(out, s); }

// Runs the same template as json_append_string with a counter as the target, so the size and the
// written text cannot drift apart when the escaping changes.
std::size_t json_string_size(std::string_view s) {
  ByteCount count;
  append_escaped(count, s);
  return count.n;
}

// ---- JsonWriter ----------------------------------------------------------------------------

void JsonWriter::before_value() {
  if (need_comma_) out_.push_back(',');
  need_comma_ = true;
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  need_comma_ = false;
  return *this;
}
JsonWriter& JsonWriter::end_object() {
  out_.push_back('}');
  // The closed container is itself a finished value of its parent, so whatever follows needs a
  // comma. No stack is needed for this, but nothing checks that begin and end calls match either.
  need_comma_ = true;
  return *this;
}
JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  need_comma_ = false;
  return *this;
}
JsonWriter& JsonWriter::end_array() {
  out_.push_back(']');
  need_comma_ = true;
  return *this;
}
JsonWriter& JsonWriter::key(std::string_view k) {
  before_value();
  json_append_string(out_, k);
  out_.push_back(':');
  need_comma_ = false;
  return *this;
}
JsonWriter& JsonWriter::string(std::string_view s) {
  before_value();
  json_append_string(out_, s);
  return *this;
}
// Does the work of key with the suffix added, but writes k without escaping, so k must hold no
// quotation mark, backslash or control character.
JsonWriter& JsonWriter::exact_key(std::string_view k) {
  before_value();
  out_.push_back('"');
  out_.append(k);  // keys are ASCII names
  out_.append("_exact\":");
  need_comma_ = false;
  return *this;
}
JsonWriter& JsonWriter::exact_string(std::string_view path) {
  // The exact form is built apart and then passed through string, so it gets the same escaping and
  // comma handling as other text.
  std::string form;
  append_exact_form(form, path);
  return string(form);
}
JsonWriter& JsonWriter::path_member(std::string_view k, std::string_view path) {
  key(k).string(path);
  if (!needs_exact_form(path)) return *this;
  return exact_key(k).exact_string(path);
}
JsonWriter& JsonWriter::number(std::uint64_t v) {
  before_value();
  // The longest 64-bit value takes 20 characters, so the conversion always fits and its error code
  // needs no check.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}
JsonWriter& JsonWriter::signed_number(std::int64_t v) {
  before_value();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}
JsonWriter& JsonWriter::boolean(bool v) {
  before_value();
  out_.append(v ? "true" : "false");
  return *this;
}
JsonWriter& JsonWriter::null() {
  before_value();
  out_.append("null");
  return *this;
}
// The text is not checked: an empty or malformed piece would make the whole output malformed.
JsonWriter& JsonWriter::raw(std::string_view json) {
  before_value();
  out_.append(json);
  return *this;
}

// ---- JsonReader ----------------------------------------------------------------------------

void JsonReader::skip_ws() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

// Scans ahead and keeps the result, errors included, until next hands it out. The scan also
// replaces value_, so after a peek text() already belongs to the peeked token, and the text of the
// one before must have been used or copied.
Result<JsonToken> JsonReader::peek() {
  if (!have_peek_) {
    peeked_ = scan();
    have_peek_ = true;
  }
  return peeked_;
}

Result<JsonToken> JsonReader::next() {
  if (have_peek_) {
    have_peek_ = false;
    return peeked_;
  }
  return scan();
}

Result<JsonToken> JsonReader::scan() {
  using R = Result<JsonToken>;
  // Run after each complete value, including a container that has just been popped. With no
  // container left the top-level value is finished, and only white space may follow.
  auto after_value = [&] {
    if (stack_.empty()) {
      done_ = true;
    } else {
      expect_ = Expect::kCommaOrEnd;
    }
  };
  skip_ws();
  if (done_) {
    if (pos_ == text_.size()) return JsonToken::kEnd;
    return R::failure(err::kSyntaxError);
  }
  if (pos_ == text_.size()) return R::failure(err::kUnexpectedEndOfInput);
  char c = text_[pos_];

  if (expect_ == Expect::kCommaOrEnd) {
    // Only reached inside a container: this state is set by after_value when the stack is not
    // empty, so back() is valid.
    const char close = stack_.back() == '{' ? '}' : ']';
    if (c == close) {
      ++pos_;
      stack_.pop_back();
      after_value();
      return close == '}' ? JsonToken::kObjectEnd : JsonToken::kArrayEnd;
    }
    if (c != ',') return R::failure(err::kSyntaxError);
    ++pos_;
    // Uses the states that do not allow an end, so a trailing comma as in [1,] or {"a":1,} is a
    // syntax error, while [] and {} pass through the other two.
    expect_ = stack_.back() == '{' ? Expect::kKey : Expect::kValue;
    skip_ws();
    if (pos_ == text_.size()) return R::failure(err::kUnexpectedEndOfInput);
    c = text_[pos_];
  }

  if (expect_ == Expect::kKeyOrEnd || expect_ == Expect::kKey) {
    if (c == '}' && expect_ == Expect::kKeyOrEnd) {
      ++pos_;
      stack_.pop_back();
      after_value();
      return JsonToken::kObjectEnd;
    }
    if (c != '"') return R::failure(err::kSyntaxError);
    // A key is returned as kString just like a string value; the caller tells them apart by
    // position. Its colon is consumed here too, so a missing colon is reported with the key, not
    // with the value.
    if (const ErrorCode e = read_string()) return R::failure(e);
    skip_ws();
    if (pos_ == text_.size()) return R::failure(err::kUnexpectedEndOfInput);
    if (text_[pos_] != ':') return R::failure(err::kSyntaxError);
    ++pos_;
    expect_ = Expect::kValue;
    return JsonToken::kString;
  }

  if (expect_ == Expect::kValueOrEnd && c == ']') {
    ++pos_;
    stack_.pop_back();
    after_value();
    return JsonToken::kArrayEnd;
  }

  // A value.
  switch (c) {
    case '{':
    case '[':
      // Checked before the push, so 256 nested containers are accepted and the 257th is refused.
      // The bound also limits how far stack_ can grow.
      if (stack_.size() >= kMaxDepth) return R::failure(err::kValueTooLong);
      ++pos_;
      stack_.push_back(c);
      expect_ = c == '{' ? Expect::kKeyOrEnd : Expect::kValueOrEnd;
      return c == '{' ? JsonToken::kObjectBegin : JsonToken::kArrayBegin;
    case '"':
      if (const ErrorCode e = read_string()) return R::failure(e);
      after_value();
      return JsonToken::kString;
    case 't':
    case 'f':
    case 'n': {
      const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      // Text that ends partway through the word, such as "tr", counts as cut short; "trx" is a
      // syntax error. For "truex" the word is accepted here and the x is refused by the next scan.
      if (text_.substr(pos_, word.size()) != word) {
        return R::failure(text_.size() - pos_ < word.size() &&
                                  word.substr(0, text_.size() - pos_) == text_.substr(pos_)
                              ? err::kUnexpectedEndOfInput
                              : err::kSyntaxError);
      }
      pos_ += word.size();
      after_value();
      return c == 't' ? JsonToken::kTrue : c == 'f' ? JsonToken::kFalse : JsonToken::kNull;
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        if (const ErrorCode e = read_number()) return R::failure(e);
        after_value();
        return JsonToken::kNumber;
      }
      return R::failure(err::kSyntaxError);
  }
}

// Leaves the decoded contents in value_. Without escapes that is a view into the input text; with
// escapes it is a view into buf_, which the next escaped string overwrites. Callers that keep the
// text longer must copy it.
ErrorCode JsonReader::read_string() {
  ++pos_;  // opening quote
  const std::size_t start = pos_;
  // Fast path: no escapes.
  while (pos_ < text_.size() && text_[pos_] != '"' && text_[pos_] != '\\' &&
         static_cast<unsigned char>(text_[pos_]) >= 0x20) {
    ++pos_;
  }
  if (pos_ == text_.size()) return err::kUnexpectedEndOfInput;
  if (text_[pos_] == '"') {
    value_ = text_.substr(start, pos_ - start);
    ++pos_;
    // UTF-8 is checked once, over the whole contents, since the loop above looks only for the
    // quote, backslash and control bytes. The escaped path does the same at its closing quote.
    return is_valid_utf8(value_) ? err::kOk : err::kSyntaxError;
  }
  // Reached at a backslash or a raw control byte. The plain part read so far is kept, and the loop
  // below goes on from pos_, refusing the control byte.
  buf_.assign(text_.substr(start, pos_ - start));
  auto hex4 = [&](std::size_t at, std::uint32_t* out) {
    if (at + 4 > text_.size()) return false;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char h = text_[at + k];
      v <<= 4;
      if (h >= '0' && h <= '9') {
        v |= h - '0';
      } else if ((h | 0x20) >= 'a' && (h | 0x20) <= 'f') {
        v |= (h | 0x20) - 'a' + 10;
      } else {
        return false;
      }
    }
    *out = v;
    return true;
  };
  while (pos_ < text_.size()) {
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      value_ = buf_;
      return is_valid_utf8(value_) ? err::kOk : err::kSyntaxError;
    }
    if (c < 0x20) return err::kSyntaxError;
    if (c != '\\') {
      buf_.push_back(static_cast<char>(c));
      ++pos_;
      continue;
    }
    if (pos_ + 1 >= text_.size()) return err::kUnexpectedEndOfInput;
    const char e = text_[pos_ + 1];
    pos_ += 2;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        buf_.push_back(e);
        break;
      case 'b':
        buf_.push_back('\b');
        break;
      case 'f':
        buf_.push_back('\f');
        break;
      case 'n':
        buf_.push_back('\n');
        break;
      case 'r':
        buf_.push_back('\r');
        break;
      case 't':
        buf_.push_back('\t');
        break;
      case 'u': {
        std::uint32_t cp;
        if (!hex4(pos_, &cp)) return err::kSyntaxError;
        pos_ += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t lo;
          if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u' ||
              !hex4(pos_ + 2, &lo) || lo < 0xDC00 || lo > 0xDFFF) {
            return err::kSyntaxError;
          }
          pos_ += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return err::kSyntaxError;
        }
        append_utf8_codepoint(buf_, cp);
        break;
      }
      default:
        return err::kSyntaxError;
    }
  }
  return err::kUnexpectedEndOfInput;
}

// Expects pos_ at a minus sign or digit, as scan ensures. Only the shape is checked and the text
// kept; range is left to the conversion helpers, so a number of any length passes here.
ErrorCode JsonReader::read_number() {
  const std::size_t start = pos_;
  auto digit = [&](std::size_t at) {
    return at < text_.size() && text_[at] >= '0' && text_[at] <= '9';
  };
  if (text_[pos_] == '-') ++pos_;
  if (pos_ == text_.size()) return err::kUnexpectedEndOfInput;
  // A leading zero ends the whole part. For "01" the token is "0", and the next scan refuses the 1
  // because it expects a comma or an end.
  if (text_[pos_] == '0') {
    ++pos_;
  } else if (digit(pos_)) {
    while (digit(pos_)) ++pos_;
  } else {
    return err::kSyntaxError;
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    if (!digit(pos_)) return pos_ == text_.size() ? err::kUnexpectedEndOfInput : err::kSyntaxError;
    while (digit(pos_)) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digit(pos_)) return pos_ == text_.size() ? err::kUnexpectedEndOfInput : err::kSyntaxError;
    while (digit(pos_)) ++pos_;
  }
  value_ = text_.substr(start, pos_ - start);
  return err::kOk;
}

// Counts open containers until the count is back to zero; a plain value ends the loop after one
// token. For [1,{"a":2}] the depth goes 1, 2, 1, 0. Since it goes through next, a peeked token is
// taken first and skipped text is still checked for syntax.
ErrorCode JsonReader::skip_value() {
  int depth = 0;
  do {
    auto t = next();
    if (!t) return t.code();
    switch (t.value()) {
      case JsonToken::kObjectBegin:
      case JsonToken::kArrayBegin:
        ++depth;
        break;
      case JsonToken::kObjectEnd:
      case JsonToken::kArrayEnd:
        --depth;
        break;
      case JsonToken::kString:
        // Inside an object a string at a key position is followed by its value.
        break;
      case JsonToken::kEnd:
        return err::kUnexpectedEndOfInput;
      default:
        break;
    }
  } while (depth > 0);
  return err::kOk;
}

// Takes a token to find out, so a peeked one is used up. Anything other than kEnd, even a
// well-formed token, gives kSyntaxError.
ErrorCode JsonReader::expect_end() {
  auto t = next();
  if (!t) return t.code();
  return t.value() == JsonToken::kEnd ? err::kOk : err::kSyntaxError;
}

// Collects whole and fraction digits as one string and moves the decimal point by text, so large
// values lose no precision. It takes forms the reader refuses as number tokens, such as "007",
// which can arrive inside a JSON string.
Result<std::uint64_t> parse_u64_text(std::string_view t) {
  using R = Result<std::uint64_t>;
  std::size_t i = 0;
  if (t.empty() || t[0] == '-' || t[0] == '+') return R::failure(err::kInvalidNumber);
  std::string digits;
  std::int64_t frac_len = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') digits.push_back(t[i++]);
  if (digits.empty()) return R::failure(err::kInvalidNumber);
  if (i < t.size() && t[i] == '.') {
    ++i;
    const std::size_t before = digits.size();
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') digits.push_back(t[i++]);
    frac_len = static_cast<std::int64_t>(digits.size() - before);
    if (frac_len == 0) return R::failure(err::kInvalidNumber);
  }
  std::int64_t exp = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    if (i == t.size()) return R::failure(err::kInvalidNumber);
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      // Stops growing once it reaches 100000, so a very long exponent cannot overflow; the
      // remaining digits are still consumed and checked.
      if (exp < 100000) exp = exp * 10 + (t[i] - '0');
      ++i;
    }
    if (neg) exp = -exp;
  }
  if (i != t.size()) return R::failure(err::kInvalidNumber);
  // Strip leading zeros; a value of zero is zero whatever its exponent.
  const std::size_t nz = digits.find_first_not_of('0');
  if (nz == std::string::npos) return std::uint64_t{0};
  digits.erase(0, nz);
  // Number of zeros to append, or to drop when negative. "1.50e1" gives digits 150, two of them
  // fraction, and exponent 1: the shift is -1, one zero is dropped and the result is 15. "0.5"
  // would have to drop a 5, so it is refused.
  std::int64_t shift = exp - frac_len;
  while (shift < 0) {
    if (digits.empty() || digits.back() != '0') return R::failure(err::kInvalidNumber);
    digits.pop_back();
    ++shift;
  }
  // The largest 64-bit value has 20 digits. Testing shift first keeps the sum small and limits the
  // zeros appended below; 20-digit values that are still too large are caught by from_chars.
  if (shift > 20 || digits.size() + static_cast<std::size_t>(shift) > 20) {
    return R::failure(err::kOverflow);
  }
  digits.append(static_cast<std::size_t>(shift), '0');
  std::uint64_t v = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (r.ec != std::errc()) return R::failure(err::kOverflow);
  return v;
}

Result<std::uint64_t> json_read_u64(JsonReader& r) {
  auto t = r.next();
  if (!t) return Result<std::uint64_t>::failure(t.code());
  if (t.value() != JsonToken::kNumber && t.value() != JsonToken::kString) {
    return Result<std::uint64_t>::failure(err::kUnexpectedToken);
  }
  return parse_u64_text(r.text());
}

namespace {

// The signed value of the current token's text, when its kind is allowed.
Result<std::int64_t> read_i64_token(JsonReader& r, bool string_too) {
  auto t = r.next();
  if (!t) return Result<std::int64_t>::failure(t.code());
  if (t.value() != JsonToken::kNumber && !(string_too && t.value() == JsonToken::kString)) {
    return Result<std::int64_t>::failure(err::kUnexpectedToken);
  }
  std::string_view text = r.text();
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  auto magnitude = parse_u64_text(text);
  if (!magnitude) return Result<std::int64_t>::failure(magnitude.code());
  // The negative side reaches one further: 9223372036854775808 is accepted only with a minus sign.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (magnitude.value() > limit) return Result<std::int64_t>::failure(err::kOverflow);
  // Negated while unsigned, because 2^63 has no positive signed counterpart to negate.
  if (negative) return static_cast<std::int64_t>(0 - magnitude.value());
  return static_cast<std::int64_t>(magnitude.value());
}

}  // namespace

Result<std::int64_t> json_read_i64(JsonReader& r) { return read_i64_token(r, false); }

Result<std::int64_t> json_read_i64_or_string(JsonReader& r) { return read_i64_token(r, true); }

Result<std::vector<std::string>> read_json_string_array(std::string_view text) {
  using R = Result<std::vector<std::string>>;
  JsonReader r(text);
  auto t = r.next();
  if (!t) return R::failure(t.code());
  if (t.value() != JsonToken::kArrayBegin) return R::failure(err::kUnexpectedToken);
  std::vector<std::string> out;
  for (;;) {
    auto e = r.next();
    if (!e) return R::failure(e.code());
    if (e.value() == JsonToken::kArrayEnd) break;
    if (e.value() != JsonToken::kString) return R::failure(err::kUnexpectedToken);
    // Copied, because the view from text() does not outlast the following tokens.
    out.emplace_back(r.text());
  }
  // Without this, text after the closing bracket would go unnoticed, since the loop stops there.
  if (const ErrorCode e = r.expect_end()) return R::failure(e);
  return out;
}

void json_append_string_array(std::string& out, const std::vector<std::string>& items) {
  // A new writer starts without a pending comma whatever out already holds, so a caller adding the
  // array to a longer text places the separator itself.
  JsonWriter w(out);
  w.begin_array();
  for (const std::string& s : items) w.string(s);
  w.end_array();
}

}  // namespace vorpane::engine
