// FED_LABEL and EXP_LABEL end to end over the record files and the headless
// screen, printing to files of the data directory: the bytes are compared
// with the golden labels.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "forms/program.h"
#include "labels/label_data.h"
#include "labels/labels.h"
#include "labels/system_devices.h"
#include "support/expect_ok.h"
#include "support/fake_devices.h"
#include "support/program_fixture.h"
#include "support/station.h"

namespace parcelo::testing {
namespace {

namespace fs = std::filesystem;
using Fill = void (*)(Record&);

// A data directory with empty sender files, the options and a recipient;
// labels go to the system's devices unless the test gives others.
struct LabelSetup {
  explicit LabelSetup(Devices* devices = nullptr) : hs(devices ? devices : &system_devices) {
    hs.make_files({&fed_file(p), &exp_file(p)});
    fill_ctl(p.ctl);
    fill_recipient(p.rec);
    p.print_date = label_date();
    p.form_action = FormAction::kChange;
  }

  void add_senders(bool fed, const std::vector<Fill>& senders) {
    DataFile& f = fed ? fed_file(p) : exp_file(p);
    for (Fill fill : senders) {
      fill(f.buffer());
      Status f_st = f.add();
      ASSERT_EQ(f_st.number(), 0) << f_st.text();
    }
    f.clear();
  }

  Ended print(bool fed) {
    return hs.run([&] { fed ? fed_label(p) : exp_label(p); });
  }

  TempDir dir;
  SystemDevices system_devices{"/nonexistent/lp"};
  HeadlessProgram hs;
  Program& p = hs.p;
};

void fed_never_entered(Record& r) {
  fill_fed_sender(r);
  r.set(Fed::ACCOUNT, "0000-0000-0");
  r.set(Fed::F_PHONE, "000 000-0000");
}
void exp_never_entered(Record& r) {
  fill_exp_sender(r);
  r.set(Exp::ACCOUNT, "X000-000-000");
}

TEST(LabelPrint, LabelsMatchGoldenFiles) {
  struct Case {
    const char* golden;
    bool fed;
    std::vector<Fill> senders;  // in the order they are added
    std::function<void(Program&)> setup;
    int runs = 1;
  };
  auto none = [](Program&) {};
  const Case cases[] = {
      {"fed_shown.bin", true, {fill_fed_sender}, none},
      {"fed_hidden.bin",
       true,
       {fill_fed_sender},
       [](Program& p) { p.ctl.set(Ctl::FED_SENDER, "No"); }},
      {"fed_hidden.bin",
       true,
       {fill_fed_sender},
       [](Program& p) { p.ctl.set(Ctl::FED_SENDER, ""); }},
      {"fed_never_entered.bin",
       true,
       {fed_never_entered},
       [](Program& p) { p.rec.set(Rec::R_PHONE, "000 000-0000"); }},
      {"fed_no_date.bin", true, {fill_fed_sender}, [](Program& p) { p.print_date = 0; }},
      {"fed_empty.bin", true, {}, none},
      {"fed_two_senders.bin", true, {fill_fed_sender, fill_fed_second}, none},
      {"fed_three_senders.bin", true, {fill_fed_third, fill_fed_sender, fill_fed_second}, none},
      // The first pass empties the file: a second run leaves only its own label.
      {"fed_shown.bin", true, {fill_fed_sender}, none, 2},
      {"exp_shown.bin", false, {fill_exp_sender}, none},
      {"exp_hidden.bin",
       false,
       {fill_exp_sender},
       [](Program& p) { p.ctl.set(Ctl::EXP_SENDER, "No"); }},
      {"exp_never_entered.bin",
       false,
       {exp_never_entered},
       [](Program& p) {
         p.rec.set(Rec::R_PHONE, "000 000-0000");
         p.print_date = 0;  // not on the Express Mail label
       }},
      {"exp_empty.bin", false, {}, none},
      {"exp_two_senders.bin", false, {fill_exp_sender, fill_exp_second}, none},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.golden) + " (case " + std::to_string(i) + ")");
    LabelSetup s;
    s.add_senders(c.fed, c.senders);
    c.setup(s.p);
    write_file(s.dir / "LBL", "left from before");
    const std::string rec_before = s.p.rec.image();
    for (int r = 0; r < c.runs; ++r) ASSERT_EQ(s.print(c.fed), Ended::kReturned);
    EXPECT_EQ(read_file(s.dir / "LBL"), golden(c.golden));
    EXPECT_EQ(s.p.report_device, "LBL" + std::string(27, ' '));
    EXPECT_EQ(s.p.form_action, FormAction::kChange);
    EXPECT_EQ(s.p.rec.image(), rec_before);
    // The sender buffer holds the last sender read, or low values.
    Record last(c.fed ? fed_from_file() : fed_mail_file());
    if (c.senders.empty()) {
      last.clear_low();
    } else {
      const int key = c.fed ? int{Fed::F_NAME} : int{Exp::F_NAME};
      std::string top;
      for (Fill fill : c.senders) {
        Record r(last.def());
        fill(r);
        if (r.get(key) > top) {
          top = r.get(key);
          last = r;
        }
      }
    }
    EXPECT_EQ((c.fed ? fed_record(s.p) : exp_record(s.p)).image(), last.image());
  }
}

