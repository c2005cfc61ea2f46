// Express Mail: the sender in FED_MAIL.DAT, printed on the Express Mail
// label. No date, no sender phone, no departments.
#include "records/carrier.h"

namespace parcelo {
namespace {

using S = LabelSource;
using R = LabelRule;

// List order is screen order, so the account lands on row 4 and the zip on row 10. The widths and
// the account pattern repeat those in kExpFields; change both together, because Record::set cuts a
// longer text to the stored width.
constexpr SenderField kSenderFields[] = {
    {"ACCOUNT NUM :", Exp::ACCOUNT, 12, "X###-###-###", "F_name", false},
    {"FROM NAME   :", Exp::F_NAME, 26, "", "F_name", true, true},
    {"FROM COMPANY:", Exp::F_COMPANY, 30, "", "F_addr"},
    {"FROM STREET :", Exp::F_STREET, 30, "", "F_addr"},
    {"FROM CITY   :", Exp::F_CITY, 15, "", "F_addr"},
    {"FROM STATE  :", Exp::F_STATE, 2, "", "F_addr"},
    {"FROM ZIP    :", Exp::F_ZIP, 10, "", "F_addr"},
};

// The label: line 1, then the form's lines 13 to 18.
constexpr LabelLine kLines[] = {
    {1, 21, "\n\n\n\n\n\n\n\n\n\n\n\n\r"},
    {13, 28, "\n\r"},
    {14, 41, "\n\r"},
    {15, 80, "\n\r"},
    {16, 74, "\n\r"},
    {17, 80, "\n\r"},
    {18, 78, "\r\n\r"},
};

constexpr LabelValue kValues[] = {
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

// Matched to fields by position, so the order is that of kExpFields and no entry can be left out.
constexpr std::string_view kDemoSender[] = {
    "X987-654-321", "Harriet Vance", "Juniper Lane Pottery", "418 Alder Street", "Portland",
    "OR",           "97205-1123",
};

}  // namespace

const Carrier& express_mail() {
  // The label members are positional: lines, values, form length, sender option. EXP_SENDER is the
  // answer that the kSenderShown values above depend on. The prompts use rows 10 and 11 because
  // the Federal Express prompts occupy rows 8 and 9 of the same form.
  static const Carrier c{
      .name = "Express Mail",
      .sender_file = fed_mail_file(),
      .sender_form = {.title = {2, 9, "Update Sender Information (Express-Mail)"},
                      .fields = kSenderFields,
                      .last_col = 30,
                      .help = "Upd_fed"},
      .label = {kLines, kValues, 25, Ctl::EXP_SENDER},
      .option = {{10, 4, "Show sender's name, address and"},
                 {11, 4, "account on Express Mail labels? :"}},
      .one_time = {.title_col = 10,
                   .carrier = {2, 19, "Recipient (Express Mail)"},
                   .help = "One_exp"},
      .menu = {.edit_sender = "Edit Express Mail Sender Info",
               .print_from_list = "Print Express Mail labels from list",
               .print_one_time = "Print Express Mail labels one time"},
      .list = {.title = "Choose Recipient  (Express Mail)", .help = "Prnt_exp"},
      .demo_sender = kDemoSender,
  };
  return c;
}

}  // namespace parcelo
