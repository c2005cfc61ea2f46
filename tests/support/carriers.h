// The two carriers as the tests name them: their sender buffers and files
// in a Program, and their procedures.
#pragma once

#include "forms/program.h"
#include "labels/labels.h"
#include "lists/sender_forms.h"
#include "recfile/record_file.h"
#include "records/carrier.h"

namespace parcelo::testing {

inline Record& fed_record(Program& p) {
  return p.sender(federal_express()).record;
}
inline Record& exp_record(Program& p) {
  return p.sender(express_mail()).record;
}
inline DataFile& fed_file(Program& p) {
  return p.sender(federal_express()).file;
}
inline DataFile& exp_file(Program& p) {
  return p.sender(express_mail()).file;
}
inline void upd_fed_from(Program& p) {
  upd_sender(p, federal_express());
}
inline void upd_exp_from(Program& p) {
  upd_sender(p, express_mail());
}
inline void fed_label(Program& p) {
  print_label(p, federal_express());
}
inline void exp_label(Program& p) {
  print_label(p, express_mail());
}
inline void one_time_f(Program& p) {
  one_time_label(p, federal_express());
}
inline void one_time_e(Program& p) {
  one_time_label(p, express_mail());
}

}  // namespace parcelo::testing
