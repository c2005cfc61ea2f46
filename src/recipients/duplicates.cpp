#include "recipients/internal/duplicates.h"

#include <algorithm>
#include <bit>

namespace parcelo::recipients {
namespace {

constexpr size_t kBlockWords = 8;  // 512 bits, one cache line
constexpr int kBitsPerEntry = 16;  // about one false "maybe" in 2,000 at the size planned
constexpr int kProbes = 8;

std::string ascii_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

FingerprintFilter::FingerprintFilter(int64_t expected) {
  const uint64_t want =
      static_cast<uint64_t>(std::max<int64_t>(expected, 1024)) * kBitsPerEntry / 8;
  const size_t bytes = std::min<size_t>(std::bit_ceil(want), kMaxBytes);
  words_.assign(bytes / sizeof(uint64_t), 0);
  block_mask_ = words_.size() / kBlockWords - 1;
}

bool FingerprintFilter::add(const Fingerprint& f) {
  uint64_t* block = &words_[(f.a & block_mask_) * kBlockWords];
  bool seen = true;
  for (int k = 0; k < kProbes; ++k) {
    // Seven probes of 9 bits from one half, the last from the other's top.
    const uint64_t bits = k < 7 ? f.b >> (9 * k) : f.a >> 55;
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
  const Fingerprint f =
      fingerprint(rec.trimmed(Rec::R_NAME), rec.trimmed(Rec::R_STREET), rec.trimmed(Rec::R_ZIP));
  filter_.add(f);
  last_existing_ = std::max(last_existing_, recno);
}

Status DuplicateCheck::find(DataFile* data, Found& found) {
  found = Found::kNone;
  const Record& rec = *buffer_;
  const Fingerprint f =
      fingerprint(rec.trimmed(Rec::R_NAME), rec.trimmed(Rec::R_STREET), rec.trimmed(Rec::R_ZIP));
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
    if (fingerprint(rec.trimmed(Rec::R_NAME), rec.trimmed(Rec::R_STREET),
                    rec.trimmed(Rec::R_ZIP)) == f) {
      found = recno > last_existing_ ? Found::kEarlierRow : Found::kInFile;
      break;
    }
  }
  if (st.code() == Code::kRecordNotAvailable) st = Status();
  rec.set_image(image);
  return st;
}

}  // namespace parcelo::recipients
