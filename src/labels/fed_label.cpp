#include "forms/program.h"
#include "labels/label_channel.h"
#include "labels/labels.h"

namespace parcelo {

void fed_label(Program& p) {
  print_labels(p, fed_label_layout(), p.fed_file);
}

}  // namespace parcelo
