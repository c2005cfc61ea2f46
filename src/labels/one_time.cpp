#include <string_view>

#include "forms/address_fields.h"
#include "forms/program.h"
#include "forms/record_form.h"
#include "labels/labels.h"

namespace parcelo {

namespace {

struct OneTimeTable {
  int title_col;
  std::string_view carrier;
  int carrier_col;
  std::string_view help;
  void (*label)(Program&);
};

FormDef one_time_form(Program& p, const OneTimeTable& t) {
  FormDef f =
      address_form(p.rec, std::string(t.help),
                   {text(2, t.title_col, 0x3B, "One time "),
                    text(2, t.carrier_col, 0x3B, t.carrier), text(3, 16, 0x3E, "Sending Date: ")},
                   38);
  f.display = {.row = 3, .col = 30, .width = 8, .attr = 0x3E, .text = [](Program& prog) {
                 return date_text(prog.print_date);
               }};
  f.display_is_message = false;
  f.opening = FormOpening::kOneTime;
  f.last_step = FormLastStep::kFinish;
  f.file = nullptr;  // the typed address is never stored
  f.finish = t.label;
  return f;
}

}  // namespace

void one_time_f(Program& p) {
  static const OneTimeTable t{9, "Recipient (Federal Express)", 18, "One_fed", fed_label};
  run_record_form(p, one_time_form(p, t));
}

void one_time_e(Program& p) {
  static const OneTimeTable t{10, "Recipient (Express Mail)", 19, "One_exp", exp_label};
  run_record_form(p, one_time_form(p, t));
}

}  // namespace parcelo
