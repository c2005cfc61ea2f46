// The two arguments every program of Parcelo answers, --help and --version,
// and the usage line for anything it does not take.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#ifndef PARCELO_VERSION
#define PARCELO_VERSION "unknown"
#endif

namespace parcelo {

// When the only argument is --help or --version: prints `help` or the
// program's name and version on standard output and returns the exit
// status (0, or 1 when the output could not be written). Otherwise nullopt,
// and nothing is printed.
inline std::optional<int> answer_help_or_version(int argc, char** argv, std::string_view name,
                                                 std::string_view help) {
  if (argc != 2) return std::nullopt;
  const std::string_view arg = argv[1];
  if (arg == "--help")
    std::fwrite(help.data(), 1, help.size(), stdout);
  else if (arg == "--version")
    std::printf("%.*s %s\n", static_cast<int>(name.size()), name.data(), PARCELO_VERSION);
  else
    return std::nullopt;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%.*s: cannot write to standard output\n", static_cast<int>(name.size()),
                 name.data());
    return 1;
  }
  return 0;
}

// Prints the one-line usage message on standard error; the exit status for
// arguments a program does not take.
inline int usage_error(std::string_view usage) {
  std::fprintf(stderr, "usage: %.*s\n", static_cast<int>(usage.size()), usage.data());
  return 2;
}

// The tools' one-line messages on standard error: a usage error (newlines
// in `message` become blanks, the exit status 2) and a failure (1).
inline int tool_usage_error(std::string_view name, std::string message) {
  for (char& c : message)
    if (c == '\n') c = ' ';
  std::fprintf(stderr, "%.*s: %s (see %.*s --help)\n", static_cast<int>(name.size()), name.data(),
               message.c_str(), static_cast<int>(name.size()), name.data());
  return 2;
}
inline int tool_failure(std::string_view name, const std::string& message) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(name.size()), name.data(), message.c_str());
  return 1;
}

}  // namespace parcelo
