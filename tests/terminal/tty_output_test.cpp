// When the real terminal writes: on a pseudo-terminal, what goes out of
// present, send_now and read_key, and that the waits still end as they
// should (a timeout, a lone Esc) now that the screen goes out at them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "screen/screen.h"
#include "support/script_terminal.h"
#include "terminal/tty_terminal.h"

namespace parcelo {
namespace {

class TtyOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    struct winsize ws {};
    ws.ws_row = kRows;
    ws.ws_col = kCols;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
    const Status st = TtyTerminal::open_fds(slave_, slave_, "xterm-256color", term_);
    ASSERT_TRUE(st.ok()) << st;
    sent();  // the start-up sequences
  }
  void TearDown() override {
    term_.reset();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }

  // Everything written to the terminal since the last call: a marker is
  // written behind it, and the master read up to the marker.
  std::string sent() {
    static const std::string kMark = "\x01\x02mark\x02\x01";
    EXPECT_EQ(write(slave_, kMark.data(), kMark.size()), static_cast<ssize_t>(kMark.size()));
    std::string got;
    char buf[4096];
    for (;;) {
      size_t at = got.find(kMark);
      if (at != std::string::npos) return got.substr(0, at);
      struct pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) {
        ADD_FAILURE() << "the marker never came";
        return got;
      }
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return got;
      got.append(buf, static_cast<size_t>(n));
    }
  }

  // Types `bytes` and returns once the terminal side can read them.
  void type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    struct pollfd p = {slave_, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
  }

  // A screen with `word` on row 5 from column 3.
  void frame(const std::string& word) {
    for (auto& row : cells_)
      for (Cell& c : row) c = Cell{};
    for (size_t i = 0; i < word.size(); ++i)
      cells_[4][2 + i] = Cell{static_cast<uint8_t>(word[i]), 0x1E};
  }
  void present(const std::string& word) {
    frame(word);
    term_->present(cells_, 1, 1, false);
  }

  static bool has(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
  }

  int master_ = -1, slave_ = -1;
  std::unique_ptr<TtyTerminal> term_;
  Cell cells_[kRows][kCols]{};
};

TEST_F(TtyOutput, FramesBetweenWaitsGoOutAsTheLastOneOnly) {
  present("FIRSTWORD");
  present("SECONDWRD");
  EXPECT_EQ(sent(), "");  // no wait yet: nothing written
  EXPECT_EQ(term_->read_key(20), 0);
  const std::string update = sent();
  EXPECT_TRUE(has(update, "SECONDWRD")) << update;
  EXPECT_FALSE(has(update, "FIRST")) << update;
  // Waiting again with nothing new presented writes nothing.
  EXPECT_EQ(term_->read_key(20), 0);
  EXPECT_EQ(sent(), "");
  // A look for a key that does not wait writes nothing either.
  present("THIRDWORD");
  EXPECT_EQ(term_->read_key(0), 0);
  EXPECT_EQ(sent(), "");
  term_->send_now();
  EXPECT_TRUE(has(sent(), "THIRD"));
}

TEST_F(TtyOutput, AKeyAlreadyTypedIsHandedOverBeforeAnyUpdate) {
  present("BEFOREKEY");
  type("x");
  EXPECT_EQ(term_->read_key(10000), 'x');
  EXPECT_EQ(sent(), "");  // the program draws the key's answer first
  present("AFTER_KEY");
  EXPECT_EQ(term_->read_key(20), 0);
  const std::string update = sent();
  EXPECT_TRUE(has(update, "AFTER_KEY")) << update;
  EXPECT_FALSE(has(update, "BEFORE")) << update;
}

TEST_F(TtyOutput, LongWaitsEndOnALoneEscAndOnTheTimeout) {
  present("WAITING");
  type("\x1b");
  // The Esc byte alone is the Esc key once no more bytes follow in time,
  // however long the wait was meant to be.
  EXPECT_EQ(term_->read_key(60000), key::kEsc);
  EXPECT_TRUE(has(sent(), "WAITING"));  // sent while the Esc was pending
  type("\x1b[B");
  EXPECT_EQ(term_->read_key(-1), key::kDown);
  EXPECT_EQ(term_->read_key(30), 0);
}

TEST_F(TtyOutput, EachPresentAtOnceWhenAskedFor) {
  term_->draw_each_present(true);
  present("FIRSTWORD");
  EXPECT_TRUE(has(sent(), "FIRSTWORD"));
  present("SECONDWRD");
  EXPECT_TRUE(has(sent(), "SECOND"));
}

// The screen services over the real terminal: a key's update is one
// present of its final frame, and a refresh goes out at once.
TEST_F(TtyOutput, ScreenServicesSendOneUpdatePerKey) {
  FakeClock clock(0, 0);
  Screens scr(*term_, clock);
  scr.show(5, 3, "BLANKED", 7);
  scr.blank(5, 1, 1, kCols);
  scr.show(5, 3, "FINALROW", 8);
  EXPECT_EQ(sent(), "");
  type("q");
  EXPECT_EQ(scr.read_key(), 'q');  // typed ahead: no update before it
  EXPECT_EQ(sent(), "");
  scr.refresh();
  const std::string update = sent();
  EXPECT_TRUE(has(update, "FINALROW")) << update;
  EXPECT_FALSE(has(update, "BLANK")) << update;
}

// A terminal that cannot be taken over says why, in its status, and hands
// back none; one in use stays usable.
TEST_F(TtyOutput, OpenFailuresSayWhy) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  struct Case {
    const char* name;
    int fd;
    const char* type;
    std::string text;
  } cases[] = {
      {"in use", slave_, "xterm-256color", "the terminal is already in use"},
      {"pipe", pipe_fds[1], "xterm-256color", "not a terminal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TtyTerminal> other;
    const Status st = TtyTerminal::open_fds(c.fd, c.fd, c.type, other);
    EXPECT_EQ(st.code(), Code::kFailed);
    EXPECT_EQ(st.text(), c.text);
    EXPECT_EQ(other, nullptr);
  }
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  term_->beep();  // the first is still there
  EXPECT_EQ(term_->read_key(0), 0);

  // Once it is given back, the type is checked. (An unknown type is told
  // end to end: curses keeps memory of a start that failed.)
  term_.reset();
  std::unique_ptr<TtyTerminal> t;
  const Status st = TtyTerminal::open_fds(slave_, slave_, "dumb", t);
  EXPECT_EQ(st.code(), Code::kFailed);
  EXPECT_EQ(st.text(),
            "terminal type dumb cannot place the cursor; set TERM to the terminal's type");
  EXPECT_EQ(t, nullptr);
}

}  // namespace
}  // namespace parcelo
