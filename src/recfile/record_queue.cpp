#include "recfile/internal/record_queue.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

namespace parcelo::recfile {
namespace {

// Far past SQLite's lock bytes (from 2^30 on, 512 bytes) and past any page
// a data file will have; nothing is ever written there.
constexpr off_t kQueueByte = (off_t{1} << 30) + 65536;

// One descriptor per file and process, shared by its connections: turns
// are per process (one thread), nested turns counted.
struct Slot {
  dev_t dev = 0;
  ino_t ino = 0;
  int fd = -1;
  int depth = 0;
};

struct Slots {
  pid_t owner = 0;
  std::vector<Slot> all;
};

Slots& slots() {
  static Slots s;
  // A forked child shares its parent's descriptions, and with them its
  // locks: it takes descriptors of its own (the inherited ones stay open).
  if (s.owner != getpid()) {
    s.owner = getpid();
    s.all.clear();
  }
  return s;
}

flock queue_byte(short type) {
  flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kQueueByte;
  fl.l_len = 1;
  return fl;
}

// A timer that interrupts the blocking wait at the deadline and every few
// milliseconds after it (so that a tick that came just before the wait
// began is not lost).
void on_tick(int) {}

class Alarm {
 public:
  explicit Alarm(Clock::time_point deadline) {
    const int sig = SIGRTMIN + 5;
    static pid_t handled_in = 0;
    if (handled_in != getpid()) {
      struct sigaction sa {};
      sa.sa_handler = on_tick;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = 0;  // no restart: the wait must end
      sigaction(sig, &sa, nullptr);
      handled_in = getpid();
    }
    sigevent ev{};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = sig;
    if (timer_create(CLOCK_MONOTONIC, &ev, &timer_) != 0) return;
    armed_ = true;
    const auto left =
        std::max(deadline - Clock::now(), Clock::duration(std::chrono::microseconds(1)));
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    when.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    when.it_interval.tv_nsec = 5000000;
    if (timer_settime(timer_, 0, &when, nullptr) != 0) {
      timer_delete(timer_);
      armed_ = false;
    }
  }
  ~Alarm() {
    if (armed_) timer_delete(timer_);
  }
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;
  bool armed() const { return armed_; }

 private:
  timer_t timer_{};
  bool armed_ = false;
};

}  // namespace

void WriteQueue::attach(const std::string& path) {
  detach();
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::vector<Slot>& all = slots().all;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].dev == st.st_dev && all[i].ino == st.st_ino) {
      slot_ = static_cast<int>(i);
      return;
    }
  }
  const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  struct stat mine {};
  // Only the very file SQLite opened, and only where the byte can be locked.
  flock probe = queue_byte(F_WRLCK);
  if (fstat(fd, &mine) != 0 || mine.st_dev != st.st_dev || mine.st_ino != st.st_ino ||
      fcntl(fd, F_OFD_GETLK, &probe) != 0) {
    // Never closed: the process may hold SQLite's locks on this file.
    all.push_back({mine.st_dev, mine.st_ino, -1, 0});
    slot_ = -1;
    return;
  }
  all.push_back({st.st_dev, st.st_ino, fd, 0});
  slot_ = static_cast<int>(all.size()) - 1;
}

void WriteQueue::detach() {
  leave();
  slot_ = -1;
}

bool WriteQueue::enter(Clock::time_point deadline) {
  if (entered_ || slot_ < 0) return true;
  std::vector<Slot>& all = slots().all;
  if (static_cast<size_t>(slot_) >= all.size()) {  // attached before a fork
    slot_ = -1;
    return true;
  }
  Slot& s = all[static_cast<size_t>(slot_)];
  if (s.fd < 0) return true;
  if (s.depth == 0) {
    flock fl = queue_byte(F_WRLCK);
    if (fcntl(s.fd, F_OFD_SETLK, &fl) != 0) {
      if (errno != EAGAIN && errno != EACCES) return true;  // no queue here after all
      Alarm alarm(deadline);
      if (!alarm.armed()) return true;
      for (;;) {
        fl = queue_byte(F_WRLCK);
        if (fcntl(s.fd, F_OFD_SETLKW, &fl) == 0) break;
        if (errno != EINTR) return true;
        if (Clock::now() >= deadline) return false;
      }
    }
  }
  ++s.depth;
  entered_ = true;
  return true;
}

void WriteQueue::leave() {
  if (!entered_) return;
  entered_ = false;
  std::vector<Slot>& all = slots().all;
  if (slot_ < 0 || static_cast<size_t>(slot_) >= all.size()) return;
  Slot& s = all[static_cast<size_t>(slot_)];
  if (s.depth > 0 && --s.depth == 0) {
    flock fl = queue_byte(F_UNLCK);
    fcntl(s.fd, F_OFD_SETLK, &fl);
  }
}

}  // namespace parcelo::recfile
