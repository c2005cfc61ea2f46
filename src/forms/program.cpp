#include "forms/program.h"

namespace parcelo {

Program::Program(Screens& screens, Devices& d) : scr(screens), devices(d) {}

}  // namespace parcelo
