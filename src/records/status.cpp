/*
 * Gives codes their fixed user texts and streams codes and statuses for output. A Status built
 * from a bare code copies its text from this table, so a changed wording reaches those statuses
 * too.
 */
#include "records/status.h"

#include <ostream>

namespace parcelo {

const char* error_text_for(Code code) {
  switch (code) {
    case Code::kOk:
      return "";
    case Code::kFileNotFound:
      return "FILE NOT FOUND";
    case Code::kAccessDenied:
      return "ACCESS DENIED";
    case Code::kNoMemory:
      return "INSUFFICIENT MEMORY";
    case Code::kIoError:
      return "I/O ERROR";
    case Code::kGeneralFailure:
      return "GENERAL FAILURE";
    case Code::kFileLocked:
      return "FILE IS ALREADY LOCKED";
    case Code::kRecordNotAvailable:
      return "RECORD NOT AVAILABLE";
    case Code::kRecordNotFound:
      return "RECORD NOT FOUND";
    case Code::kInvalidDataFile:
      return "INVALID DATA FILE";
    case Code::kDiskFull:
      return "DISK FULL";
    case Code::kDuplicateKey:
      return "CREATES DUPLICATE KEY";
    case Code::kRecordHeld:
      return "RECORD IS ALREADY HELD";
    case Code::kRebuildKeys:
      return "KEY FILE MUST BE REBUILT";
    case Code::kFileMismatch:
      return "DATA FILE DOES NOT MATCH PROGRAM";
    case Code::kSharingViolation:
      return "SHARING VIOLATION";
    case Code::kFileExists:
      return "FILE EXISTS";
    // Leaves the switch for the shared fallback, which also serves a number cast to Code that no
    // case names.
    case Code::kFailed:
      break;
  }
  return "GENERAL FAILURE";
}

std::ostream& operator<<(std::ostream& out, Code code) {
  return out << static_cast<int>(code) << " " << error_text_for(code);
}

// Prints the text the status carries, not the table's: failed("x") gives "1000 x", while its code
// alone gives "1000 GENERAL FAILURE".
std::ostream& operator<<(std::ostream& out, const Status& status) {
  return out << status.number() << " " << status.text();
}

}  // namespace parcelo