TEST(LabelPrint, OneLabelIsAFormOfBytes) {
  for (bool fed : {true, false}) {
    LabelSetup s;
    s.add_senders(fed, {fed ? fill_fed_sender : fill_exp_sender});
    ASSERT_EQ(s.print(fed), Ended::kReturned);
    EXPECT_EQ(read_file(s.dir / "LBL").size(), fed ? 411u : 440u);
  }
}

// A device name with "+" collects every label after what the file held.
TEST(LabelPrint, PlusDeviceAppendsEveryRun) {
  LabelSetup s;
  s.add_senders(true, {fill_fed_sender});
  s.p.ctl.set(Ctl::DEVICE, "+LBL");
  write_file(s.dir / "LBL", "EARLIER LABELS\r\n");
  ASSERT_EQ(s.print(true), Ended::kReturned);
  fill_second_recipient(s.p.rec);
  ASSERT_EQ(s.print(true), Ended::kReturned);
  EXPECT_EQ(read_file(s.dir / "LBL"), golden("fed_plus_device.bin"));
  EXPECT_EQ(s.p.report_device, "+LBL" + std::string(26, ' '));
}

// Keys typed while printing are dropped up to Ctrl-Esc, which ends the run
// after the current body with the form fed out; keys after it stay.
TEST(LabelPrint, CtrlEscAbortsAfterTheCurrentLabel) {
  struct Case {
    bool fed;
    const char* device;
    const char* golden;
  };
  for (const Case& c : {Case{true, "LBL", "fed_aborted.bin"}, Case{false, "LBL", "exp_aborted.bin"},
                        Case{true, "+LBL", "fed_aborted.bin"}}) {
    SCOPED_TRACE(std::string(c.golden) + " " + c.device);
    LabelSetup s;
    if (c.fed) {
      s.add_senders(true, {fill_fed_sender, fill_fed_second});
    } else {
      s.add_senders(false, {fill_exp_sender, fill_exp_second});
    }
    s.p.ctl.set(Ctl::DEVICE, c.device);
    write_file(s.dir / "LBL", "");
    s.hs.term.push_keys({'a', key::kEnter, key::kCtrlEsc, 'z', key::kEsc});
    ASSERT_EQ(s.print(c.fed), Ended::kReturned);
    EXPECT_EQ(read_file(s.dir / "LBL"), golden(c.golden));
    EXPECT_EQ(s.p.report_device, std::string(c.device) + std::string(30 - strlen(c.device), ' '));
    EXPECT_EQ(s.hs.scr.read_key(), 'z');
    EXPECT_EQ(s.hs.scr.read_key(), key::kEsc);
  }
}

