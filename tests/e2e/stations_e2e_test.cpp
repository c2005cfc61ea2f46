// End to end: two stations, each the real program in a terminal of its
// own, on one data directory on either store. Both open the Federal Express
// sender; the second stores a change first, so the first station's save
// shows CHANGED BY ANOTHER STATION with the stored values, and its next
// save stores.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "e2e/e2e_support.h"

namespace parcelo::testing {
namespace {

const std::string kTitle = "Update Sender Information (Federal Express)";

class StationsE2E : public BothStoresE2E {
 protected:
  // A station with the sender form open.
  std::unique_ptr<TmuxSession> station_with_the_form() {
    auto s = std::make_unique<TmuxSession>();
    EXPECT_OK(s->start(quoted(PARCELO_BINARY), dir.path()));
    EXPECT_TRUE(s->wait_for("Edit Lists"));
    s->send_keys({"Enter"});
    EXPECT_TRUE(s->wait_for("Edit Fed Express Sender Info"));
    s->send_keys({"Enter"});
    EXPECT_TRUE(s->wait_for(kTitle));
    EXPECT_TRUE(s->wait_for("Record will be Changed"));
    return s;
  }

  // Puts `name` in the name field (past the account; Ctrl-Y clears it)
  // and saves.
  static void save_name(TmuxSession& s, const std::string& name) {
    s.send_keys({"Enter", "C-y"});
    s.send_text(name);
    ASSERT_TRUE(s.wait_for(name));
    s.send_keys({"C-Enter"});
  }

  static ::testing::AssertionResult closed(TmuxSession& s) {
    return s.wait_for([](const std::string& t) { return t.find(kTitle) == std::string::npos; },
                      TmuxSession::kDeadline, "the form closed");
  }
};

TEST_P(StationsE2E, SaveOverAnotherStationsChangeIsShownThenStoredOnTheNextSave) {
  ASSERT_TRUE(make_data_dir(dir));
  std::unique_ptr<TmuxSession> first = station_with_the_form();
  std::unique_ptr<TmuxSession> second = station_with_the_form();
  if (HasFailure()) return;

  save_name(*second, "SECOND STATION");
  ASSERT_TRUE(closed(*second));
  save_name(*first, "FIRST STATION");
  ASSERT_TRUE(first->wait_for("CHANGED BY ANOTHER STATION"));
  EXPECT_TRUE(first->wait_for("SECOND STATION")) << "the stored values are shown";
  EXPECT_TRUE(first->wait_for(kTitle)) << "the form stays open";

  save_name(*first, "FIRST STATION");
  ASSERT_TRUE(closed(*first));
  std::vector<std::string> stored = stored_images(fed_from_file());
  ASSERT_EQ(stored.size(), 1u);
  Record sender(fed_from_file());
  sender.set_image(stored[0]);
  EXPECT_EQ(sender.trimmed(Fed::F_NAME), "FIRST STATION");
}

INSTANTIATE_TEST_SUITE_P(Stores, StationsE2E, kBothStores, store_name);

}  // namespace
}  // namespace parcelo::testing
