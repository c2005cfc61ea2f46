#include "labels/internal/label_channel.h"
#include "labels/label_log.h"

namespace parcelo {

Status reprint_label(Devices& devices, std::string_view device, std::string_view bytes) {
  LabelRun run(devices);
  {
    // No forms of its own: the logged bytes carry the label's form feeds.
    LabelChannel channel(run, 0, "", "");
    channel.open(device);
    channel.print_text(bytes);
    channel.close();
  }
  run.finish();
  return run.failure().empty() ? Status() : Status::failed(run.failure());
}

}  // namespace parcelo
