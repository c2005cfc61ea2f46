// The label log as the label printers write it: one record per label with
// its exact bytes, written once the outcome is known; a log that cannot be
// written never keeps a label from going out.
#include "labels/label_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "forms/program.h"
#include "labels/label_data.h"
#include "labels/labels.h"
#include "recfile/record_file.h"
#include "records/carrier.h"
#include "support/program_fixture.h"
#include "support/station.h"

namespace parcelo::testing {
namespace {

namespace fs = std::filesystem;

std::vector<LoggedLabel> read_log() {
  Record rec(label_log_file());
  DataFile log(current_data(), label_log_file(), rec);
  std::vector<LoggedLabel> out;
  if (!log.share().ok()) return out;
  log.set_start();
  while (!log.eof() && log.next().ok()) out.push_back(read_logged_label(rec));
  return out;
}

// A data directory with the options, one sender per carrier and a
// recipient; labels go to the file LBL of the fake devices. The clock
// reads 20 December 1994, 09:30:05.
struct LogSetup {
  LogSetup() {
    hs.make_files({&fed_file(p), &exp_file(p)});
    fill_ctl(p.ctl);
    fill_recipient(p.rec);
    p.print_date = label_date();
    add(fed_file(p), fill_fed_sender);
    add(exp_file(p), fill_exp_sender);
  }
  static void add(DataFile& f, void (*fill)(Record&)) {
    fill(f.buffer());
    Status st = f.add();
    EXPECT_TRUE(st.ok()) << st;
    f.clear();
  }
  Ended print(const Carrier& c, bool one_time = false) {
    return hs.run([&] { print_label(p, c, one_time); });
  }

  TempDir dir;
  HeadlessProgram hs{day_number(1994, 12, 20), 9 * 3600 + 30 * 60 + 5};
  Program& p = hs.p;
};

TEST(LabelLog, EveryLabelIsLoggedWithItsExactBytes) {
  struct Case {
    const Carrier* carrier;
    bool one_time;
  };
  const Case cases[] = {
      {&federal_express(), false}, {&express_mail(), false}, {&federal_express(), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.carrier->sender_file.prefix) + (c.one_time ? " one-time" : ""));
    LogSetup s;
    ASSERT_EQ(s.print(*c.carrier, c.one_time), Ended::kReturned);
    const auto log = read_log();
    ASSERT_EQ(log.size(), 1u);
    const LoggedLabel& l = log[0];
    EXPECT_EQ(l.bytes, s.hs.devices.files["LBL"]);
    EXPECT_EQ(l.when, "1994-12-20 09:30:05");
    EXPECT_EQ(l.carrier, c.carrier->sender_file.prefix);
    EXPECT_EQ(l.recipient, s.p.rec.image());
    EXPECT_EQ(l.sender.substr(0, c.carrier->sender_file.record_size),
              s.p.sender(*c.carrier).record.image());
    EXPECT_EQ(l.device, "LBL");
    EXPECT_EQ(l.outcome, "");
    EXPECT_EQ(l.one_time, c.one_time);
    EXPECT_EQ(l.reprint_of, 0);
    EXPECT_NE(l.station.find('@'), std::string::npos);
  }
}

TEST(LabelLog, ARunOfSeveralSendersLogsEachLabelAndTheirSharesMakeTheOutput) {
  LogSetup s;
  LogSetup::add(exp_file(s.p), fill_exp_second);
  ASSERT_EQ(s.print(express_mail()), Ended::kReturned);
  const auto log = read_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].sender, log[1].sender);
  EXPECT_EQ(log[0].bytes + log[1].bytes, s.hs.devices.files["LBL"]);
}

TEST(LabelLog, ALabelThatDidNotGetOutIsLoggedAsNotPrinted) {
  LogSetup s;
  s.hs.devices.refuse_all();
  // Behind a tick: a key typed before the notice would be dropped as typed
  // during printing.
  s.hs.term.tick();
  s.hs.term.push(key::kEnter);
  ASSERT_EQ(s.print(federal_express()), Ended::kReturned);
  const auto log = read_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].outcome.rfind("LABEL NOT PRINTED: ", 0), 0u) << log[0].outcome;
  EXPECT_FALSE(log[0].bytes.empty());
}

TEST(LabelLog, ALogThatCannotBeWrittenLeavesTheLabelPrintedAndIsToldOnce) {
  LogSetup s;
  // Not a data file: every open of the log fails.
  fs::create_directory(s.dir / "LABELS.DAT");
  s.hs.term.snap();
  s.hs.term.push(key::kEnter);  // the stop prompt, once
  ASSERT_EQ(s.print(federal_express()), Ended::kReturned);
  EXPECT_FALSE(s.hs.devices.files["LBL"].empty());
  ASSERT_FALSE(s.hs.term.snapshots.empty());
  EXPECT_TRUE(s.hs.term.snapshots[0].contains("Labels: ")) << s.hs.term.snapshots[0].dump();
  const std::string first = s.hs.devices.files["LBL"];
  // The second label goes out without a prompt: no key is left for one.
  ASSERT_EQ(s.print(federal_express()), Ended::kReturned);
  EXPECT_EQ(s.hs.devices.files["LBL"], first);
}

TEST(LabelLog, TwoStationsPrintingAtOnceBothLog) {
  LogSetup s;
  constexpr int kEach = 20;
  ChildStation other([](int in, int out) {
    HeadlessProgram hs;
    fill_ctl(hs.p.ctl);
    fill_recipient(hs.p.rec);
    if (!hs.p.sender(federal_express()).file.share().ok()) return 1;
    char go;
    if (read(in, &go, 1) != 1) return 1;
    for (int i = 0; i < kEach; ++i)
      if (hs.run([&] { print_label(hs.p, federal_express()); }) != Ended::kReturned) return 1;
    return write(out, "d", 1) == 1 ? 0 : 1;
  });
  other.send('g');
  for (int i = 0; i < kEach; ++i) ASSERT_EQ(s.print(federal_express()), Ended::kReturned);
  ASSERT_EQ(other.receive(), 'd');
  EXPECT_EQ(read_log().size(), 2u * kEach);
}

}  // namespace
}  // namespace parcelo::testing
