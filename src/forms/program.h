// The program-wide data: one record buffer per data file (a sender buffer
// per carrier), the open data files, the program-wide variables and the
// services every procedure uses.
// Procedures take the Program and communicate only through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recfile/record_file.h"
#include "records/carrier.h"
#include "records/layout.h"
#include "screen/screen.h"

namespace parcelo {

class Devices;  // label output devices (forms/devices.h)
struct Program;

// FORM_ACTION: what a caller asks of a form, and kDone once the form stored
// it. Any other value is kept as it is and not acted on.
enum class FormAction : int16_t { kDone = 0, kAdd = 1, kChange = 2, kDelete = 3 };

// One carrier's sender buffer (FED:..., EXP:...) and sender file, open
// from start to end.
struct SenderFile {
  SenderFile(const Carrier& c, DataDirectory& dir)
      : carrier(c), record(c.sender_file), file(dir, c.sender_file, record) {}
  SenderFile(const SenderFile&) = delete;
  SenderFile& operator=(const SenderFile&) = delete;

  const Carrier& carrier;
  Record record;
  DataFile file;
};

struct Program {
  // Every data file is opened in `data`, which outlives the Program.
  Program(Screens& screens, Devices& devices, DataDirectory& data);
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The sender buffer and file of `carrier`, one of carriers().
  SenderFile& sender(const Carrier& carrier);

  Screens& scr;
  Devices& devices;
  DataDirectory& data;  // the data directory: where every data file is

  // The carriers' senders, in the order of carriers().
  std::vector<std::unique_ptr<SenderFile>> senders;

  // Record buffers, addressed as REC:..., CTL:...
  Record rec{fed_to_file()};
  Record ctl{fed_ctl_file()};

  // The shared files after the senders', open from start to end.
  DataFile rec_file{data, fed_to_file(), rec};
  DataFile ctl_file{data, fed_ctl_file(), ctl};

  // The label log, opened (and made when missing) at the first label.
  Record log{label_log_file()};
  DataFile log_file{data, label_log_file(), log};
  bool log_open = false;
  bool log_failure_shown = false;  // a failed log write is told once a run
  bool log_labels = true;          // off only where a benchmark weighs the log

  FormAction form_action = FormAction::kDone;        // FORM_ACTION
  std::string message_line = std::string(30, ' ');   // MESSAGE_LINE
  std::string report_device = std::string(30, ' ');  // REPORT_DEVICE
  int32_t print_date = 0;                            // PRINT_DATE (day number)
  Palette palette{};                                 // PALETTE (zeros until loaded)
  Palette default_palette = identity_palette();      // DEFAULT_PALETTE
  uint8_t palette_changed = 0;                       // PALETTE_CHANGED
  // One line for standard error once the terminal is given back: what to
  // do about the failure the run ended on (empty: nothing to add).
  std::string end_note;
};

}  // namespace parcelo
