// The field rules that make a candidate a recipient record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recipients/internal/recipient_rules.h"

namespace parcelo::recipients {
namespace {

// A complete candidate that is accepted without a note, as the "plain" row shows. Each row of the
// table starts from it, so the notes come only from what that row changes. It has no phone, which
// is stored as "000 000-0000".
Candidate base() {
  Candidate c;
  c.line = 7;
  c.name = "Ada Lovelace";
  c.street = {"1 Analytical Way"};
  c.city = "Boston";
  c.state = "MA";
  c.zip = "02110";
  return c;
}

// Joins all notes in their order into one string with their kinds in front, so that a note too
// many, a missing one or a changed order fails the comparison.
std::string notes_text(const std::vector<Note>& notes) {
  std::string s;
  for (const Note& n : notes)
    s += std::string(s.empty() ? "" : " | ") + kind_name(n.kind) + ": " + n.reason;
  return s;
}

TEST(RecipientRules, EachFieldRuleTable) {
  LabelText text;
  // Each row changes the base candidate through a lambda without captures, which converts to the
  // plain function pointer. Texts are cut by length and not at words: "North Little Rock X" has 19
  // characters and becomes the 15 of "North Little Ro". The name cut to 18 ends in a blank, so its
  // trimmed value shows 17.
  const struct {
    const char* what;
    void (*change)(Candidate&);
    bool cut;
    int field;           // the field checked, -1 for none
    const char* stored;  // its stored value (trailing blanks dropped)
    const char* notes;   // all notes, in order
  } cases[] = {
      {"plain", [](Candidate&) {}, false, Rec::R_PHONE, "000 000-0000", ""},
      {"state name", [](Candidate& c) { c.state = "new york"; }, false, Rec::R_STATE, "NY",
       "changed: State \"new york\" stored as \"NY\""},
      {"district", [](Candidate& c) { c.state = "District of Columbia"; }, false, Rec::R_STATE,
       "DC", "changed: State \"District of Columbia\" stored as \"DC\""},
      {"unknown state", [](Candidate& c) { c.state = "Ontario"; }, false, -1, "",
       "refused: State \"Ontario\" is not a US state or territory"},
      // A state is never cut: "Hessen" is no "He".
      {"unknown state cut", [](Candidate& c) { c.state = "Hessen"; }, true, -1, "",
       "refused: State \"Hessen\" is not a US state or territory"},
      {"ZIP+4", [](Candidate& c) { c.zip = "02110-1234"; }, false, Rec::R_ZIP, "02110",
       "changed: ZIP+4 \"02110-1234\" kept as 02110"},
      {"ZIP+4 run together", [](Candidate& c) { c.zip = "021101234"; }, false, Rec::R_ZIP, "02110",
       "changed: ZIP+4 \"021101234\" kept as 02110"},
      {"short ZIP", [](Candidate& c) { c.zip = "2110"; }, false, -1, "",
       "refused: ZIP \"2110\" is not a 5-digit ZIP code"},
      {"foreign postcode", [](Candidate& c) { c.zip = "K1A 0B6"; }, false, -1, "",
       "refused: ZIP \"K1A 0B6\" is not a 5-digit ZIP code"},
      {"phone", [](Candidate& c) { c.phone = "(617) 555-0121"; }, false, Rec::R_PHONE,
       "617 555-0121", ""},
      {"phone with +1", [](Candidate& c) { c.phone = "+1 617.555.0121"; }, false, Rec::R_PHONE,
       "617 555-0121", ""},
      {"phone with 1", [](Candidate& c) { c.phone = "1-617-555-0121"; }, false, Rec::R_PHONE,
       "617 555-0121", ""},
      {"short phone", [](Candidate& c) { c.phone = "555-0121"; }, false, Rec::R_PHONE,
       "000 000-0000", "changed: phone \"555-0121\" is not a 10-digit number: left out"},
      {"phone with extension", [](Candidate& c) { c.phone = "617 555 0121 x12"; }, false,
       Rec::R_PHONE, "000 000-0000",
       "changed: phone \"617 555 0121 x12\" is not a 10-digit number: left out"},
      {"second street line", [](Candidate& c) { c.street.push_back("Suite 5"); }, false,
       Rec::R_STREET, "1 Analytical Way, Suite 5", ""},
      {"second line without room", [](Candidate& c) { c.street.push_back("Attn: Receiving Dock"); },
       false, Rec::R_STREET, "1 Analytical Way",
       "changed: street line \"Attn: Receiving Dock\" left out: no room"},
      {"empty lines dropped",
       [](Candidate& c) {
         // Empty and blank street lines vanish without a note, and the first line with text moves
         // to the front.
         c.street = {"", " ", "9 Elm"};
       },
       false, Rec::R_STREET, "9 Elm", ""},
      {"long name", [](Candidate& c) { c.name = "Augusta Ada King, Countess"; }, false, -1, "",
       "refused: Name is 8 characters too long (26, room for 18)"},
      {"long name cut", [](Candidate& c) { c.name = "Augusta Ada King, Countess"; }, true,
       Rec::R_NAME, "Augusta Ada King,", "cut: Name cut to 18 characters (was 26)"},
      {"cut at a blank", [](Candidate& c) { c.city = "North Little Rock X"; }, true, Rec::R_CITY,
       "North Little Ro", "cut: City cut to 15 characters (was 19)"},
      {"company as name",
       [](Candidate& c) {
         // The company stands in for a missing name, and a note says so since the file gave no
         // name.
         c.name = "";
         c.company = "Analytical Co";
       },
       false, Rec::R_NAME, "Analytical Co", "changed: no name: the company's name is used"},
      {"required fields",
       [](Candidate& c) {
         // All five required fields are taken away at once, the city by leaving just a blank. Each
         // gets a refusal of its own, so one run shows everything a row lacks.
         c.name.clear();
         c.street.clear();
         c.city = " ";
         c.state.clear();
         c.zip.clear();
       },
       false, -1, "",
       "refused: no name | refused: no street | refused: no city | refused: no state | refused: "
       "no ZIP"},
      {"several problems at once",
       [](Candidate& c) {
         // The first problem does not stop the checks. The tab refuses the company, and the
         // department is still measured: 10 characters with room for 5 are 5 too many.
         c.company = "Tab\there";
         c.department = "Accounting";
       },
       false, -1, "",
       "refused: Company has a tab | refused: Department is 5 characters too long (10, room for "
       "5)"},
      {"refusal from the reader", [](Candidate& c) { c.refusal = "the row is broken"; }, false, -1,
       "", "refused: the row is broken"},
      // Every value stored otherwise than the file has it is noted.
      {"lower-case state", [](Candidate& c) { c.state = "ma"; }, false, Rec::R_STATE, "MA",
       "changed: State \"ma\" stored as \"MA\""},
      {"blanks collapsed", [](Candidate& c) { c.city = "South  Boston"; }, false, Rec::R_CITY,
       "South Boston", "changed: City \"South  Boston\" stored as \"South Boston\""},
      {"letter labels lack", [](Candidate& c) { c.name = "\xC5\x81ucja"; }, false, Rec::R_NAME,
       "Lucja", "changed: Name \"\xC5\x81ucja\" stored as \"Lucja\""},
      {"blanks at the ends are no change", [](Candidate& c) { c.city = " Boston "; }, false,
       Rec::R_CITY, "Boston", ""},
      // The next complete address when the preferred one is not.
      {"incomplete work address",
       [](Candidate& c) {
         // The work address lacks its city, so the others are tried in order. The first has only a
         // street and is passed over, and the home address is the first complete one. It is taken
         // whole, and the note names both addresses.
         c.address_label = "work";
         c.city.clear();
         c.other_addresses = {{"other", {"9 Elm"}, "", "", ""},
                              {"home", {"2 Home St"}, "Salem", "MA", "01970"}};
       },
       false, Rec::R_STREET, "2 Home St",
       "changed: the work address has no city: the home address is taken"},
      {"no address complete",
       [](Candidate& c) {
         // No address is complete here, so the refusal speaks of the preferred one, which lacks
         // only its ZIP. The city missing from the home address is not mentioned.
         c.zip.clear();
         c.other_addresses = {{"home", {"2 Home St"}, "", "MA", ""}};
       },
       false, -1, "", "refused: no ZIP"},
      // Whole addresses in one field.
      {"one field with commas",
       [](Candidate& c) {
         // City, state and ZIP are emptied because the whole address is in the street field. It is
         // split at its commas into "999 Super Way", "Super", "CA" and "94043", and the note
         // quotes the original.
         c.street = {"999 Super Way, Super, CA, 94043"};
         c.city = c.state = c.zip = "";
       },
       false, Rec::R_CITY, "Super",
       "changed: the address \"999 Super Way, Super, CA, 94043\" given in one field is split "
       "into street, city, state and ZIP"},
      {"one field over lines",
       [](Candidate& c) {
         // The split works from several lines as well: the suite stays with the street and the
         // country is dropped. The state's full name adds no note of its own, but the shortened
         // ZIP+4 does.
         c.street = {"1 Main St", "Suite 4", "Salem, Oregon 97301-1234", "USA"};
         c.city = c.state = c.zip = "";
       },
       false, Rec::R_STREET, "1 Main St, Suite 4",
       "changed: the address \"1 Main St, Suite 4, Salem, Oregon 97301-1234, USA\" given in one "
       "field is split into street, city, state and ZIP | changed: ZIP+4 \"97301-1234\" kept as "
       "97301"},
      {"one field without a ZIP",
       [](Candidate& c) {
         // Without a state and a ZIP at the end the parts cannot be told apart, so the row is
         // refused and nothing is guessed.
         c.street = {"Flat 3, 1 High St, London"};
         c.city = c.state = c.zip = "";
       },
       false, -1, "",
       "refused: the address \"Flat 3, 1 High St, London\" is in one field that cannot be split "
       "into street, city, state and ZIP for sure"},
      {"one field without a street",
       [](Candidate& c) {
         // City, state and ZIP can be read here, but nothing is left for the street, so the
         // address is refused as a whole.
         c.street = {"Salem, OR 97301"};
         c.city = c.state = c.zip = "";
       },
       false, -1, "",
       "refused: the address \"Salem, OR 97301\" is in one field that cannot be split into "
       "street, city, state and ZIP for sure"},
      // A row of the program's own export: what the form stores, as it stands.
      {"own export state", [](Candidate& c) { c.exact = true, c.state = "qc"; }, false,
       Rec::R_STATE, "qc", ""},
      {"own export ZIP", [](Candidate& c) { c.exact = true, c.zip = "H2X1Y"; }, false, Rec::R_ZIP,
       "H2X1Y", ""},
      {"own export short ZIP", [](Candidate& c) { c.exact = true, c.zip = " 123"; }, false,
       Rec::R_ZIP, " 123", ""},
      {"own export blanks", [](Candidate& c) { c.exact = true, c.name = "Ada  L"; }, false,
       Rec::R_NAME, "Ada  L", ""},
      {"own export with a letter labels lack",
       [](Candidate& c) {
         // Even an exact row has to be turned into code page 437, which lacks the first letter but
         // has the second as 0xA2. The change is noted, and the note shows the stored value in
         // UTF-8 while the record holds the single byte.
         c.exact = true, c.city =
                             "\xC5\x81\xC3\xB3"
                             "dz";
       },
       false, Rec::R_CITY,
       "L\xA2"
       "dz",
       "changed: City \"\xC5\x81\xC3\xB3"
       "dz\" stored as \"L\xC3\xB3"
       "dz\""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // The candidate, the record and the notes are made anew for each case, so nothing from one row
    // can reach the next.
    Candidate c = base();
    k.change(c);
    Record rec(fed_to_file());
    std::vector<Note> notes;
    // The outcome comes back in three ways that are checked together: the return value says
    // whether there is a recipient, the record holds its fields, and the notes explain each change
    // or refusal.
    const bool added = shape_recipient(c, k.cut, text, rec, notes);
    EXPECT_EQ(notes_text(notes), k.notes);
    // A field of -1 in the table marks a refusal, so the return value has to agree with it.
    EXPECT_EQ(added, k.field >= 0);
    // The record is looked at only when the row was accepted; -1 is no field to ask for. Trimming
    // drops blanks at the end alone, so the " 123" of an export keeps its first one.
    if (k.field >= 0) {
      EXPECT_EQ(rec.trimmed(k.field), k.stored);
      EXPECT_EQ(rec.trimmed(Rec::R_NAME).empty(), false);
    }
  }
}

// Names are matched as a whole and in any case, so "WEST VIRGINIA" is not taken for Virginia.
TEST(RecipientRules, EveryUsStateNameHasItsCode) {
  EXPECT_EQ(state_code("California"), "CA");
  EXPECT_EQ(state_code("WEST VIRGINIA"), "WV");
  EXPECT_EQ(state_code("Virginia"), "VA");
  EXPECT_EQ(state_code("Washington"), "WA");
  // The capital with its suffix is told apart from the state of the same first word, which gives
  // WA just above.
  EXPECT_EQ(state_code("Washington, D.C."), "DC");
  EXPECT_EQ(state_code("Puerto Rico"), "PR");
  // An unknown name gives an empty string, which the caller has to check for.
  EXPECT_EQ(state_code("Bavaria"), "");
  // Only full names are looked up here, so a code gives an empty string too. Codes such as "ma" in
  // the table above have to be accepted by other means.
  EXPECT_EQ(state_code("CA"), "");
}

}  // namespace
}  // namespace parcelo::recipients
