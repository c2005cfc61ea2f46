#include "forms/program.h"
#include "labels/label_channel.h"
#include "labels/labels.h"

namespace parcelo {

void exp_label(Program& p) {
  print_labels(p, exp_label_layout(), p.exp_file);
}

}  // namespace parcelo
