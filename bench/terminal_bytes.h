// The parts the terminal-bytes benchmark's files share: the counts of what
// the program's thread writes to the pseudo-terminal (terminal_bytes.cpp
// counts them), the pseudo-terminal, the frames and the data directory.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "screen/terminal.h"

// The C library's own poll, past the counting one.
extern "C" int __poll(struct pollfd* fds, nfds_t n, int timeout);

namespace parcelo {

extern thread_local bool t_program;  // the thread that runs the program
extern std::atomic<dev_t> g_pty;     // the pseudo-terminal counted
extern std::atomic<long> g_bytes, g_writes;
extern std::atomic<void (*)()> g_on_sleep;

bool small_run();  // PARCELO_BENCH_SMALL

using Frame = std::vector<Cell>;  // 25 x 80, then the cursor as two cells
Frame frame_of(const Cell (&cells)[kRows][kCols], int row, int col, bool visible);

class Pty {
 public:
  Pty() {
    struct winsize ws {};
    ws.ws_row = kRows;
    ws.ws_col = kCols;
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
    struct stat st {};
    fstat(slave_, &st);
    rdev_ = st.st_rdev;
    reader_ = std::thread([this] {
      char buf[8192];
      for (;;) {
        if (read(master_, buf, sizeof buf) <= 0) break;
      }
    });
  }
  ~Pty() {
    if (slave_ >= 0) close(slave_);
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return slave_ >= 0; }
  int slave() const { return slave_; }
  dev_t rdev() const { return rdev_; }
  void type(const std::string& bytes) {
    [[maybe_unused]] ssize_t w = ::write(master_, bytes.data(), bytes.size());
  }

 private:
  int master_ = -1, slave_ = -1;
  dev_t rdev_ = 0;
  std::thread reader_;
};

// The data directory: the options record and `n` recipients.
bool make_data(int n);

struct IdleFigures {
  double wakeups_per_s = 0, bytes_per_s = 0;
  std::string error;
};
extern IdleFigures g_idle;

// The per-key table of the two tours.
void print_tours();

}  // namespace parcelo
