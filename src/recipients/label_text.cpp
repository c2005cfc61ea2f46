/*
 * Turns imported UTF-8 into bytes a label can carry and hashes recipients so that twins are found.
 * to_cp437 takes plain ASCII by a short path without ICU; other text is composed, then each
 * character is tried in turn as a control, a blank, an ignorable, a byte of the code page and last
 * a transliteration, whose answers are cached. fingerprint folds case by the same table as
 * fold_case and expects text already in code page 437; FingerprintSet keeps its results. ICU state
 * and the cache belong to one LabelText, while the byte tables are built once, on first use, and
 * shared.
 */
#include "recipients/internal/label_text.h"

#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "records/cp437.h"

namespace parcelo::recipients {
namespace {

void append_utf8(std::string& out, char32_t c) {
  icu::UnicodeString(static_cast<UChar32>(c)).toUTF8String(out);
}

std::string code_point(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

// Code points of bytes 128-255, sorted, with their bytes.
const std::vector<std::pair<char32_t, uint8_t>>& high_table() {
  // Derived with cp437_text_to_utf8, so that looking a character up and writing it out go by one
  // mapping. cp437_byte searches by halves and needs the sort.
  static const auto table = [] {
    std::vector<std::pair<char32_t, uint8_t>> t;
    for (int b = 128; b < 256; ++b) {
      const std::string u = cp437_text_to_utf8(std::string(1, static_cast<char>(b)));
      const icu::UnicodeString s = icu::UnicodeString::fromUTF8(u);
      t.emplace_back(static_cast<char32_t>(s.char32At(0)), static_cast<uint8_t>(b));
    }
    std::sort(t.begin(), t.end());
    return t;
  }();
  return table;
}

// Leading and trailing blanks dropped, inner runs made one.
void squeeze(std::string_view in, std::string& out) {
  // `out` is emptied before `in` is read, so `in` must not be a view of it.
  out.clear();
  size_t i = 0;
  while (i < in.size()) {
    while (i < in.size() && in[i] == ' ') ++i;
    if (i == in.size()) break;
    size_t end = in.find(' ', i);
    if (end == std::string_view::npos) end = in.size();
    // The blank goes in only before a further word, so none can trail: "  A  B " gives "A B".
    if (!out.empty()) out += ' ';
    out.append(in.data() + i, end - i);
    i = end;
  }
}

// Both halves of the 128-bit product count, so bits that a 64-bit product would lose still reach
// the result. With a = b = 2^32 the low half is 0 and the high half 1, giving 1.
uint64_t mix(uint64_t a, uint64_t b) {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

// Eight bytes at a time, then the rest padded with zeros: 20 bytes make blocks at 0 and 8 and a
// rest of 4. The length goes in at the start and the end, which tells padding from zero bytes in
// the text.
uint64_t hash64(std::string_view s, uint64_t seed) {
  constexpr uint64_t k1 = 0xA0761D6478BD642Full, k2 = 0xE7037ED1A0B428DBull,
                     k3 = 0x8EBC6AF09C88C6E3ull;
  uint64_t h = seed ^ mix(s.size() ^ k1, k2);
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = mix(w ^ k1 ^ i, h ^ k2);
  }
  uint64_t w = 0;
  std::memcpy(&w, s.data() + i, s.size() - i);
  h = mix(w ^ k3 ^ (s.size() - i), h ^ k1);
  return mix(h ^ k2, k3 ^ seed) ^ h;
}

}  // namespace

struct LabelText::Icu {
  // Owned by ICU and shared, so it is never deleted here.
  const icu::Normalizer2* nfc = nullptr;
  std::unique_ptr<icu::Transliterator> latin_ascii;
};

LabelText::LabelText() : icu_(std::make_unique<Icu>()) {}

Status LabelText::open() {
  if (open_) return {};
  UErrorCode st = U_ZERO_ERROR;
  icu_->nfc = icu::Normalizer2::getNFCInstance(st);
  if (U_FAILURE(st))
    return Status::failed(std::string("ICU has no NFC normalizer: ") + u_errorName(st));
  st = U_ZERO_ERROR;
  icu_->latin_ascii.reset(icu::Transliterator::createInstance("Latin-ASCII", UTRANS_FORWARD, st));
  if (U_FAILURE(st) || !icu_->latin_ascii)
    return Status::failed(std::string("ICU has no Latin-ASCII transliterator: ") + u_errorName(st));
  // Set only once both are there, so a failed open() is tried again in full.
  open_ = true;
  return {};
}

// Defined here because unique_ptr needs the complete Icu to delete it.
LabelText::~LabelText() = default;

int cp437_byte(char32_t c) {
  if (c >= 0x20 && c <= 0x7E) return static_cast<int>(c);
  if (c < 0x80) return -1;
  const auto& t = high_table();
  // Byte 0 sorts below the table's bytes, which are 128 or more, so the search lands on the pair
  // of c itself when there is one.
  auto it = std::lower_bound(t.begin(), t.end(), std::pair<char32_t, uint8_t>{c, 0});
  return it != t.end() && it->first == c ? it->second : -1;
}

std::string cp437_utf8(std::string_view bytes) {
  return cp437_text_to_utf8(bytes);
}

// Null means no printable form; an empty string means the character vanishes. Both are cached. The
// pointer leads into cache_, whose elements stay put when the map grows. ICU must be open, which
// to_cp437 sees to before its loop.
const std::string* LabelText::transliterated(char32_t c) {
  auto it = cache_.find(c);
  if (it == cache_.end()) {
    icu::UnicodeString s(static_cast<UChar32>(c));
    icu_->latin_ascii->transliterate(s);
    std::optional<std::string> plain = std::string();
    // Unchanged means ICU has no ASCII form for it, and the caller has already found no byte for
    // it.
    if (s == icu::UnicodeString(static_cast<UChar32>(c))) plain.reset();
    for (int32_t i = 0; plain && i < s.length(); i = s.moveIndex32(i, 1)) {
      const UChar32 t = s.char32At(i);
      const int b = u_isUWhiteSpace(t) ? ' ' : cp437_byte(static_cast<char32_t>(t));
      if (b < 0) {
        plain.reset();
      } else {
        *plain += static_cast<char>(b);
      }
    }
    it = cache_.emplace(c, std::move(plain)).first;
  }
  return it->second ? &*it->second : nullptr;
}

Status LabelText::to_cp437(std::string_view utf8, std::string& out) {
  const bool plain = std::all_of(utf8.begin(), utf8.end(), [](char ch) {
    const auto b = static_cast<unsigned char>(ch);
    return b >= 0x20 && b <= 0x7E;
  });
  // Such text is already composed and has nothing to refuse, so it works even where open() would
  // fail.
  if (plain) {
    squeeze(utf8, out);
    return {};
  }
  out.clear();
  if (utf8.find(kInvalidMarker) != std::string_view::npos)
    return Status::failed("bytes that are not valid in the file's encoding");
  if (Status opened = open(); !opened.ok()) return opened;
  UErrorCode st = U_ZERO_ERROR;
  const icu::UnicodeString composed =
      icu_->nfc->normalize(icu::UnicodeString::fromUTF8(
                               icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size()))),
                           st);
  if (U_FAILURE(st))
    return Status::failed(std::string("text ICU cannot compose: ") + u_errorName(st));
  std::string raw;
  for (int32_t i = 0; i < composed.length(); i = composed.moveIndex32(i, 1)) {
    const auto c = static_cast<char32_t>(composed.char32At(i));
    // Controls come first: a tab or line feed is white space too and would otherwise pass as a
    // blank.
    if (u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR)
      return Status::failed(c == '\n' || c == '\r' ? "a line break"
                            : c == '\t'            ? "a tab"
                                                   : "the control character " + code_point(c));
    // Tested before the code page, so a no-break space becomes 0x20, the only blank squeeze knows.
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      raw += ' ';
    } else if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
      continue;
    } else if (const int b = cp437_byte(c); b >= 0) {
      raw += static_cast<char>(b);
    } else if (const std::string* t = transliterated(c)) {
      raw += *t;
    } else {
      std::string problem = "the character \"";
      append_utf8(problem, c);
      return Status::failed(problem + "\" (" + code_point(c) + "), which labels cannot print");
    }
  }
  // `out` is filled only here, so a refusal above leaves it empty.
  squeeze(raw, out);
  return {};
}

