// The program-wide data: one record buffer per data file, the open data
// files, the program-wide variables and the services every procedure uses.
// Procedures take the Program and communicate only through it.
#pragma once

#include <cstdint>
#include <string>

#include "recfile/record_file.h"
#include "records/layout.h"
#include "screen/screen.h"

namespace parcelo {

class Devices;  // label output devices (forms/devices.h)
struct Program;

// FORM_ACTION: what a caller asks of a form, and kDone once the form stored
// it. Any other value is kept as it is and not acted on.
enum class FormAction : int16_t { kDone = 0, kAdd = 1, kChange = 2, kDelete = 3 };

// FED_LABEL and EXP_LABEL as the recipient list calls them in its printing
// modes. The label printers sit beside the list, not beneath it, so the
// shell hands them down here.
struct LabelPrinters {
  void (*fed)(Program&) = nullptr;
  void (*exp)(Program&) = nullptr;
};

struct Program {
  Program(Screens& screens, Devices& devices);
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  Screens& scr;
  Devices& devices;
  LabelPrinters label_printers;

  // Record buffers, addressed as FED:..., EXP:..., REC:..., CTL:...
  Record fed{fed_from_file()};
  Record exp{fed_mail_file()};
  Record rec{fed_to_file()};
  Record ctl{fed_ctl_file()};

  // The four shared files, open from start to end.
  DataFile fed_file{fed_from_file(), fed};
  DataFile exp_file{fed_mail_file(), exp};
  DataFile rec_file{fed_to_file(), rec};
  DataFile ctl_file{fed_ctl_file(), ctl};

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
