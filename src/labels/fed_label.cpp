// FED_LABEL and the Federal Express airbill's layout.
#include "forms/program.h"
#include "labels/internal/label_channel.h"
#include "labels/internal/label_layout.h"
#include "labels/labels.h"

namespace parcelo {
namespace {

using S = LabelSource;
using R = LabelRule;

// Federal Express airbill: the form's lines 1, 5, 7, 9, 11 and 13.
constexpr LabelLine kFedLines[] = {
    {1, 21, "\n\n\n\n\r"}, {5, 33, "\n\n\r"},  {7, 80, "\n\n\r"},
    {9, 80, "\n\n\r"},     {11, 77, "\n\n\r"}, {13, 75, "\r\n\r"},
};

constexpr LabelValue kFedValues[] = {
    {1, 1, 10, S::kCtl, Ctl::PRN_10CPI},
    {1, 12, 10, S::kCtl, Ctl::PRN_UNCOMP},
    {5, 6, 11, S::kSender, Fed::ACCOUNT, R::kSenderShown},
    {5, 26, 8, S::kPrintDate, 0},
    {7, 6, 25, S::kSender, Fed::F_NAME},
    {7, 32, 12, S::kSender, Fed::F_PHONE, R::kPhone},
    {7, 47, 18, S::kRecipient, Rec::R_NAME},
    {7, 69, 12, S::kRecipient, Rec::R_PHONE, R::kPhone},
    {9, 6, 30, S::kSender, Fed::F_COMPANY, R::kSenderShown},
    {9, 37, 5, S::kSender, Fed::F_DEPT, R::kSenderShown},
    {9, 47, 25, S::kRecipient, Rec::R_COMPANY},
    {9, 76, 5, S::kRecipient, Rec::R_DEPT},
    {11, 6, 30, S::kSender, Fed::F_STREET, R::kSenderShown},
    {11, 47, 31, S::kRecipient, Rec::R_STREET},
    {13, 6, 15, S::kSender, Fed::F_CITY, R::kSenderShown},
    {13, 27, 2, S::kSender, Fed::F_STATE, R::kSenderShown},
    {13, 33, 5, S::kSender, Fed::F_ZIP, R::kSenderShown},
    {13, 47, 15, S::kRecipient, Rec::R_CITY},
    {13, 66, 2, S::kRecipient, Rec::R_STATE},
    {13, 71, 5, S::kRecipient, Rec::R_ZIP},
};

// The body feeds 4 + 2 + 2 + 2 + 2 + 1 = 13 lines; in a channel of form length 33, padding after
// one body adds the other 20.
const LabelLayout kFedLayout{kFedLines, kFedValues, 33, Ctl::FED_SENDER};

}  // namespace

const LabelLayout& fed_label_layout() {
  return kFedLayout;
}

// The sender columns are read by Fed field numbers, so this layout belongs with fed_file.
void fed_label(Program& p) {
  print_labels(p, fed_label_layout(), p.fed_file);
}

}  // namespace parcelo
