// The duplicate check of an import: a recipient is a duplicate of another
// with the same name (in the name key's order, case aside) whose street and
// ZIP are alike without regard to case and blanks. Its memory is sized
// once, whatever the number of rows: a filter of fingerprints says which
// recipients are surely new, and only the others are looked up in the
// data file, where the rows added so far stand too.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "recfile/record_file.h"
#include "recipients/internal/label_text.h"

namespace parcelo::recipients {

// A Bloom filter of fingerprints, blocked by cache lines: one memory
// access a look. Sized once for `expected` entries and bounded; beyond
// them it answers "maybe" more often, never "no" wrongly.
class FingerprintFilter {
 public:
  static constexpr size_t kMaxBytes = 16 << 20;
  explicit FingerprintFilter(int64_t expected);
  // False when `f` was surely not added; adds it either way.
  bool add(const Fingerprint& f);
  size_t bytes() const { return words_.size() * sizeof(uint64_t); }

 private:
  std::vector<uint64_t> words_;
  uint64_t blocks_ = 0;
};

class DuplicateCheck {
 public:
  enum class Found { kNone, kInFile, kEarlierRow };

  // `buffer`: the recipient a find looks for. `expected`: about how many recipients the file and
  // the rows make. `rows_in_file`: the rows added go into the data file (a batch), so that earlier
  // rows are looked up there; in a dry run nothing is added and the rows' own fingerprints are kept
  // instead.
  DuplicateCheck(const Record& buffer, int64_t expected, bool rows_in_file);

  // A recipient of the data file before the import (the buffer).
  void existing(const Record& rec, int64_t recno);
  // Whether the recipient in `data`'s buffer is one already there; the
  // buffer is as it was afterwards. When it is new, it is taken as added.
  // `data` null: there is no data file (yet).
  Status find(DataFile* data, Found& found);

 private:
  Status look_up(DataFile& data, const Fingerprint& f, Found& found);

  const Record* buffer_;  // FED_TO.DAT's
  FingerprintFilter filter_;
  bool rows_in_file_;
  int64_t last_existing_ = 0;             // rows added get record numbers above the existing ones
  std::unique_ptr<FingerprintSet> rows_;  // a dry run's rows
};

}  // namespace parcelo::recipients
