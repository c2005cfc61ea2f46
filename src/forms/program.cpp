#include "forms/program.h"

#include <cstdlib>

namespace parcelo {

Program::Program(Screens& screens, Devices& d, DataDirectory& dir)
    : scr(screens), devices(d), data(dir) {
  for (const Carrier* c : carriers()) senders.push_back(std::make_unique<SenderFile>(*c, data));
}

SenderFile& Program::sender(const Carrier& carrier) {
  for (const auto& s : senders)
    if (&s->carrier == &carrier) return *s;
  // Every carrier has its sender from the start; only a description that is
  // not one of carriers() lands here.
  std::abort();
}

}  // namespace parcelo
