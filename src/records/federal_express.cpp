// Federal Express: the sender in FED_FROM.DAT, printed on the airbill.
#include "records/carrier.h"

namespace parcelo {
namespace {

using S = LabelSource;
using R = LabelRule;

// The nine fields fill rows 4 to 12. Widths and patterns have to agree with kFedFields, which
// fixes how many characters of each entry are stored.
constexpr SenderField kSenderFields[] = {
    {"ACCOUNT NUM :", Fed::ACCOUNT, 11, "####-####-#", "F_name", false},
    {"FROM NAME   :", Fed::F_NAME, 25, "", "F_name", true, true},
    {"FROM PHONE  :", Fed::F_PHONE, 12, "### ###-####", "F_addr"},
    {"FROM COMPANY:", Fed::F_COMPANY, 30, "", "F_addr"},
    {"FROM DEPT   :", Fed::F_DEPT, 5, "", "F_addr"},
    {"FROM STREET :", Fed::F_STREET, 30, "", "F_addr"},
    {"FROM CITY   :", Fed::F_CITY, 15, "", "F_addr"},
    {"FROM STATE  :", Fed::F_STATE, 2, "", "F_addr"},
    {"FROM ZIP    :", Fed::F_ZIP, 5, "", "F_addr"},
};

// The airbill: the form's lines 1, 5, 7, 9, 11 and 13.
constexpr LabelLine kLines[] = {
    {1, 21, "\n\n\n\n\r"}, {5, 33, "\n\n\r"},  {7, 80, "\n\n\r"},
    {9, 80, "\n\n\r"},     {11, 77, "\n\n\r"}, {13, 75, "\r\n\r"},
};

constexpr LabelValue kValues[] = {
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

// In kFedFields order. Account and phone include their dashes and blanks, since Record::set copies
// text without applying a picture.
constexpr std::string_view kDemoSender[] = {
    "1234-5678-9", "Harriet Vance",    "503 555-0142", "Juniper Lane Pottery",
    "2F",          "418 Alder Street", "Portland",     "OR",
    "97205",
};

}  // namespace

// The object is built on the first call and lives until the program ends, so the address stored by
// carriers() stays valid. Its spans view the constexpr arrays above, which last as long.
const Carrier& federal_express() {
  // The line feeds in kLines add up to 13 while the form has 33 lines, so the body alone does not
  // reach the next form.
  static const Carrier c{
      .name = "Federal Express",
      .sender_file = fed_from_file(),
      .sender_form = {.title = {2, 7, "Update Sender Information (Federal Express)"},
                      .fields = kSenderFields,
                      .last_col = 25,
                      .help = "Upd_fed"},
      .label = {kLines, kValues, 33, Ctl::FED_SENDER},
      .option = {{8, 4, "Show sender's account and address"},
                 {9, 9, "on Federal Express labels? :"}},
      .one_time = {.title_col = 9,
                   .carrier = {2, 18, "Recipient (Federal Express)"},
                   .help = "One_fed"},
      .menu = {.edit_sender = "Edit Fed Express Sender Info",
               .print_from_list = "Print Fed Express Labels from list",
               .print_one_time = "Print Fed Express Labels one time"},
      .list = {.title = "Choose Recipient  (Federal Express)", .help = "Prnt_fed"},
      .demo_sender = kDemoSender,
  };
  return c;
}

}  // namespace parcelo
