// The character encoding of an import file: detected from its bytes or
// named by the user, and the file's text streamed out as UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "records/status.h"

namespace parcelo::recipients {

struct Encoding {
  std::string converter;  // ICU converter name; empty: UTF-8 known valid, passed through
  std::string label;      // for people: "UTF-8", "Windows-1252", "code page 437", ...
  bool detected = false;
};

// The encoding the user named (any name ICU knows: "cp437", "latin1",
// "UTF-16LE", ...); a failure for an unknown name.
Status named_encoding(const std::string& name, Encoding& out);

// Reads the file `fd` (of `size` bytes) through once to decide: a byte
// order mark (UTF-8, UTF-16 LE/BE); UTF-16 without one when every other
// byte is NUL; UTF-8 when every byte sequence is valid UTF-8; otherwise
// uchardet's answer for scripts other than Latin, and for Latin text
// Windows-1252 or code page 437, whichever puts letters where the words
// are. A failure when the file cannot be read.
Status detect_encoding(int fd, int64_t size, Encoding& out);

// `bytes` in the encoding `charset` (a vCard's CHARSET=) as UTF-8, invalid
// sequences as kInvalidMarker. A failure when ICU does not know `charset`
// or cannot convert from it.
Status decode_bytes(std::string_view bytes, const std::string& charset, std::string& utf8);

// The file's text as UTF-8 in pieces of whole characters. A leading byte
// order mark and a final DOS end-of-file mark (Ctrl-Z) are left out; bytes
// that are invalid in the encoding come out as kInvalidMarker.
class TextSource {
 public:
  TextSource();
  ~TextSource();
  TextSource(const TextSource&) = delete;
  TextSource& operator=(const TextSource&) = delete;

  // Reads `fd` from its start as `enc`; a failure when the converter
  // cannot be opened or the file not read.
  Status start(int fd, int64_t size, const Encoding& enc);
  // The next piece (never empty); 33 (RECORD NOT AVAILABLE) past the end,
  // a failure when the file cannot be read or converted.
  Status next(std::string& piece);
  // Makes `piece` (from next()) come out again first.
  void put_back(std::string piece) { carry_ = std::move(piece) + carry_; }
  // Whether an invalid byte sequence has come out so far.
  bool saw_invalid() const { return invalid_; }
  int64_t bytes_read() const { return consumed_; }
  int64_t size() const { return end_; }

 private:
  bool read_raw(std::string& raw, size_t want);
  bool next_piece(std::string& piece);  // false at the end or with error_ set

  struct Icu;
  std::unique_ptr<Icu> icu_;
  int fd_ = -1;
  int64_t end_ = 0;       // bytes of the file taken as text
  int64_t consumed_ = 0;  // bytes read so far
  bool at_start_ = true;
  bool flushed_ = false;
  bool invalid_ = false;
  std::string carry_;  // an incomplete character from the last piece
  std::string raw_;
  std::string error_;
};

}  // namespace parcelo::recipients
