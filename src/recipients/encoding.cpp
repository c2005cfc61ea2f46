/*
 * Works out which encoding a file is in and hands its text on as UTF-8. detect_encoding reads to
 * the end, unless UTF-16 shows at once, and fills an Encoding; TextSource::start takes it, and
 * next delivers the text in pieces cut between characters. An empty converter name means the bytes
 * are UTF-8 already and pass through without ICU. Otherwise undecodable input becomes U+FDD0 and
 * sets a flag, as in decode_bytes, which converts a text held in memory. Detection and reading
 * both move the descriptor's offset, so each goes back to the start first.
 */
#include "recipients/internal/encoding.h"

#include <uchardet/uchardet.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>

#include "recipients/internal/failure.h"
#include "recipients/internal/label_text.h"
#include "recipients/internal/shown_text.h"

namespace parcelo::recipients {
namespace {

constexpr size_t kPiece = 1 << 20;
constexpr size_t kSampleBytes = 64 << 10;
constexpr size_t kSampleLine = 512;

// The encodings uchardet names for Latin-script text. It cannot tell code
// page 437, and on short texts it picks among these almost at random, so
// for them the choice between Windows-1252 and code page 437 is ours.
bool latin_answer(const std::string& name) {
  // The empty name, for no answer from uchardet, is in the set, so that case too is settled by
  // word_score.
  static const std::set<std::string> latin = {"",
                                              "ASCII",
                                              "UTF-8",
                                              "ISO-8859-1",
                                              "ISO-8859-2",
                                              "ISO-8859-3",
                                              "ISO-8859-4",
                                              "ISO-8859-9",
                                              "ISO-8859-10",
                                              "ISO-8859-13",
                                              "ISO-8859-14",
                                              "ISO-8859-15",
                                              "ISO-8859-16",
                                              "WINDOWS-1250",
                                              "WINDOWS-1252",
                                              "WINDOWS-1254",
                                              "WINDOWS-1257",
                                              "WINDOWS-1258",
                                              "MAC-CENTRALEUROPE",
                                              "MAC-ROMAN",
                                              "IBM437",
                                              "IBM850",
                                              "IBM852",
                                              "VISCII"};
  std::string up = name;
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return latin.count(up) > 0;
}

// What each byte 128-255 is in a single-byte encoding; 0 where undefined.
std::array<char32_t, 128> high_bytes(const char* converter) {
  std::array<char32_t, 128> t{};
  UErrorCode st = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(converter, &st);
  if (U_FAILURE(st)) return t;
  // Without this, an undefined byte would come out as a substitute character instead of an error,
  // and its entry would not stay 0.
  ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &st);
  for (int b = 128; b < 256; ++b) {
    const char in = static_cast<char>(b);
    UChar out[4];
    st = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(cnv, out, 4, &in, 1, &st);
    if (U_SUCCESS(st) && n == 1) t[b - 128] = out[0];
  }
  ucnv_close(cnv);
  return t;
}

bool latin_letter(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  const int8_t type = u_charType(u);
  if (type != U_UPPERCASE_LETTER && type != U_LOWERCASE_LETTER && type != U_TITLECASE_LETTER)
    return false;
  UErrorCode st = U_ZERO_ERROR;
  return uscript_getScript(u, &st) == USCRIPT_LATIN;
}

// Typographic quotes and dashes, which sit at the edges of words and (the
// apostrophes) inside them.
bool quote_or_dash(char32_t c) {
  return c == 0x2018 || c == 0x2019 || c == 0x201A || c == 0x201C || c == 0x201D || c == 0x201E ||
         c == 0x2039 || c == 0x203A || c == 0x00B4 || c == 0x2013 || c == 0x2014;
}

// How well the sample reads as words in an encoding: letters in and next to
// words count for it, symbols and undefined bytes inside words against.
int word_score(const std::string& sample, const std::array<char32_t, 128>& table) {
  auto wordish = [&](size_t i) {
    const auto b = static_cast<unsigned char>(sample[i]);
    return b >= 0x80 || std::isalpha(b);
  };
  // For M, byte FC, ller, windows-1252 gives a u umlaut inside a word and 2 points, while code
  // page 437 gives a superscript n and costs 3.
  int score = 0;
  for (size_t i = 0; i < sample.size(); ++i) {
    const auto b = static_cast<unsigned char>(sample[i]);
    if (b < 0x80) continue;
    const char32_t c = table[b - 128];
    const bool left = i > 0 && wordish(i - 1), right = i + 1 < sample.size() && wordish(i + 1);
    // A converter may map an unassigned byte to a control character instead of failing, so both
    // cases cost the same.
    if (c == 0 || u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR) {
      score -= 3;
    } else if (latin_letter(c) || (quote_or_dash(c) && (left || right))) {
      score += left || right ? 2 : 1;
    } else if (left && right) {
      score -= 3;
    }
  }
  return score;
}

// Streaming check that bytes are valid UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
class Utf8Check {
 public:
  // need_, lo_ and hi_ carry over between calls, so a character may be split across two reads;
  // after the first bad byte valid_ stays false.
  void feed(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n && valid_; ++i) {
      if (need_ == 0) {
        // Eight plain bytes at a time.
        while (i + 8 <= n) {
          uint64_t w;
          std::memcpy(&w, p + i, 8);
          if (w & 0x8080808080808080ull) break;
          i += 8;
        }
        if (i == n) break;
      }
      const unsigned char b = p[i];
      if (need_ == 0) {
        if (b < 0x80) continue;
        if (b >= 0xC2 && b <= 0xDF) {
          start(1, 0x80, 0xBF);
        } else if (b == 0xE0) {
          // With a second byte below A0 the character would fit in fewer bytes: E0 80 80 would be
          // an overlong U+0000.
          start(2, 0xA0, 0xBF);
        } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
          start(2, 0x80, 0xBF);
        } else if (b == 0xED) {
          start(2, 0x80, 0x9F);
        } else if (b == 0xF0) {
          start(3, 0x90, 0xBF);
        } else if (b >= 0xF1 && b <= 0xF3) {
          start(3, 0x80, 0xBF);
        } else if (b == 0xF4) {
          // F4 90 80 80 would be U+110000, one past the last code point.
          start(3, 0x80, 0x8F);
        } else {
          valid_ = false;
        }
      } else {
        valid_ = b >= lo_ && b <= hi_;
        // The narrowed range holds only for the byte right after the lead; later ones take the
        // full 80 to BF.
        lo_ = 0x80;
        hi_ = 0xBF;
        --need_;
      }
    }
  }
  bool valid() const { return valid_ && need_ == 0; }

 private:
  void start(int need, unsigned char lo, unsigned char hi) {
    need_ = need;
    lo_ = lo;
    hi_ = hi;
  }
  bool valid_ = true;
  int need_ = 0;
  unsigned char lo_ = 0x80, hi_ = 0xBF;
};

