#include "support/program_fixture.h"

#include "labels/labels.h"

namespace parcelo::testing {

namespace {
// What the shell hands down in the program, so that the list prints.
constexpr LabelPrinters kPrinters{fed_label, exp_label};
}  // namespace

HeadlessProgram::HeadlessProgram(int32_t today, int32_t seconds)
    : HeadlessScreen(today, seconds), p(scr, devices) {
  p.label_printers = kPrinters;
}

HeadlessProgram::HeadlessProgram(Devices* other) : p(scr, other ? *other : devices) {
  p.label_printers = kPrinters;
}

void HeadlessProgram::make_files(std::initializer_list<DataFile*> files) {
  for (DataFile* f : files) {
    f->create();
    EXPECT_EQ(f->error_code(), 0) << f->def().dos_name << ": " << f->error_text();
    f->share();
    EXPECT_EQ(f->error_code(), 0) << f->def().dos_name << ": " << f->error_text();
  }
}

}  // namespace parcelo::testing
