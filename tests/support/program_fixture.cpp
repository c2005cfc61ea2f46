/*
 * Builds the Program over the scripted screen and the chosen devices and creates the data files a
 * test names; a TempDir must be alive first, or current_data() throws.
 */
#include "support/program_fixture.h"

namespace parcelo::testing {

HeadlessProgram::HeadlessProgram(int32_t today, int32_t seconds)
    : HeadlessScreen(today, seconds), p(scr, devices, data) {}

HeadlessProgram::HeadlessProgram(Devices* other) : p(scr, other ? *other : devices, data) {}

void HeadlessProgram::make_files(std::initializer_list<DataFile*> files) {
  for (DataFile* f : files) {
    Status f_st = f->create();
    EXPECT_EQ(f_st.number(), 0) << f->def().dos_name << ": " << f_st.text();
    // Tried even after a failed create, since EXPECT_EQ records the failure and goes on.
    f_st = f->share();
    EXPECT_EQ(f_st.number(), 0) << f->def().dos_name << ": " << f_st.text();
  }
}

}  // namespace parcelo::testing