void mark_invalid(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t,
                  UConverterCallbackReason reason, UErrorCode* err) {
  // ICU also calls this when the converter is reset or closed; those calls carry no text and must
  // leave the flag alone.
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  *static_cast<bool*>(const_cast<void*>(context)) = true;
  *err = U_ZERO_ERROR;
  // A noncharacter, which ordinary text does not contain, so that the spot can be found again
  // after conversion. Writing it in place of the bad bytes lets the conversion go on.
  const UChar marker = 0xFDD0;
  ucnv_cbToUWriteUChars(args, &marker, 1, 0, err);
}

// Length of the whole characters at the start of `s`; the rest is the
// beginning of one that continues in the next piece.
size_t whole_characters(const std::string& s) {
  const size_t n = s.size();
  // Steps back over continuation bytes to the last lead byte. With C3 at the very end, len 2
  // exceeds back 1 and the byte is held over, while C3 BC counts as whole.
  for (size_t back = 1; back <= 4 && back <= n; ++back) {
    const auto b = static_cast<unsigned char>(s[n - back]);
    if ((b & 0xC0) == 0x80) continue;
    const size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return len > back ? n - back : n;
  }
  // The text is empty or has only continuation bytes within reach: nothing is held back, since no
  // next piece would complete it.
  return n;
}

