// EXP_LABEL and the Express Mail label's layout.
#include "forms/program.h"
#include "labels/internal/label_channel.h"
#include "labels/internal/label_layout.h"
#include "labels/labels.h"

namespace parcelo {
namespace {

using S = LabelSource;
using R = LabelRule;

// Express Mail label: line 1, then the form's lines 13 to 18. No date, no
// sender phone, no departments.
constexpr LabelLine kExpLines[] = {
    {1, 21, "\n\n\n\n\n\n\n\n\n\n\n\n\r"},
    {13, 28, "\n\r"},
    {14, 41, "\n\r"},
    {15, 80, "\n\r"},
    {16, 74, "\n\r"},
    {17, 80, "\n\r"},
    {18, 78, "\r\n\r"},
};

constexpr LabelValue kExpValues[] = {
    {1, 1, 10, S::kCtl, Ctl::PRN_10CPI},
    {1, 12, 10, S::kCtl, Ctl::PRN_UNCOMP},
    {13, 17, 12, S::kSender, Exp::ACCOUNT, R::kSenderShown},
    {14, 16, 26, S::kSender, Exp::F_NAME},
    {15, 12, 30, S::kSender, Exp::F_COMPANY, R::kSenderShown},
    {15, 50, 18, S::kRecipient, Rec::R_NAME},
    {15, 69, 12, S::kRecipient, Rec::R_PHONE, R::kPhone},
    {16, 12, 30, S::kSender, Exp::F_STREET, R::kSenderShown},
    {16, 50, 25, S::kRecipient, Rec::R_COMPANY},
    {17, 12, 15, S::kSender, Exp::F_CITY, R::kSenderShown},
    {17, 29, 2, S::kSender, Exp::F_STATE, R::kSenderShown},
    {17, 32, 10, S::kSender, Exp::F_ZIP, R::kSenderShown},
    {17, 50, 31, S::kRecipient, Rec::R_STREET},
    {18, 50, 15, S::kRecipient, Rec::R_CITY},
    {18, 69, 2, S::kRecipient, Rec::R_STATE},
    {18, 74, 5, S::kRecipient, Rec::R_ZIP},
};

// One body feeds 12 + 5 + 1 = 18 lines, so in a channel of form length 25 a second body (36)
// forces a form break.
const LabelLayout kExpLayout{kExpLines, kExpValues, 25, Ctl::EXP_SENDER};

}  // namespace

const LabelLayout& exp_label_layout() {
  return kExpLayout;
}

// The layout's sender values use Exp field numbers, so it must run on exp_file.
void exp_label(Program& p) {
  print_labels(p, exp_label_layout(), p.exp_file);
}

}  // namespace parcelo
