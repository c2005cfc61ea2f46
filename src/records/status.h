// The outcome of a fallible operation as a value: a typed code (kOk for
// success) and the text shown to the user (empty for success). Every
// fallible call returns one; a caller tests the codes it expects and shows
// the text otherwise. A result left unread is a compile error: a caller
// that means to drop one says so with `.ignore();  // why`.
//
// The numbered codes are those the program shows with their texts (FILE NOT
// FOUND, RECORD IS ALREADY HELD, ...); kFailed is a failure whose own text
// says everything (a tool, a device, the installer).
#pragma once

#include <iosfwd>
#include <string>
#include <utility>

namespace parcelo {

enum class Code : int {
  kOk = 0,
  kFileNotFound = 2,
  kAccessDenied = 5,
  kNoMemory = 8,         // INSUFFICIENT MEMORY
  kIoError = 30,         // I/O ERROR
  kGeneralFailure = 31,  // GENERAL FAILURE
  kFileLocked = 32,
  kRecordNotAvailable = 33,
  kRecordNotFound = 35,
  kInvalidDataFile = 36,
  kDiskFull = 39,  // DISK FULL
  kDuplicateKey = 40,
  kRecordHeld = 43,
  kRebuildKeys = 46,
  kFileMismatch = 47,
  kSharingViolation = 64,
  kFileExists = 80,  // create never replaces a file
  kFailed = 1000,
};

// The text that goes with a code ("" for kOk; a kFailed status brings its own).
const char* error_text_for(Code code);

class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  Status(Code code, std::string text) : code_(code), text_(std::move(text)) {}
  // The code with its own text.
  explicit Status(Code code) : Status(code, error_text_for(code)) {}
  static Status failed(std::string text) { return Status(Code::kFailed, std::move(text)); }

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  const std::string& text() const { return text_; }
  int number() const { return static_cast<int>(code_); }  // as shown to users
  void ignore() const {}

 private:
  Code code_ = Code::kOk;
  std::string text_;
};

// For test output and logs: the number and its text.
std::ostream& operator<<(std::ostream& out, Code code);
std::ostream& operator<<(std::ostream& out, const Status& status);

}  // namespace parcelo
