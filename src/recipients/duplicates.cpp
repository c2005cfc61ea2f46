#include "recipients/internal/duplicates.h"

#include <algorithm>

namespace parcelo::recipients {
namespace {

constexpr size_t kBlockWords = 8;  // 512 bits, one cache line
constexpr int kBitsPerEntry = 16;  // about one false "maybe" in 2,000 at the size planned
constexpr int kProbes = 8;

// A full avalanche of 64 bits (splitmix64's finalizer): the block and the
// probes from bits that owe nothing to each other.
uint64_t remix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

std::string ascii_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

FingerprintFilter::FingerprintFilter(int64_t expected) {
  // Exactly the blocks planned, not the next power of two: up to half the memory.
  const uint64_t bits =
      static_cast<uint64_t>(std::clamp<int64_t>(expected, 1024, int64_t{1} << 40)) * kBitsPerEntry;
  blocks_ = std::min<uint64_t>((bits + kBlockWords * 64 - 1) / (kBlockWords * 64),
                               kMaxBytes / (kBlockWords * sizeof(uint64_t)));
  words_.assign(blocks_ * kBlockWords, 0);
}

bool FingerprintFilter::add(const Fingerprint& f) {
  const uint64_t where = remix(f.a ^ 0x9E3779B97F4A7C15ull);
  // The block from the low 32 bits scaled to the count of blocks; the top
  // 32 bits give the last probe.
  const uint64_t block_no = ((where & 0xFFFFFFFFull) * blocks_) >> 32;
  uint64_t* block = &words_[block_no * kBlockWords];
  const uint64_t probes = remix(f.b), more = where >> 32;
  bool seen = true;
  for (int k = 0; k < kProbes; ++k) {
    // Seven probes of 9 bits from one word, the last from the other's top.
    const uint64_t bits = k < 7 ? probes >> (9 * k) : more;
    const unsigned bit = static_cast<unsigned>(bits & 0x1FF);
    uint64_t& word = block[bit >> 6];
    const uint64_t mask = uint64_t{1} << (bit & 63);
    seen = seen && (word & mask) != 0;
    word |= mask;
  }
  return seen;
}

DuplicateCheck::DuplicateCheck(const Record& buffer, int64_t expected, bool rows_in_file)
    : buffer_(&buffer), filter_(expected), rows_in_file_(rows_in_file) {
  if (!rows_in_file_) rows_ = std::make_unique<FingerprintSet>();
}

void DuplicateCheck::existing(const Record& rec, int64_t recno) {
  const Fingerprint f = fingerprint(rec.trimmed_view(Rec::R_NAME), rec.trimmed_view(Rec::R_STREET),
                                    rec.trimmed_view(Rec::R_ZIP));
  filter_.add(f);
  last_existing_ = std::max(last_existing_, recno);
}

Status DuplicateCheck::find(DataFile* data, Found& found) {
  found = Found::kNone;
  const Record& rec = *buffer_;
  const Fingerprint f = fingerprint(rec.trimmed_view(Rec::R_NAME), rec.trimmed_view(Rec::R_STREET),
                                    rec.trimmed_view(Rec::R_ZIP));
  const bool maybe = filter_.add(f);
  if (rows_) {
    if (rows_->insert(f, 1) == 1) {
      found = Found::kEarlierRow;
      return {};
    }
  }
  if (!maybe || !data || (last_existing_ == 0 && !rows_in_file_)) return {};
  return look_up(*data, f, found);
}

// The recipients of the same name key in the file, by the key index.
Status DuplicateCheck::look_up(DataFile& data, const Fingerprint& f, Found& found) {
  Record& rec = data.buffer();
  const std::string image = rec.image();
  const std::string name = ascii_upper(rec.trimmed(Rec::R_NAME));
  data.set_at_key();
  Status st;
  for (st = data.next(); st.ok(); st = data.next()) {
    if (ascii_upper(rec.trimmed(Rec::R_NAME)) != name) break;
    const int64_t recno = data.pointer();
    if (!rows_in_file_ && recno > last_existing_) continue;
    if (fingerprint(rec.trimmed_view(Rec::R_NAME), rec.trimmed_view(Rec::R_STREET),
                    rec.trimmed_view(Rec::R_ZIP)) == f) {
      found = recno > last_existing_ ? Found::kEarlierRow : Found::kInFile;
      break;
    }
  }
  if (st.code() == Code::kRecordNotAvailable) st = Status();
  rec.set_image(image);
  return st;
}

}  // namespace parcelo::recipients
