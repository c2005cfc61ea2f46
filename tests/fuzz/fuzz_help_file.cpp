// libFuzzer target: the help-file reader. The input is the help file; a few
// windows are shown from it (the first section it names, a known one, one
// it lacks) and scrolled through to their end before Esc closes them.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "records/layout.h"
#include "screen/screen.h"
#include "support/script_terminal.h"

namespace {

namespace fs = std::filesystem;

fs::path g_dir;

void remove_dir() {
  std::error_code ec;
  fs::remove_all(g_dir, ec);
}

// The name in the first line that looks like "[Name]" or "[Name: Title]",
// so that a found section is shown for most inputs.
std::string first_section(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.size() >= 2 && line.front() == '[') {
      size_t close = line.find_first_of(":]");
      if (close != std::string_view::npos) return std::string(line.substr(1, close - 1));
    }
    at = end + 1;
  }
  return "Main2";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string tmpl = (fs::temp_directory_path() / "parcelo-fuzz-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) std::abort();
  g_dir = tmpl;
  fs::current_path(g_dir);
  std::atexit(remove_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace parcelo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  FILE* f = std::fopen("Fuzz.hlp", "wb");
  if (!f) return 0;
  const bool written = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) return 0;

  parcelo::testing::ScriptTerminal term;
  FakeClock clock(day_number(2026, 12, 20), 12 * 3600);
  term.attach_clock(&clock);
  Screens scr(term, clock);
  scr.set_help_file((g_dir / "Fuzz.hlp").string());
  for (const std::string& name : {first_section(text), std::string("Controls"), std::string("")}) {
    term.push_keys(
        {key::kDown, key::kPgDn, key::kEnd, key::kUp, key::kPgUp, key::kHome, key::kEsc});
    try {
      scr.help(name);
    } catch (const ScriptEnd&) {
      std::abort();  // the window did not close on Esc
    }
    if (!term.script_done() || scr.depth() != 0) std::abort();
  }
  return 0;
}
