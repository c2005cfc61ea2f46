// The record form pattern: one pop-up form loop that every record form
// (sender forms, recipient form, one-time label forms, program options)
// runs on its own table.
//
// A form is a FormDef: the window (a ScreenDef with drop shadow, box, texts
// and fields), an optional display line (the message line or the sending
// date), the field-number constants the loop acts on, the record buffer and
// data file it works on, how it opens and what its last field runs, and a
// few hooks. run_record_form() opens the window, runs the accept loop and
// the checked write step, and returns with the window closed.
//
// The loop, in short:
//   - FORM_ACTION (Program::form_action) is the contract with the caller:
//     add, change or delete; set to done when the action was stored, left
//     as it was when the user leaves (Ctrl-Esc, or Esc reaching the first
//     field). Values beyond delete are not acted on.
//   - Ctrl-Enter updates every variable and starts the automatic pass (every
//     field completed as if Enter were pressed); a required blank field
//     stops it. Ctrl-Esc leaves at once.
//   - Completing the name field checks the name key for duplicates
//     ("CREATES DUPLICATE ENTRY") when `duplicate_check` is set.
//   - Completing the last field runs the write step: for change and delete,
//     the stored record (by its record number) is compared with the before
//     image taken at opening and, only when equal, rewritten or removed, in
//     one write transaction (compare_and_put / compare_and_remove: nothing
//     is held, one synced commit). A difference shows "CHANGED BY ANOTHER
//     STATION" with the stored values, a removed record turns a change into
//     an add. An add is a plain add. Error 40 shows its text
//     in MESSAGE_LINE, any other error shows the stop prompt and keeps the
//     form open with the user's entries (the error text in MESSAGE_LINE, the
//     cursor on `retry_field`, FORM_ACTION unchanged). A delete whose record
//     another station already removed closes the form after the stop prompt.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "forms/program.h"
#include "recfile/record_file.h"
#include "records/layout.h"
#include "screen/screen.h"

namespace parcelo {

// How the form finds its record when it opens.
enum class FormOpening {
  // Sender and options forms: read record 1 of the file; when there is none
  // (35) add the buffer as record 1; any other error shows the stop prompt
  // and the form returns. FORM_ACTION becomes 2.
  kRecordOne,
  // Recipient form: the caller has set FORM_ACTION and the buffer (for change
  // and delete the buffer holds the file's current record).
  kCallerBuffer,
  // One-time label forms: FORM_ACTION becomes 0; CTL:SAVE_ONETIME "No"
  // (blank padded) clears the buffer first. Nothing is read.
  kOneTime,
};

// What completing the last field runs.
enum class FormLastStep {
  kWrite,   // the checked write step on `file`
  kFinish,  // `finish` (nothing written), then the form leaves
};

// A display-only line of the window, refreshed at each pass of the loop
// except while the automatic pass moves forward past the first field.
// width 0: the form has none.
struct FormDisplay {
  int row = 0, col = 0;  // window-relative
  int width = 0;
  uint8_t attr = 0x3E;
  // The text to show. For the message line the loop first centres
  // MESSAGE_LINE in 30 characters and stores it back, then calls this.
  std::function<std::string(Program&)> text;
};

// The per-call state of a form, handed to the hooks.
struct FormRun {
  FormAction entry_action = FormAction::kDone;  // FORM_ACTION when the form opened
  FormAction write_action = FormAction::kDone;  // what the write step does; kDone: nothing
  int64_t record_position = 0;                  // record number changed or deleted; 0 when adding
};

struct FormDef {
  // Window with its paints and fields; field numbers are 1-based indexes
  // into screen.fields. Build it with form_window() for the standard frame.
  ScreenDef screen;
  FormDisplay display;
  // true: `display` shows MESSAGE_LINE centred in 30 characters (loop step
  // 1 stores the centred text back into MESSAGE_LINE before showing it).
  // false: `display` is shown as `text` returns it, MESSAGE_LINE is still
  // centred but not shown.
  bool display_is_message = true;

  // Field-number constants the loop acts on.
  int first = 1;         // the placeholder at the top; Esc there leaves
  int name = 0;          // the name field (duplicate check); 0: none
  int last = 0;          // the placeholder whose completion runs `last_step`
  int delete_field = 0;  // the key-wait field that confirms a delete
  int retry_field = 2;   // cursor after a conflict or a failed write
  bool duplicate_check = false;

  FormOpening opening = FormOpening::kRecordOne;
  FormLastStep last_step = FormLastStep::kWrite;

  // The record buffer the fields are bound to, and its data file (unused,
  // may be null, for kOneTime with kFinish). Both must outlive the call.
  Record* record = nullptr;
  DataFile* file = nullptr;

  // kFinish: runs with the window still open (the label printer).
  std::function<void(Program&)> finish;
  // After a successful write (record buffer = what was stored). Default
  // (empty): FORM_ACTION becomes 0. When set, it runs instead and decides
  // FORM_ACTION itself (the options form keeps 2 and sets PRINT_DATE).
  std::function<void(Program&, const FormRun&)> after_write;
  // When the user leaves without storing (Ctrl-Esc, Esc on the first
  // field), with the before image the form opened with. Default: nothing.
  std::function<void(Program&, const Record& before)> on_leave;
};

// Runs the form to its end (see the top of this file). Returns normally in
// every case; the window is closed on return. ProgramEnd from the stop
// prompt passes through.
void run_record_form(Program& p, const FormDef& form);

// --- Building blocks for form tables ---

// A pop-up window of height x width at a screen cell: base colour 0x31,
// drop shadow in the last row and column (two corners untouched), a double
// box 0x3F over rows 1..height-1 and columns 1..width-1, help window `help`.
ScreenDef form_window(int row, int col, int height, int width, std::string help);

// Editing attributes of entry fields.
enum FieldFlags : unsigned {
  kOverwrite = 1u << 0,
  kLeftJustify = 1u << 2,
  kRequired = 1u << 3,
  kControls = 1u << 4,  // takes control characters (printer codes)
};

// An entry field bound to `var`, shown 0x3F, 0x70 while edited. A non-empty
// `pattern` makes it a pattern field of that picture.
Field text_entry(int row, int col, int width, Var var, std::string help, unsigned flags);
Field pattern_entry(int row, int col, std::string pattern, Var var, std::string help,
                    unsigned flags);
Field date_entry(int row, int col, Var var, std::string help, unsigned flags);
// The delete field: a key-wait field with an empty prompt.
Field delete_wait(int row, int col, std::string help);

}  // namespace parcelo