std::string friendly(const std::string& converter) {
  if (converter == "windows-1252") return "Windows-1252";
  if (converter == "ibm-437") return "code page 437";
  return converter;
}

}  // namespace

Status named_encoding(const std::string& name, Encoding& out) {
  UErrorCode st = U_ZERO_ERROR;
  // ICU is opened only to check the name. An empty one is turned down, since an empty converter
  // would tell TextSource::start not to convert.
  UConverter* cnv = name.empty() ? nullptr : ucnv_open(name.c_str(), &st);
  if (!cnv || U_FAILURE(st)) {
    if (cnv) ucnv_close(cnv);
    return failure("unknown encoding " + quoted_text(name));
  }
  ucnv_close(cnv);
  out = Encoding{name, name, false};
  return {};
}

Status decode_bytes(std::string_view bytes, const std::string& charset, std::string& utf8) {
  UErrorCode st = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(charset.c_str(), &st);
  if (!cnv || U_FAILURE(st)) {
    if (cnv) ucnv_close(cnv);
    return failure("unknown character set " + quoted_text(charset));
  }
  bool invalid = false;
  ucnv_setToUCallBack(cnv, mark_invalid, &invalid, nullptr, nullptr, &st);
  // Room for two UTF-16 units per byte; should that not do, ICU reports an overflow and the text
  // is refused.
  std::u16string wide(bytes.size() * 2 + 4, u'\0');
  const int32_t n =
      ucnv_toUChars(cnv, reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()),
                    bytes.data(), static_cast<int32_t>(bytes.size()), &st);
  ucnv_close(cnv);
  if (U_FAILURE(st)) return failure(std::string("conversion failed: ") + u_errorName(st));
  utf8.clear();
  icu::UnicodeString(false, reinterpret_cast<const UChar*>(wide.data()), n).toUTF8String(utf8);
  return {};
}

