// Linked into every torrent test binary: before anything runs, the process
// starts itself again inside a network namespace of its own with only the
// loopback interface up, so no test traffic can leave the machine.

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const bool kInNamespace = [] {
  if (std::getenv("KELVOR_TORRENT_NETNS")) return true;
  ::setenv("KELVOR_TORRENT_NETNS", "1", 1);
#if defined(__SANITIZE_THREAD__) && defined(KELVOR_TORRENT_TSAN_SUPP)
  // Read by the sanitizer when the process starts again below.
  if (!std::getenv("TSAN_OPTIONS")) ::setenv("TSAN_OPTIONS", "suppressions=" KELVOR_TORRENT_TSAN_SUPP, 1);
#endif
  std::vector<std::string> args = {"unshare", "-n", "--", "sh", "-c", "ip link set lo up && exec \"$@\"", "sh"};
  std::string self(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
  if (n <= 0) return false;
  self.resize(static_cast<std::size_t>(n));
  args.push_back(self);
  std::FILE* f = std::fopen("/proc/self/cmdline", "rb");
  if (f) {
    std::string arg;
    bool first = true;
    for (int c; (c = std::fgetc(f)) != EOF;) {
      if (c != 0) {
        arg += static_cast<char>(c);
        continue;
      }
      if (!first) args.push_back(arg);
      first = false;
      arg.clear();
    }
    std::fclose(f);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execvp("unshare", argv.data());
  std::fprintf(stderr, "torrent tests: cannot enter a network namespace; running on loopback as is\n");
  return false;
}();

}  // namespace
