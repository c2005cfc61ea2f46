// The accept loop through the headless screen: forward and backward moves,
// alert keys, the automatic pass and the entry field editor.
#include <gtest/gtest.h>

#include "support/headless_fixture.h"

namespace parcelo {
namespace {

using testing::Ended;
using testing::HeadlessTest;

Field entry(int row, int col, int width, std::string& var) {
  Field f;
  f.kind = FieldKind::kEntry;
  f.row = row;
  f.col = col;
  f.width = width;
  f.var = var_of(var);
  return f;
}

// A form like the program's: placeholder, three entry fields, placeholder.
class FormTest : public HeadlessTest {
 protected:
  std::string a = std::string(5, ' '), b = std::string(5, ' '), c = std::string(5, ' ');
  ScreenDef def() {
    ScreenDef d;
    d.row = 5;
    d.col = 10;
    d.height = 8;
    d.width = 30;
    d.base_attr = 0x1F;
    d.fields = {placeholder(1, 1), entry(2, 2, 5, a), entry(3, 2, 5, b), entry(4, 2, 5, c),
                placeholder(4, 8)};
    return d;
  }
  // Runs accepts until the script ends or `stop` fields were completed,
  // recording (field, keycode) per return.
  std::vector<std::pair<int, int>> accepts(const ScreenDef& d, size_t stop = 20) {
    std::vector<std::pair<int, int>> out;
    hs.run([&] {
      ScreenGuard g(scr, d);
      while (out.size() < stop) {
        scr.accept();
        out.emplace_back(scr.field(), scr.keycode());
      }
    });
    return out;
  }
};

TEST_F(FormTest, ForwardThroughFieldsAndLastFieldAgain) {
  term.push_text("ab");
  term.push(key::kEnter);
  term.push_text("cd");
  term.push(key::kEnter);
  term.push(key::kEnter);
  auto got = accepts(def(), 6);
  std::vector<std::pair<int, int>> want = {{1, 0},           {2, key::kEnter}, {3, key::kEnter},
                                           {4, key::kEnter}, {5, key::kEnter}, {5, key::kEnter}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(a, "ab   ");
  EXPECT_EQ(b, "cd   ");
}

}  // namespace
}  // namespace parcelo