Status detect_encoding(int fd, int64_t size, Encoding& out) {
  out = Encoding{};
  out.detected = true;
  std::string buf(kPiece, '\0');
  Utf8Check utf8;
  std::string sample, line;
  bool line_high = false, first = true, utf8_mark = false;
  if (lseek(fd, 0, SEEK_SET) < 0) {
    return failure(std::strerror(errno));
  }
  for (int64_t done = 0; done < size;) {
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return failure(std::strerror(errno));
    }
    if (n == 0) break;
    const auto* p = reinterpret_cast<const unsigned char*>(buf.data());
    if (first) {
      first = false;
      if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        utf8_mark = true;
      } else if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
        out.converter = p[0] == 0xFF ? "UTF-16LE" : "UTF-16BE";
        out.label = out.converter;
        return {};
      } else {
        // UTF-16 without a mark: NUL in every other byte of plain text.
        size_t even = 0, odd = 0, look = std::min<size_t>(n, 4096);
        for (size_t i = 0; i < look; ++i)
          if (p[i] == 0) (i % 2 ? odd : even)++;
        // ASCII text in little-endian has its NULs at odd offsets: 4,096 bytes give 2,048 odd
        // ones, over the third needed, and none at even ones, under the twentieth allowed.
        if (look >= 8 && odd * 3 >= look && even * 20 < look) {
          out.converter = out.label = "UTF-16LE";
          return {};
        }
        if (look >= 8 && even * 3 >= look && odd * 20 < look) {
          out.converter = out.label = "UTF-16BE";
          return {};
        }
      }
    }
    // Goes on even when the sample is full, as one bad sequence near the end of the file rules out
    // plain UTF-8.
    utf8.feed(p, static_cast<size_t>(n));
    // Lines with bytes above 127 make the sample; plain lines are skipped whole.
    const auto* end = p + n;
    for (const unsigned char* q = p; q < end && sample.size() < kSampleBytes;) {
      const auto* nl = static_cast<const unsigned char*>(std::memchr(q, '\n', end - q));
      const unsigned char* stop = nl ? nl : end;
      bool high = line_high;
      for (const unsigned char* r = q; r < stop && !high; ++r) high = *r >= 0x80;
      if (high || !line.empty()) {
        line.append(reinterpret_cast<const char*>(q),
                    std::min<size_t>(stop - q, kSampleLine - std::min(kSampleLine, line.size())));
        line_high = high;
      }
      if (nl) {
        if (line_high) sample += line + "\n";
        line.clear();
        line_high = false;
      }
      q = nl ? nl + 1 : end;
    }
    done += n;
  }
  if (line_high && sample.size() < kSampleBytes) sample += line;
  // Plain ASCII and empty files land here as well. Valid text needs no converter, but text with a
  // mark and bad bytes goes through ICU so that mark_invalid sees them.
  if (utf8.valid() || utf8_mark) {
    // With a mark, invalid sequences are errors in UTF-8 text, not another encoding.
    out.converter = utf8.valid() ? "" : "UTF-8";
    out.label = "UTF-8";
    return {};
  }

  std::string answer;
  if (uchardet_t ud = uchardet_new()) {
    if (uchardet_handle_data(ud, sample.data(), sample.size()) == 0) {
      uchardet_data_end(ud);
      answer = uchardet_get_charset(ud);
    }
    uchardet_delete(ud);
  }
  if (!latin_answer(answer)) {
    UErrorCode st = U_ZERO_ERROR;
    // A name ICU cannot open falls through to the choice between the two tables below.
    if (UConverter* cnv = ucnv_open(answer.c_str(), &st); cnv && U_SUCCESS(st)) {
      ucnv_close(cnv);
      out.converter = out.label = answer;
      return {};
    }
  }
  static const auto w1252 = high_bytes("windows-1252");
  static const auto cp437 = high_bytes("ibm-437");
  // A tie, such as 0 to 0, goes to windows-1252.
  out.converter =
      word_score(sample, cp437) > word_score(sample, w1252) ? "ibm-437" : "windows-1252";
  out.label = friendly(out.converter);
  return {};
}

// Two converters joined by a UTF-16 buffer. Text may wait in pivot between calls when the output
// is full, so its two positions must persist; and as they point into the object itself, it must
// not be copied or moved.
struct TextSource::Icu {
  UConverter* from = nullptr;
  UConverter* to = nullptr;
  std::array<UChar, 4096> pivot{};
  UChar* pivot_source = pivot.data();
  UChar* pivot_target = pivot.data();
  ~Icu() {
    if (from) ucnv_close(from);
    if (to) ucnv_close(to);
  }
};

TextSource::TextSource() = default;
TextSource::~TextSource() = default;

// Resets all state, so a source can be started again on another file. Nothing here closes fd, and
// its offset must not be moved by others while next is in use.
Status TextSource::start(int fd, int64_t size, const Encoding& enc) {
  fd_ = fd;
  end_ = size;
  consumed_ = 0;
  at_start_ = true;
  flushed_ = false;
  invalid_ = false;
  carry_.clear();
  error_.clear();
  icu_.reset();
  if (lseek(fd, 0, SEEK_SET) < 0) {
    error_ = std::strerror(errno);
    return failure(error_);
  }
  bool wide = false;
  if (!enc.converter.empty()) {
    icu_ = std::make_unique<Icu>();
    UErrorCode st = U_ZERO_ERROR;
    icu_->from = ucnv_open(enc.converter.c_str(), &st);
    if (U_SUCCESS(st)) icu_->to = ucnv_open("UTF-8", &st);
    if (U_SUCCESS(st))
      ucnv_setToUCallBack(icu_->from, mark_invalid, &invalid_, nullptr, nullptr, &st);
    if (U_FAILURE(st)) {
      error_ = "cannot convert from " + enc.label + ": " + u_errorName(st);
      return failure(error_);
    }
    // In UTF-16 a last byte of 1A may be half of a character, so the end mark below is looked for
    // only where characters can be one byte long.
    wide = ucnv_getMinCharSize(icu_->from) > 1;
  }
  if (!wide && size > 0) {
    char last = 0;
    // pread leaves the offset at 0, where read_raw starts. A closing Ctrl-Z, the DOS end-of-file
    // mark, is left out of the text.
    if (pread(fd, &last, 1, size - 1) == 1 && last == '\x1A') --end_;
  }
  return {};
}