bool LabelText::same_text(std::string_view a, std::string_view b) const {
  if (a == b || !open_) return a == b;
  UErrorCode st = U_ZERO_ERROR;
  auto composed = [&](std::string_view s) {
    std::string out;
    icu_->nfc
        ->normalize(icu::UnicodeString::fromUTF8(
                        icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))),
                    st)
        .toUTF8String(out);
    return out;
  };
  // Both calls share st, and a failure in either makes the answer no.
  return composed(a) == composed(b) && U_SUCCESS(st);
}

namespace {

// Upper case of each code page 437 byte.
const std::array<uint8_t, 256>& upper_table() {
  static const auto upper = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
    for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<uint8_t>(c - 'a' + 'A');
    const std::pair<uint8_t, uint8_t> pairs[] = {{0x87, 0x80}, {0x81, 0x9A}, {0x82, 0x90},
                                                 {0x84, 0x8E}, {0x86, 0x8F}, {0x91, 0x92},
                                                 {0x94, 0x99}, {0xA4, 0xA5}};
    for (auto [lower, cap] : pairs) t[lower] = cap;
    return t;
  }();
  return upper;
}

}  // namespace

std::string fold_case(std::string_view cp437) {
  const auto& upper = upper_table();
  std::string out(cp437);
  for (char& c : out) c = static_cast<char>(upper[static_cast<uint8_t>(c)]);
  return out;
}

