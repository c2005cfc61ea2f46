#include <vector>

#include "forms/program.h"
#include "labels/internal/label_channel.h"
#include "labels/internal/label_layout.h"
#include "labels/label_log.h"
#include "labels/labels.h"
#include "records/carrier.h"
#include "records/text.h"

namespace parcelo {

namespace {

// The labels of a run as the log keeps them: each one's share of the bytes
// runs from where its body began to where the next one's began (the first
// also has the run's opening bytes, the last its closing ones), so that the
// shares put together are the run's output.
class RunLog {
 public:
  RunLog(Program& p, const Carrier& carrier, bool one_time)
      : p_(p), carrier_(carrier), one_time_(one_time) {}

  void label_begins(const LabelRun& run, const Record& sender) {
    LoggedLabel l;
    l.carrier = std::string(carrier_.sender_file.prefix);
    l.sender = sender.image();
    l.recipient = p_.rec.image();
    l.device = trim_right(p_.ctl.get(Ctl::DEVICE));
    l.one_time = one_time_;
    if (!labels_.empty()) starts_.push_back(run.written().size());
    labels_.push_back(std::move(l));
  }

  // After the run is out: the outcome is the run's, the time is now.
  void write(const LabelRun& run) {
    if (labels_.empty() || !p_.log_labels) return;
    starts_.insert(starts_.begin(), 0);
    starts_.push_back(run.written().size());
    const std::string when = log_time_text(p_.scr.today(), p_.scr.seconds_of_day());
    const std::string station = station_name();
    for (size_t i = 0; i < labels_.size(); ++i) {
      LoggedLabel& l = labels_[i];
      l.when = when;
      l.station = station;
      l.outcome = run.failure();
      l.bytes = run.written().substr(starts_[i], starts_[i + 1] - starts_[i]);
    }
    Status st = p_.log_open ? Status() : share_label_log(p_.log_file);
    if (st.ok()) {
      p_.log_open = true;
      st = append_logged_labels(p_.log_file, labels_);
    }
    if (st.ok() || p_.log_failure_shown) return;
    // Told once a run of the program: the labels are out whatever the log.
    p_.log_failure_shown = true;
    failure_ = std::string(label_log_file().label) + ": " + st.text();
  }

  const std::string& failure() const { return failure_; }

 private:
  Program& p_;
  const Carrier& carrier_;
  bool one_time_;
  std::vector<LoggedLabel> labels_;
  std::vector<size_t> starts_;
  std::string failure_;
};

}  // namespace

void print_labels(Program& p, const Carrier& carrier, bool one_time) {
  const LabelLayout& layout = carrier.label;
  DataFile& sender_file = p.sender(carrier).file;
  Record& sender = sender_file.buffer();
  RunLog log(p, carrier, one_time);
  bool done = false;
  p.report_device = p.ctl.get(Ctl::DEVICE);
  p.report_device.resize(30, ' ');
  sender_file.clear_low();

  // Once begun, the run gets out whole, or as far as a Ctrl-Esc lets it:
  // an end signal meanwhile ends the program at the next key wait after it,
  // with the spooler's job handed over and the form fed out.
  EndHold hold(p.scr);
  // A device may keep us waiting (a serial printer out of paper, a spooler
  // that is slow to answer): no read transaction of ours may stay open
  // meanwhile, or no other station could store anything in those files.
  LabelRun run(p.devices, [&p] { p.data.end_reads(); });
  {
    // Creating the device empties a file of that name before the labels go in.
    LabelChannel first(run, 0, "", "");
    first.open(p.report_device);
    first.print_text("\r");
    first.close();
  }

  sender_file.set_start();
  auto next_sender = [&] {
    if (done || sender_file.eof()) {
      done = true;
      return;
    }
    // A read that fails would never reach the end of the file.
    if (!sender_file.next().ok()) done = true;
  };
  next_sender();

  bool plus_added = false;
  if (p.report_device.front() != '+') {
    p.report_device = "+" + p.report_device.substr(0, 29);
    plus_added = true;
  }
  auto remove_plus = [&] {
    if (!plus_added) return;
    p.report_device = p.report_device.substr(1) + " ";
    plus_added = false;
  };

  LabelChannel channel(run, layout.form_length, "\r", "\r");
  channel.open(p.report_device);
  // Keys typed while printing are dropped, up to a Ctrl-Esc that stops the
  // run; keys after it stay for the next screen.
  auto aborted = [&] {
    while (p.scr.key_waiting()) {
      if (p.scr.read_key() == key::kCtrlEsc) {
        remove_plus();
        channel.close();
        return true;
      }
    }
    return false;
  };

  bool stopped = false;
  const int line_feeds = body_line_feeds(layout);
  while (!done && !stopped) {
    log.label_begins(run, sender);
    channel.print_body(label_body(layout, p.ctl, sender, p.rec, p.print_date), line_feeds);
    stopped = aborted();
    if (!stopped) next_sender();
  }
  if (!stopped) {
    channel.print_text("\r");
    stopped = aborted();
  }
  if (!stopped) {
    channel.close();
    remove_plus();
  }

  run.finish();
  log.write(run);
  hold.release();
  // A habitual Esc must not end the program over a label that did not get
  // out: the notice only tells.
  if (!run.failure().empty()) p.scr.notice(run.failure());
  if (!log.failure().empty()) p.scr.stop(log.failure());
}

void print_label(Program& p, const Carrier& carrier, bool one_time) {
  print_labels(p, carrier, one_time);
}

}  // namespace parcelo
