/*
 * Checks the fixed record layouts of five data files and the conversions between stored values and
 * their text. The field tables are added up first, then Record is driven through clear, set and
 * get. Patterns and day numbers are converted in both directions, so a result must lead back to
 * its input. The date texts build on day_number, whose limits are tested before them.
 */
#include "records/layout.h"

#include <gtest/gtest.h>

namespace parcelo {
namespace {

TEST(Layout, RecordSizesMatchFieldTables) {
  for (const FileDef* f :
       {&fed_from_file(), &fed_mail_file(), &fed_to_file(), &fed_ctl_file(), &color_file()}) {
    int end = 0;
    // Each field must start where the one before it ended, which rules out gaps and overlaps.
    for (const FieldDef& d : f->fields) {
      EXPECT_EQ(d.offset, end) << d.name;
      end += d.width;
    }
    EXPECT_EQ(end, f->record_size) << f->dos_name;
  }
  // The sizes are repeated as literals because a changed width with matching offsets would still
  // pass the loop above.
  EXPECT_EQ(fed_from_file().record_size, 135);
  EXPECT_EQ(fed_mail_file().record_size, 125);
  EXPECT_EQ(fed_to_file().record_size, 113);
  EXPECT_EQ(fed_ctl_file().record_size, 41);
  EXPECT_EQ(color_file().record_size, 32);
}

TEST(Layout, ClearGivesBlanksAndZeroPatterns) {
  Record fed(fed_from_file());
  fed.set(Fed::F_NAME, "x");
  fed.clear();
  EXPECT_EQ(fed.get(Fed::ACCOUNT), "0000-0000-0");
  EXPECT_EQ(fed.get(Fed::F_PHONE), "000 000-0000");
  EXPECT_EQ(fed.get(Fed::F_NAME), std::string(25, ' '));
  Record exp(fed_mail_file());
  // No clear() here: a new Record already holds the zero pattern.
  EXPECT_EQ(exp.get(Exp::ACCOUNT), "X000-000-000");
  fed.clear_low();
  EXPECT_EQ(fed.image(), std::string(135, '\0'));
  fed.clear_high();
  EXPECT_EQ(fed.image(), std::string(135, '\xFF'));
}

TEST(Layout, SetPadsAndCuts) {
  Record rec(fed_to_file());
  rec.set(Rec::R_STATE, "CALIFORNIA");
  EXPECT_EQ(rec.get(Rec::R_STATE), "CA");
  rec.set(Rec::R_NAME, "Smith");
  EXPECT_EQ(rec.get(Rec::R_NAME), "Smith             ");
  EXPECT_EQ(rec.trimmed(Rec::R_NAME), "Smith");
}

TEST(Layout, PatternText) {
  struct Case {
    const char* picture;
    uint64_t n;
    const char* text;
  } cases[] = {
      {"### ###-####", 0, "000 000-0000"},
      {"### ###-####", 2125551234, "212 555-1234"},
      {"####-####-#", 123456789, "1234-5678-9"},
      {"X###-###-###", 42, "X000-000-042"},
  };
  // Digits fill the # positions from the right: 42 in X###-###-### becomes 000000042, shown as
  // X000-000-042. Reading back drops the literals.
  for (const Case& c : cases) {
    EXPECT_EQ(pattern_text(c.picture, c.n), c.text);
    EXPECT_EQ(pattern_number(c.picture, c.text), c.n);
  }
}

TEST(Layout, DayNumbersCoverTheRange) {
  EXPECT_EQ(day_number(1801, 1, 1), 1);
  EXPECT_EQ(day_number(1800, 12, 31), 0);
  EXPECT_EQ(day_number(2100, 1, 1), 0);
  EXPECT_EQ(day_number(1900, 2, 29), 0);  // 1900 is no leap year
  EXPECT_NE(day_number(2000, 2, 29), 0);
  // Steps of 97 days take about 1,100 samples from the whole range.
  for (int32_t n = 1; n <= day_number(2099, 12, 31); n += 97) {
    auto c = civil_date(n);
    ASSERT_TRUE(c);
    EXPECT_EQ(day_number(c->year, c->month, c->day), n);
  }
  EXPECT_EQ(day_number(1994, 3, 8) - day_number(1994, 3, 7), 1);
  EXPECT_EQ(day_number(2000, 1, 1) - day_number(1999, 12, 31), 1);
}

TEST(Layout, DateText) {
  EXPECT_EQ(date_text(day_number(1994, 3, 7)), " 3/07/94");
  EXPECT_EQ(date_text(day_number(1994, 12, 25)), "12/25/94");
  EXPECT_EQ(date_text(day_number(2005, 1, 2)), " 1/02/05");
  EXPECT_EQ(date_text(0), "  /  /  ");
  EXPECT_EQ(date_from_text(" 1/05/91"), day_number(1991, 1, 5));
  // The text has only two year digits and is read as 19xx, so the 2005 date written above does not
  // come back as 2005.
  EXPECT_EQ(date_from_text(" 1/02/05"), day_number(1905, 1, 2));
  EXPECT_EQ(date_from_text("  /  /  "), 0);
  EXPECT_EQ(date_from_text("13/01/91"), 0);
}

}  // namespace
}  // namespace parcelo
