// ONE_TIME_F and ONE_TIME_E: the one-time label form of a carrier, a
// recipient typed in and printed without being stored.
#include <string>

#include "forms/address_fields.h"
#include "forms/program.h"
#include "forms/record_form.h"
#include "labels/labels.h"
#include "records/carrier.h"

namespace parcelo {

namespace {

FormDef one_time_form(Program& p, const Carrier& carrier) {
  const OneTimeForm& t = carrier.one_time;
  FormDef f = address_form(p.rec, std::string(t.help),
                           {text(2, t.title_col, 0x3B, "One time "),
                            text(t.carrier.row, t.carrier.col, 0x3B, t.carrier.text),
                            text(3, 16, 0x3E, "Sending Date: ")},
                           38);
  f.display = {.row = 3, .col = 30, .width = 8, .attr = 0x3E, .text = [](Program& prog) {
                 return date_text(prog.print_date);
               }};
  f.display_is_message = false;
  f.opening = FormOpening::kOneTime;
  f.last_step = FormLastStep::kFinish;
  f.file = nullptr;  // the typed address is never stored
  f.finish = [&carrier](Program& prog) { print_label(prog, carrier, true); };
  return f;
}

}  // namespace

void one_time_label(Program& p, const Carrier& carrier) {
  run_record_form(p, one_time_form(p, carrier));
}

}  // namespace parcelo
