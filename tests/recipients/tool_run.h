// The parcelo-recipients program run by sh in the current directory, and
// the data it leaves there.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "recfile/record_file.h"
#include "records/layout.h"
#include "support/temp_dir.h"

namespace parcelo::recipients {

struct ToolRun {
  int status;
  std::string out, err;
};

// `before` the program (sh words: "ulimit -f 0; ", "cat x | ") with `args`,
// standard input from `input` (a redirection).
inline ToolRun tool(const std::string& args, const std::string& input = "</dev/null",
                    const std::string& before = "") {
  const std::string cmd =
      before + "'" + PARCELO_RECIPIENTS_BINARY + "' " + args + " >tool.out 2>tool.err " + input;
  const int rc = std::system(cmd.c_str());
  ToolRun r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, testing::read_file("tool.out"),
            testing::read_file("tool.err")};
  std::filesystem::remove("tool.out");
  std::filesystem::remove("tool.err");
  return r;
}

// Every record of FED_TO.DAT of the current directory (where the tool
// ran), in key order, as record images.
inline std::vector<std::string> records() {
  DataDirectory here(std::filesystem::current_path());
  Record rec(fed_to_file());
  DataFile f(here, fed_to_file(), rec);
  std::vector<std::string> out;
  if (!f.share().ok()) return out;
  f.set_start();
  while (f.next().ok()) out.push_back(rec.image());
  return out;
}

// The names in the current directory, sorted.
inline std::vector<std::string> names_here() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("."))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace parcelo::recipients
