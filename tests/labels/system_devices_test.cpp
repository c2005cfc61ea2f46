#include "labels/system_devices.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace parcelo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The device `name`, or nullptr with `error` set to the failure's text.
std::unique_ptr<OutputDevice> open_device(Devices& d, std::string_view name, bool append,
                                          std::string& error) {
  std::unique_ptr<OutputDevice> out;
  const Status st = d.open(name, append, out);
  error = st.text();
  EXPECT_EQ(st.ok(), out != nullptr);
  return out;
}
std::unique_ptr<OutputDevice> printer(Devices& d, std::string& error) {
  std::unique_ptr<OutputDevice> out;
  const Status st = d.standard_printer(out);
  error = st.text();
  EXPECT_EQ(st.ok(), out != nullptr);
  return out;
}
// Whether the output ended well; `error` the failure's text.
bool finish(OutputDevice& out, std::string& error) {
  const Status st = out.finish();
  error = st.text();
  return st.ok();
}

std::string write_all(Devices& d, std::string_view name, bool append, std::string_view bytes) {
  std::string error;
  auto out = open_device(d, name, append, error);
  if (!out) return "open failed: " + error;
  if (!out->write(bytes).ok()) return "write failed";
  if (!finish(*out, error)) return "finish failed: " + error;
  return "ok";
}

TEST(SystemDevices, FilesAreCreatedEmptiedOrAppendedTo) {
  TempDir dir;
  SystemDevices d;
  EXPECT_EQ(write_all(d, "LBL ", false, "one\r"), "ok");
  EXPECT_EQ(write_all(d, "LBL", false, "two\r"), "ok");
  EXPECT_EQ(read_file(dir / "LBL"), "two\r");
  EXPECT_EQ(write_all(d, "  LBL", true, "\x1b\x81\n"), "ok");
  EXPECT_EQ(read_file(dir / "LBL"), "two\r\x1b\x81\n");
  std::string error;
  EXPECT_EQ(open_device(d, "NEW", true, error), nullptr) << "append needs an existing file";
  EXPECT_FALSE(fs::exists(dir / "NEW"));
  // File names keep their case; only device names ignore it.
  EXPECT_EQ(write_all(d, "lbl", false, "x"), "ok");
  EXPECT_EQ(read_file(dir / "LBL"), "two\r\x1b\x81\n");
}

TEST(SystemDevices, NamesThatCouldLeaveTheDataDirectoryFailToOpen) {
  TempDir dir;
  fs::create_directory(dir / "sub");
  SystemDevices d;
  for (const char* name :
       {"", "   ", "../x", "..", ".x", "sub/x", "/tmp/x", "a\\b", "x\x01", "sub"}) {
    SCOPED_TRACE(std::string("'") + name + "'");
    for (bool append : {false, true}) {
      std::string error;
      EXPECT_EQ(open_device(d, name, append, error), nullptr);
      EXPECT_FALSE(error.empty());
    }
  }
  EXPECT_TRUE(fs::is_empty(dir / "sub"));
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "x"));
}

TEST(SystemDevices, DeviceNamesIgnoreCase) {
  TempDir dir;
  SystemDevices d("/nonexistent/lp");
  for (const char* name : {"NUL", "nul", " Nul "}) {
    EXPECT_EQ(write_all(d, name, false, "gone"), "ok") << name;
  }
  // Not device names: ordinary files.
  for (const char* name : {"LPT4", "COM5", "NUL1", "LPT"}) {
    EXPECT_EQ(write_all(d, name, false, "kept"), "ok") << name;
    EXPECT_EQ(read_file(dir / name), "kept") << name;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
  // PRN is the standard printer: here its spooler cannot run.
  std::string error;
  auto prn = open_device(d, "prn", false, error);
  ASSERT_NE(prn, nullptr);
  EXPECT_TRUE(prn->write("x").ok());
  EXPECT_FALSE(finish(*prn, error));
  EXPECT_EQ(error, "PRINTER NOT AVAILABLE");
}

TEST(SystemDevices, MissingParallelPortFailsToOpen) {
  TempDir dir;
  fs::create_directory(dir / "dev");
  SystemDevices d("lp", 30000, (dir / "dev").string());
  std::string error;
  EXPECT_EQ(open_device(d, "lpt2", false, error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(dir / "lpt2"));
}

// The printer ports are character devices; a file or a pipe where the node
// should be is not written to.
TEST(SystemDevices, PortsOpenOnlyCharacterDevices) {
  TempDir dir;
  const fs::path dev = dir / "dev";
  fs::create_directories(dev / "usb");
  write_file(dev / "usb/lp0", "kept");
  fs::create_symlink("/dev/null", dev / "lp1");
  ASSERT_EQ(mkfifo((dev / "ttyS0").c_str(), 0600), 0);
  const int reader = open((dev / "ttyS0").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  SystemDevices d("lp", 30000, dev.string());
  std::string error;
  EXPECT_EQ(open_device(d, "LPT1", false, error), nullptr);
  EXPECT_EQ(read_file(dev / "usb/lp0"), "kept");
  EXPECT_EQ(open_device(d, "COM1", false, error), nullptr);
  char buf[8];
  EXPECT_LE(read(reader, buf, sizeof buf), 0) << "nothing reached the pipe";
  close(reader);
  EXPECT_EQ(write_all(d, "lpt2", false, "gone"), "ok");  // /dev/null is one
}

// A label file name is an entry of the data directory. Whatever else stands
// there under that name (a link to a file elsewhere, a link to nothing yet,
// a second name of a file elsewhere, a directory, a named pipe) fails to open, in both modes, and
// nothing outside the directory is written, emptied or made.
TEST(SystemDevices, LabelFilesAreOnlyRegularFilesOfTheDataDirectory) {
  TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directory(data);
  const fs::path outside = dir / "precious";
  write_file(outside, "outside\n");
  fs::create_symlink(outside, data / "LNK");
  fs::create_symlink(dir / "new", data / "DANGLE");
  fs::create_symlink("precious", data / "REL");
  fs::create_hard_link(outside, data / "HARD");
  fs::create_directory(data / "DIR");
  ASSERT_EQ(mkfifo((data / "FIFO").c_str(), 0600), 0);
  // With a reader, so that the pipe would take the bytes.
  const int reader = open((data / "FIFO").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  fs::current_path(data);

  SystemDevices d;
  for (const char* name : {"LNK", "DANGLE", "REL", "HARD", "DIR", "FIFO", "  LNK "}) {
    for (bool append : {false, true}) {
      SCOPED_TRACE(std::string(name) + (append ? " appending" : " creating"));
      std::string error;
      EXPECT_EQ(open_device(d, name, append, error), nullptr);
      EXPECT_EQ(error, "DEVICE CANNOT BE OPENED");
    }
  }
  EXPECT_EQ(read_file(outside), "outside\n");
  EXPECT_FALSE(fs::exists(dir / "new"));
  EXPECT_TRUE(fs::is_empty(data / "DIR"));
  char buf[8];
  EXPECT_LE(read(reader, buf, sizeof buf), 0) << "nothing reached the pipe";
  close(reader);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"data", "precious"}));
  // An ordinary file beside them still takes labels.
  EXPECT_EQ(write_all(d, "LBL", false, "x"), "ok");
  EXPECT_EQ(read_file(data / "LBL"), "x");
}

// Reads from `fd` until `want` bytes came or the deadline passed.
std::string read_some(int fd, size_t want) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// A named pipe nobody reads must not hang the program in its open (the
// screen would freeze and no key or signal could end it): it fails at once
// like any device that cannot be opened. The helper only releases an open
// that hangs, so that a fault fails the test instead of stalling it.
TEST(SystemDevices, PipeWithoutReaderFailsToOpenAtOnce) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "PIPE").c_str(), 0600), 0);
  std::mutex m;
  std::condition_variable cv;
  bool returned = false;
  std::thread release([&] {
    std::unique_lock lock(m);
    if (cv.wait_for(lock, std::chrono::seconds(5), [&] { return returned; })) return;
    const int fd = open((dir / "PIPE").c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  });
  SystemDevices d;
  std::string error;
  auto out = open_device(d, "PIPE", false, error);
  {
    std::lock_guard lock(m);
    returned = true;
  }
  cv.notify_one();
  release.join();
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(error.empty());
}