Fingerprint fingerprint(std::string_view name, std::string_view street, std::string_view zip) {
  // One per row of an import: the key is made on the stack when it fits.
  char small[256];
  std::string large;
  // The longest the key can get: every byte kept, plus two separators. At 256 it still fits the
  // stack buffer.
  const size_t most = name.size() + street.size() + zip.size() + 2;
  if (most > sizeof small) large.resize(most);
  char* const key = most > sizeof small ? large.data() : small;
  const auto& upper = upper_table();
  size_t n = 0;
  const std::string_view parts[] = {name, street, zip};
  for (size_t i = 0; i < 3; ++i) {
    // Without the separator "AB" and "C" would make the same key as "A" and "BC".
    if (i > 0) key[n++] = '\x1F';
    for (char c : parts[i])
      if (c != ' ') key[n++] = static_cast<char>(upper[static_cast<uint8_t>(c)]);
  }
  const std::string_view k(key, n);
  return {hash64(k, 0x243F6A8885A308D3ull), hash64(k, 0x13198A2E03707344ull)};
}

int FingerprintSet::insert(const Fingerprint& f, int tag) {
  // At most three quarters full, so that probing meets an empty slot and ends. The first insert
  // makes 1024 slots; the 769th entry doubles them.
  if ((size_ + 1) * 4 > high_.size() * 3) grow();
  // 0 marks an empty slot, so a hash of 0 is stored as 1.
  const uint64_t high = f.a ? f.a : 1;
  const uint32_t low = static_cast<uint32_t>(f.b) & 0x7FFFFFFFu;
  const size_t mask = high_.size() - 1;
  size_t i = high & mask;
  for (; high_[i] != 0; i = (i + 1) & mask)
    if (high_[i] == high && (low_[i] & 0x7FFFFFFFu) == low) return static_cast<int>(low_[i] >> 31);
  high_[i] = high;
  low_[i] = low | (static_cast<uint32_t>(tag & 1) << 31);
  ++size_;
  return -1;
}

void FingerprintSet::grow() {
  std::vector<uint64_t> high = std::move(high_);
  std::vector<uint32_t> low = std::move(low_);
  // The count stays a power of two, which lets slots - 1 serve as the mask.
  const size_t slots = high.empty() ? 1024 : high.size() * 2;
  high_.assign(slots, 0);
  low_.assign(slots, 0);
  const size_t mask = slots - 1;
  for (size_t k = 0; k < high.size(); ++k) {
    if (high[k] == 0) continue;
    // The mask has changed, so each entry is placed anew. They are known to differ, so none are
    // compared, and the tag moves along inside low.
    size_t i = high[k] & mask;
    while (high_[i] != 0) i = (i + 1) & mask;
    high_[i] = high[k];
    low_[i] = low[k];
  }
}

}  // namespace parcelo::recipients
