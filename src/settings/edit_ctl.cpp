// EDIT_CTL: the program options form, record 1 of FED_CTL.DAT, on the record
// form pattern. It has no message field; a save also sets the sending date
// the labels print, and leaving without saving puts back the options read
// at opening so that memory and file agree.
#include <string_view>
#include <utility>
#include <vector>

#include "forms/program.h"
#include "forms/record_form.h"
#include "records/carrier.h"
#include "settings/settings.h"

namespace parcelo {

namespace {

constexpr uint8_t kBox = 0x31;
constexpr uint8_t kKey = 0x3A;
constexpr uint8_t kItem = 0x3E;
constexpr unsigned kText = kLeftJustify | kOverwrite;
constexpr std::string_view kHelp = "Controls";

constexpr int kFirst = 1;
constexpr int kRetry = 2;  // the 10 CPI code

// The colons of the answering lines stand in column 36. Each carrier's
// sender option stands between these two groups.
constexpr PlacedText kPromptsBefore[] = {
    {4, 4, "Printer code for 10CPI printing :"},
    {5, 19, "Printer code for"},
    {6, 14, "uncompressed printing :"},
    {7, 22, "Date on label :"},
};
constexpr PlacedText kPromptsAfter[] = {
    {12, 3, "Save address on One Time labels? :"},
    {13, 12, "Device name of printer? :"},
};

// A Yes/No menu: the answer shown at column 37, the two items beside it.
// With a blank answer the highlight starts on "Yes".
Field yes_no(int row, Var var) {
  MenuField f;
  f.items = {MenuItem{"Yes", row, 42, kItem, 0x70}, MenuItem{"No", row, 46, kItem, 0x70}};
  f.var = std::move(var);
  f.width = 3;
  f.attr = 0x3F;
  f.edit_attr = 0x70;
  return menu_field(row, 37, std::move(f), std::string(kHelp));
}

FormDef options_form(Program& p) {
  FormDef f;
  f.screen = form_window(4, 15, 18, 51, "Edit_ctl");
  std::vector<Paint>& paints = f.screen.paints;
  paints.push_back(text(2, 16, 0x3B, "Edit Program Options"));
  auto prompt = [&](const PlacedText& pr) {
    paints.push_back(text(pr.row, pr.col, kBox, pr.text));
  };
  for (const PlacedText& pr : kPromptsBefore) prompt(pr);
  for (const Carrier* c : carriers()) {
    prompt(c->option.first);
    prompt(c->option.second);
  }
  for (const PlacedText& pr : kPromptsAfter) prompt(pr);
  paints.push_back(text(15, 11, kKey, " Ctrl-Esc"));
  paints.push_back(text(15, 32, kKey, "Ctrl-Enter"));
  paints.push_back(text(16, 10, kBox, "Abort changes"));
  paints.push_back(text(16, 31, kBox, "Save changes"));

  std::string help(kHelp);
  Record& ctl = p.ctl;
  std::vector<Field>& fields = f.screen.fields;
  fields = {
      placeholder(16, 38),
      text_entry(4, 37, 10, var_of(ctl, Ctl::PRN_10CPI), help, kText | kControls),
      text_entry(6, 37, 10, var_of(ctl, Ctl::PRN_UNCOMP), help, kText | kControls),
      date_entry(7, 37, var_of(ctl, Ctl::LABEL_DATE), help, kText),
  };
  for (const Carrier* c : carriers())
    fields.push_back(yes_no(c->option.second.row, var_of(ctl, c->label.sender_option)));
  fields.push_back(yes_no(12, var_of(ctl, Ctl::SAVE_ONETIME)));
  fields.push_back(text_entry(13, 37, 4, var_of(ctl, Ctl::DEVICE), help, kText));
  fields.push_back(placeholder(13, 41));
  fields.push_back(delete_wait(13, 41, help));

  // No message field on this window: MESSAGE_LINE is kept but not shown.
  f.display.width = 0;
  f.display_is_message = true;
  f.first = kFirst;
  f.name = 0;
  f.last = static_cast<int>(fields.size()) - 1;  // the placeholder before the delete field
  f.delete_field = static_cast<int>(fields.size());
  f.retry_field = kRetry;
  f.duplicate_check = false;
  f.opening = FormOpening::kRecordOne;
  f.last_step = FormLastStep::kWrite;
  f.record = &ctl;
  f.file = &p.ctl_file;

  f.after_write = [](Program& prog, const FormRun& run) {
    prog.form_action = run.entry_action;
    if (prog.form_action != FormAction::kDelete) prog.form_action = FormAction::kChange;
    prog.print_date = date_from_text(prog.ctl.get(Ctl::LABEL_DATE));
  };
  f.on_leave = [](Program& prog, const Record& before) { prog.ctl.set_image(before.image()); };
  return f;
}

}  // namespace

void edit_ctl(Program& p) {
  run_record_form(p, options_form(p));
}

}  // namespace parcelo