// A serial port passes bytes untranslated while a label is written to it
// and gets its own settings back afterwards.
TEST(SystemDevices, SerialPortIsRawWhileOpen) {
  TempDir dir;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave_path = ptsname(master);
  const int slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios t;
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  t.c_oflag |= OPOST | ONLCR;
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
  fs::create_directory(dir / "dev");
  fs::create_symlink(slave_path, dir / "dev/ttyS1");

  SystemDevices d("lp", 30000, (dir / "dev").string());
  std::string error;
  auto out = open_device(d, "com2", false, error);
  ASSERT_NE(out, nullptr) << error;
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  ASSERT_TRUE(out->write("A\nB\x1b\x0f\r").ok());
  EXPECT_EQ(read_some(master, 6), "A\nB\x1b\x0f\r");
  ASSERT_TRUE(finish(*out, error)) << error;
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_NE(t.c_oflag & OPOST, 0u);
  EXPECT_NE(t.c_oflag & ONLCR, 0u);
  close(slave);
  close(master);
}

// A stand-in for lp: the shell script body decides what the spooler does.
std::string fake_lp(const TempDir& dir, const std::string& body) {
  const std::string path = (dir / "lp").string();
  write_file(path, "#!/bin/sh\n" + body + "\n");
  chmod(path.c_str(), 0755);
  return path;
}

TEST(SystemDevices, StandardPrinterHandsTheJobToTheSpooler) {
  TempDir dir;
  SystemDevices d(fake_lp(dir, "echo \"$@\" > args; cat > job"));
  std::string error;
  auto job = printer(d, error);
  ASSERT_NE(job, nullptr);
  std::string bytes;
  for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
  ASSERT_TRUE(job->write("\r").ok());
  ASSERT_TRUE(job->write(bytes).ok());
  EXPECT_FALSE(fs::exists(dir / "job")) << "nothing goes out before the job is finished";
  ASSERT_TRUE(finish(*job, error)) << error;
  EXPECT_EQ(read_file(dir / "job"), "\r" + bytes);
  EXPECT_EQ(read_file(dir / "args"), "-s -o raw\n");
}

TEST(SystemDevices, SpoolerFailuresFailTheJob) {
  struct Case {
    const char* what;
    const char* script;  // nullptr: no spooler program at all
    size_t size;
  };
  const Case cases[] = {
      {"lp missing", nullptr, 10},
      {"lp refuses", "cat >/dev/null; exit 1", 10},
      {"lp stops reading", "exit 0", 4 << 20},
      {"lp hangs", "exec sleep 60", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    SystemDevices d(c.script ? fake_lp(dir, c.script) : (dir / "none").string(), 300);
    std::string error;
    auto job = printer(d, error);
    ASSERT_NE(job, nullptr);
    EXPECT_TRUE(job->write(std::string(c.size, 'x')).ok());
    EXPECT_FALSE(finish(*job, error));
    EXPECT_EQ(error, "PRINTER NOT AVAILABLE");
  }
}

}  // namespace
}  // namespace parcelo
