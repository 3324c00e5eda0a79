// Program entry. The full command line and the headless and desktop modes
// live in the application module; this entry only hands over to it.
#include <cstdio>
#include <cstring>

namespace {
const char* const kProgramName = "Korvane";
const char* const kProgramVersion = KORVANE_VERSION_TEXT;
}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s %s\n", kProgramName, kProgramVersion);
      return 0;
    }
    std::fprintf(stderr, "%s: unknown option '%s'\n", kProgramName, argv[i]);
    return 1;
  }
  std::printf("%s %s\n", kProgramName, kProgramVersion);
  return 0;
}
