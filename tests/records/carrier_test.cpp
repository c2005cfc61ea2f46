// The carrier descriptions against the record layouts they name: a new
// carrier's tables that point at a field its file lacks, or at a width the
// file does not store, fail here rather than on a label.
#include "records/carrier.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace parcelo {
namespace {

const FileDef& source_file(const Carrier& c, LabelSource s) {
  switch (s) {
    case LabelSource::kSender:
      return c.sender_file;
    case LabelSource::kRecipient:
      return fed_to_file();
    default:
      return fed_ctl_file();
  }
}

TEST(Carriers, DescriptionsAgreeWithTheirFiles) {
  for (const Carrier* c : carriers()) {
    const FileDef& file = c->sender_file;
    SCOPED_TRACE(std::string(file.dos_name));
    const int file_fields = static_cast<int>(file.fields.size());

    // The sender form shows every field of the record once, at its width.
    std::set<int> shown;
    for (const SenderField& sf : c->sender_form.fields) {
      ASSERT_GE(sf.field, 0);
      ASSERT_LT(sf.field, file_fields) << sf.label;
      const FieldDef& d = file.fields[sf.field];
      EXPECT_EQ(sf.width, d.width) << sf.label;
      EXPECT_EQ(sf.pattern, d.picture) << sf.label;
      EXPECT_TRUE(shown.insert(sf.field).second) << sf.label << " twice";
    }
    EXPECT_EQ(static_cast<int>(shown.size()), file_fields);
    // The form's duplicate check is on the sender's unique name key.
    ASSERT_TRUE(file.key.has_value());
    EXPECT_TRUE(file.key->unique);
    EXPECT_TRUE(shown.count(file.key->field));

    // Every placed value fits its line and comes from a field that holds it.
    for (const LabelValue& v : c->label.values) {
      const LabelLine* line = nullptr;
      for (const LabelLine& l : c->label.lines)
        if (l.number == v.line) line = &l;
      ASSERT_NE(line, nullptr) << "line " << v.line;
      EXPECT_GE(v.col, 1);
      EXPECT_LE(v.col + v.width - 1, line->length) << "line " << v.line << " col " << v.col;
      if (v.source == LabelSource::kPrintDate) continue;
      const FileDef& from = source_file(*c, v.source);
      ASSERT_LT(v.field, static_cast<int>(from.fields.size())) << "line " << v.line;
      EXPECT_LE(v.width, from.fields[v.field].width) << "line " << v.line << " col " << v.col;
    }
    // The sender option is a yes/no field of the options, answered on the
    // second prompt line.
    ASSERT_LT(c->label.sender_option, static_cast<int>(fed_ctl_file().fields.size()));
    EXPECT_EQ(fed_ctl_file().fields[c->label.sender_option].width, 3);
    EXPECT_EQ(c->option.second.row, c->option.first.row + 1);
    EXPECT_EQ(c->demo_sender.size(), file.fields.size());
  }
}

TEST(Carriers, EachHasItsOwnFileOptionItemsAndHelp) {
  std::set<std::string> seen;
  auto unique = [&](std::string_view what) {
    EXPECT_FALSE(what.empty());
    EXPECT_TRUE(seen.insert(std::string(what)).second) << what << " twice";
  };
  for (const Carrier* c : carriers()) {
    unique(c->sender_file.dos_name);
    unique(fed_ctl_file().fields[c->label.sender_option].name);
    unique(c->menu.edit_sender);
    unique(c->menu.print_from_list);
    unique(c->menu.print_one_time);
    unique(c->list.title);
    unique(c->list.help);
    unique(c->one_time.help);
  }
}

}  // namespace
}  // namespace parcelo