bool TextSource::read_raw(std::string& raw, size_t want) {
  raw.resize(static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), end_ - consumed_)));
  size_t got = 0;
  while (got < raw.size()) {
    const ssize_t n = read(fd_, raw.data() + got, raw.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  raw.resize(got);
  consumed_ += static_cast<int64_t>(got);
  if (got == 0) end_ = consumed_;  // the file got shorter meanwhile
  return true;
}

Status TextSource::next(std::string& piece) {
  if (next_piece(piece)) return {};
  if (!error_.empty()) return failure(error_);
  return Status(Code::kRecordNotAvailable);
}

bool TextSource::next_piece(std::string& piece) {
  // The start of a character held back last time goes in front of the new text.
  piece = std::move(carry_);
  carry_.clear();
  for (;;) {
    if (!icu_) {
      if (consumed_ >= end_) break;
      if (!read_raw(raw_, kPiece)) return false;
      piece += raw_;
    } else {
      if (flushed_) break;
      // A quarter, since a single-byte character can take three bytes in UTF-8: 256 KiB then
      // become at most 768 KiB and fit the 1 MiB of room.
      if (raw_.empty() && consumed_ < end_ && !read_raw(raw_, kPiece / 4)) return false;
      // At the end of the file ICU is told to flush, so that a cut-off character is reported
      // rather than awaited.
      const bool flush = consumed_ >= end_;
      const size_t before = piece.size();
      piece.resize(before + kPiece);
      char* target = piece.data() + before;
      const char* source = raw_.data();
      UErrorCode st = U_ZERO_ERROR;
      // The false before flush keeps the converters' state and the pivot text from the last call.
      ucnv_convertEx(icu_->to, icu_->from, &target, piece.data() + piece.size(), &source,
                     raw_.data() + raw_.size(), icu_->pivot.data(), &icu_->pivot_source,
                     &icu_->pivot_target, icu_->pivot.data() + icu_->pivot.size(), false, flush,
                     &st);
      piece.resize(static_cast<size_t>(target - piece.data()));
      raw_.erase(0, static_cast<size_t>(source - raw_.data()));
      if (st == U_BUFFER_OVERFLOW_ERROR) {
        // The piece is full; the rest of raw_ waits for the next call.
      } else if (U_FAILURE(st)) {
        error_ = std::string("conversion failed: ") + u_errorName(st);
        return false;
      } else if (flush && raw_.empty()) {
        flushed_ = true;
      }
    }
    // A mark from UTF-16 arrives as the same three bytes once converted. It is dropped only at the
    // start; the same bytes further on stay text.
    if (at_start_ && piece.size() >= 3) {
      at_start_ = false;
      if (piece.compare(0, 3, "\xEF\xBB\xBF") == 0) piece.erase(0, 3);
    }
    const size_t whole = whole_characters(piece);
    carry_ = piece.substr(whole);
    piece.resize(whole);
    if (!piece.empty()) return true;
    if (!icu_ && consumed_ >= end_) break;
  }
  if (at_start_ && piece.compare(0, 3, "\xEF\xBB\xBF") == 0) piece.erase(0, 3);
  at_start_ = false;
  // A character cut off by the end of the file is handed out as it is instead of dropped.
  piece += carry_;
  carry_.clear();
  return !piece.empty();
}

}  // namespace parcelo::recipients
