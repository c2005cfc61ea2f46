// F1 in each field of every record form shows the help window the form's
// table names for that field (the screen's window for the delete field).
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "forms/form_fixture.h"
#include "labels/labels.h"
#include "lists/recipient_form.h"
#include "lists/sender_forms.h"
#include "settings/settings.h"
#include "support/expect_ok.h"

namespace parcelo::testing {
namespace {

struct FormHelp {
  const char* form_name;
  void (*form)(Program&);
  int16_t action;  // FORM_ACTION set before the call (the recipient form's)
  // Help window of fields 2, 3, ... in editing order (Enter moves on).
  std::vector<const char*> fields;
};
void PrintTo(const FormHelp& f, std::ostream* os) {
  *os << f.form_name;
}

const FormHelp kForms[] = {
    {"FedSender",
     upd_fed_from,
     0,
     {"F_name", "F_name", "F_addr", "F_addr", "F_addr", "F_addr", "F_addr", "F_addr", "F_addr"}},
    {"ExpSender",
     upd_exp_from,
     0,
     {"F_name", "F_name", "F_addr", "F_addr", "F_addr", "F_addr", "F_addr"}},
    {"Recipient",
     upd_recp,
     1,
     {"R_name", "R_name", "R_addr", "R_addr", "R_addr", "R_addr", "R_addr", "R_addr"}},
    {"OneTimeFed",
     one_time_f,
     0,
     {"R_name", "R_name", "R_addr", "R_addr", "R_addr", "R_addr", "R_addr", "R_addr"}},
    {"OneTimeExp",
     one_time_e,
     0,
     {"R_name", "R_name", "R_addr", "R_addr", "R_addr", "R_addr", "R_addr", "R_addr"}},
    {"Options",
     edit_ctl,
     0,
     {"Controls", "Controls", "Controls", "Controls", "Controls", "Controls", "Controls"}},
};

class FormHelpTest : public FormTest, public ::testing::WithParamInterface<FormHelp> {
 protected:
  FormHelpTest() {
    // Every name the forms use, each section saying which one it is.
    std::ofstream hlp("Parcel01.hlp");
    for (const char* name : {"Upd_fed", "F_name", "F_addr", "Upd_recp", "R_name", "R_addr",
                             "One_fed", "One_exp", "Edit_ctl", "Controls"}) {
      hlp << "[" << name << ": " << name << "]\ntopic " << name << "\n";
    }
    hlp.close();
    scr.set_help_file("Parcel01.hlp");
    // The options file comes with an installation; make an empty one here.
    FileDef ctl = fed_ctl_file();
    ctl.creatable = true;
    Record buf(ctl);
    DataFile file(current_data(), ctl, buf);
    Status st = file.create();
    EXPECT_EQ(st.number(), 0) << st.text();
    file.close();
    st = p.ctl_file.share();
    EXPECT_EQ(st.number(), 0) << st.text();
    p.ctl.clear();
  }

  // Opens the form, walks to field `n` with Enter and presses F1.
  Snapshot help_in_field(int n) {
    p.form_action = static_cast<FormAction>(GetParam().action);
    p.rec.clear();
    // Required fields must hold something for Enter to move on.
    for (int f : {Rec::R_NAME, Rec::R_STREET, Rec::R_CITY, Rec::R_STATE, Rec::R_ZIP})
      p.rec.set(f, "X");
    fed_record(p).clear();
    fed_record(p).set(Fed::F_NAME, "X");
    exp_record(p).clear();
    exp_record(p).set(Exp::F_NAME, "X");
    for (int f = 2; f < n; ++f) term.push(key::kEnter);
    term.push(key::kF1);
    EXPECT_FALSE(run(GetParam().form));
    return term.last();
  }
};

TEST_P(FormHelpTest, F1ShowsTheFieldsHelpWindow) {
  const std::vector<const char*>& names = GetParam().fields;
  for (size_t i = 0; i < names.size(); ++i) {
    int n = static_cast<int>(i) + 2;
    SCOPED_TRACE(n);
    Snapshot shot = help_in_field(n);
    EXPECT_TRUE(shot.contains(std::string(" ") + names[i] + " ")) << "title " << names[i];
    EXPECT_TRUE(shot.contains(std::string("topic ") + names[i]));
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, FormHelpTest, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.form_name); });

// The delete confirmation field names the screen's help window.
TEST_F(FormTest, DeleteFieldShowsTheRecipientFormsHelp) {
  std::ofstream("Parcel01.hlp") << "[Upd_recp]\ntopic Upd_recp\n";
  scr.set_help_file("Parcel01.hlp");
  plant(fed_to_file(), {{{Rec::R_NAME, "JONES"}}});
  EXPECT_OK(p.rec_file.get(1));
  p.form_action = FormAction::kDelete;
  term.push(key::kF1);
  EXPECT_FALSE(run(upd_recp));
  EXPECT_TRUE(term.last().contains("topic Upd_recp"));
}

}  // namespace
}  // namespace parcelo::testing
