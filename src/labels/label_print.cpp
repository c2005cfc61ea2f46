#include "forms/program.h"
#include "labels/internal/label_channel.h"
#include "labels/internal/label_layout.h"
#include "labels/labels.h"
#include "records/carrier.h"

namespace parcelo {

void print_labels(Program& p, const LabelLayout& layout, DataFile& sender_file) {
  Record& sender = sender_file.buffer();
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
  hold.release();
  // A habitual Esc must not end the program over a label that did not get
  // out: the notice only tells.
  if (!run.failure().empty()) p.scr.notice(run.failure());
}

void print_label(Program& p, const Carrier& carrier) {
  print_labels(p, carrier.label, p.sender(carrier).file);
}

}  // namespace parcelo