// An end signal while labels print waits until the run is out, as a write
// would: the file gets every label and its page end, the spooler the whole
// job; Ctrl-Esc still stops the run meanwhile. The program ends at the next
// key wait.
TEST(LabelPrint, EndRequestWaitsForTheRunInProgress) {
  struct Case {
    const char* device;
    std::vector<int> keys;  // typed with the end request, during the first label
    const char* golden;
  };
  const Case cases[] = {
      {"LBL", {key::kHangUp}, "fed_two_senders.bin"},
      {"PRN", {key::kHangUp}, "fed_two_senders.bin"},
      {"LBL", {key::kHangUp, 'a', key::kCtrlEsc}, "fed_aborted.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " " + c.golden);
    FakeDevices dev;
    LabelSetup s(&dev);
    s.add_senders(true, {fill_fed_sender, fill_fed_second});
    s.p.ctl.set(Ctl::DEVICE, c.device);
    bool asked = false;
    dev.on_write = [&](std::string_view bytes) {
      if (asked || bytes.find("Abigail Archer") == std::string_view::npos) return;
      asked = true;
      for (int k : c.keys) s.hs.term.push(k);
    };
    ASSERT_EQ(s.print(true), Ended::kReturned);
    EXPECT_TRUE(asked);
    const std::string out =
        std::string(c.device) == "PRN"
            ? (dev.jobs.size() == 1 ? dev.jobs[0] : "jobs: " + std::to_string(dev.jobs.size()))
            : dev.files["LBL"];
    EXPECT_EQ(out, golden(c.golden));
    EXPECT_EQ(s.hs.run([&] { s.hs.scr.read_key(); }), Ended::kProgramEnd);
  }
}

TEST(LabelPrint, OtherKeysAreDroppedWithoutStopping) {
  LabelSetup s;
  s.add_senders(true, {fill_fed_sender, fill_fed_second});
  s.hs.term.push_keys({'a', key::kEsc, key::kEnter, 'b'});
  ASSERT_EQ(s.print(true), Ended::kReturned);
  EXPECT_EQ(read_file(s.dir / "LBL"), golden("fed_two_senders.bin"));
  EXPECT_FALSE(s.hs.scr.key_waiting());
}

// A device that keeps the run waiting (a serial printer out of paper) does
// not keep the other stations from storing: no read transaction of the
// run stays open while it writes, and the next label reads the sender as
// the other station stored it.
TEST(LabelPrint, AnotherStationStoresWhileTheDeviceKeepsTheRunWaiting) {
  FakeDevices dev;
  LabelSetup s(&dev);
  s.add_senders(true, {fill_fed_sender, fill_fed_second});
  std::string other_code;
  dev.on_write = [&](std::string_view bytes) {
    // The first sender's label, with the second one still to be read.
    if (!other_code.empty() || bytes.find("Abigail Archer") == std::string_view::npos) return;
    ChildStation other([](int, int out) {
      current_data().set_lock_timeout_ms(500);
      Record r(fed_from_file());
      DataFile f(current_data(), fed_from_file(), r);
      EXPECT_OK(f.share());
      Status f_st = f.get(1);
      if (f_st.number() == 0) {
        r.set(Fed::F_NAME, "Changed Meanwhile");
        f_st = f.put();
      }
      ChildStation::say(out, std::to_string(f_st.number()) + "\n");
      return 0;
    });
    other_code = other.line();
    EXPECT_EQ(other.wait_exit(), 0);
  };
  ASSERT_EQ(s.print(true), Ended::kReturned);
  EXPECT_EQ(other_code, "0") << "the other station's write waited for the label run";
  const std::string& out = dev.files["LBL"];
  EXPECT_NE(out.find("Changed Meanwhile"), std::string::npos) << out;
}

// An undelivered label is told in the "Program Stop" box; Enter and Esc
// (a habit after a label) both go on, and nothing there ends the program.
TEST(LabelPrint, UndeliveredLabelStopsWithTheReason) {
  struct Case {
    const char* what;
    bool printer_missing, printer_refuses, writes_fail;
    const char* message;
  };
  const Case cases[] = {
      {"no printer", true, false, false, "LABEL NOT PRINTED: PRINTER NOT AVAILABLE"},
      {"job refused", false, true, false, "LABEL NOT PRINTED: PRINTER REFUSED THE JOB"},
      {"write fails", false, false, true, "LABEL NOT PRINTED: WRITE TO PRINTER FAILED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDevices dev;
    dev.refuse_open = true;
    dev.printer_missing = c.printer_missing;
    dev.printer_refuses = c.printer_refuses;
    dev.writes_fail = c.writes_fail;
    LabelSetup s(&dev);
    s.add_senders(true, {fill_fed_sender});
    // The script ends at the prompt: the screen shows it then.
    EXPECT_EQ(s.print(true), Ended::kScriptEnd);
    std::string screen = s.hs.dump();
    EXPECT_NE(screen.find(c.message), std::string::npos) << screen;
    EXPECT_NE(screen.find("Program Stop"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Press Enter or Esc to continue"), std::string::npos) << screen;
    EXPECT_EQ(s.p.report_device, "LBL" + std::string(27, ' '));
    for (int k : {key::kEnter, key::kEsc, key::kCtrlEsc}) {
      SCOPED_TRACE(k);
      // Behind a tick: a key typed before the prompt would be dropped as
      // typed during printing.
      s.hs.term.tick();
      s.hs.term.push_keys({'x', k});
      EXPECT_EQ(s.print(true), Ended::kReturned);
      EXPECT_TRUE(s.hs.term.script_done());
      EXPECT_FALSE(s.hs.scr.ended_at_stop());
    }
  }
}

// With the device unreachable the standard printer takes the whole run as
// one job, and nothing is said.
TEST(LabelPrint, StandardPrinterTakesTheRunAsOneJob) {
  for (const char* device : {"PRN", "", "../x"}) {
    SCOPED_TRACE(std::string("'") + device + "'");
    FakeDevices dev;
    dev.refuse_open = std::string(device) == "../x";
    LabelSetup s(&dev);
    s.add_senders(true, {fill_fed_sender});
    s.p.ctl.set(Ctl::DEVICE, device);
    ASSERT_EQ(s.print(true), Ended::kReturned);
    EXPECT_EQ(dev.jobs, std::vector<std::string>{golden("fed_shown.bin")});
  }
}

// A device name that is a link in the data directory (to a file elsewhere,
// or to none yet, or a second name of a file elsewhere) is a device that cannot be opened: the
// label goes to the standard printer, and nothing outside the directory changes.
TEST(LabelPrint, LinkUnderTheDeviceNameGoesToTheStandardPrinter) {
  TempDir outside;
  write_file(outside / "precious", "keep me");
  write_file(outside / "lp", "#!/bin/sh\ncat > " + (outside / "job").string() + "\n");
  chmod((outside / "lp").c_str(), 0755);
  for (const char* device : {"LNK", "+LNK", "DNG", "+DNG", "HRD", "+HRD"}) {
    SCOPED_TRACE(device);
    SystemDevices devices((outside / "lp").string());
    LabelSetup s(&devices);
    fs::create_symlink(outside / "precious", s.dir / "LNK");
    fs::create_symlink(outside / "new", s.dir / "DNG");
    fs::create_hard_link(outside / "precious", s.dir / "HRD");
    s.add_senders(true, {fill_fed_sender});
    s.p.ctl.set(Ctl::DEVICE, device);
    ASSERT_EQ(s.print(true), Ended::kReturned) << s.hs.dump();
    EXPECT_EQ(read_file(outside / "job"), golden("fed_shown.bin"));
    EXPECT_EQ(read_file(outside / "precious"), "keep me");
    EXPECT_FALSE(fs::exists(outside / "new"));
    fs::remove(outside / "job");
  }
}

}  // namespace
}  // namespace parcelo::testing
