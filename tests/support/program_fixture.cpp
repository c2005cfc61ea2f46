#include "support/program_fixture.h"

namespace parcelo::testing {

HeadlessProgram::HeadlessProgram(int32_t today, int32_t seconds)
    : HeadlessScreen(today, seconds), p(scr, devices) {}

HeadlessProgram::HeadlessProgram(Devices* other) : p(scr, other ? *other : devices) {}

void HeadlessProgram::make_files(std::initializer_list<DataFile*> files) {
  for (DataFile* f : files) {
    f->create();
    EXPECT_EQ(f->error_code(), 0) << f->def().dos_name << ": " << f->error_text();
    f->share();
    EXPECT_EQ(f->error_code(), 0) << f->def().dos_name << ": " << f->error_text();
  }
}

}  // namespace parcelo::testing
