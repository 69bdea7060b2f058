// A process that shows a command line of its own choosing and length, as any user may make
// one: it maps SIZE bytes of its memory (untouched pages cost nothing), writes TEXT's words
// at their start, each ended by a NUL, and points its command line at them with
// prctl(PR_SET_MM_MAP), which asks no privilege. It first takes the name NAME and the user
// UID, so that what follows is what an ordinary user can do. Then it writes "ready" on
// standard output and waits to be signalled.
//
//   long_cmdline UID NAME SIZE WORD...
//
// Exit status 3 when the kernel refuses the command line, 2 on a bad call.
#include <linux/prctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Fields of /proc/self/stat by their number (1-based), the name in parentheses skipped.
std::vector<unsigned long long> StatFields() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<unsigned long long> fields(3, 0);  // 1 pid, 2 name: unused
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string word;
  while (rest >> word) fields.push_back(std::strtoull(word.c_str(), nullptr, 10));
  return fields;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const uid_t uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
  const size_t size = std::strtoull(argv[3], nullptr, 10);
  std::string words;
  for (int i = 4; i < argc; ++i) words.append(argv[i]).push_back('\0');
  if (size < words.size() + 1) return 2;

  prctl(PR_SET_NAME, argv[2]);
  if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) return 2;
  void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (at == MAP_FAILED) return 2;
  std::memcpy(at, words.data(), words.size());

  const std::vector<unsigned long long> f = StatFields();
  if (f.size() < 52) return 2;
  prctl_mm_map map{};
  map.start_code = f[26];
  map.end_code = f[27];
  map.start_stack = f[28];
  map.start_data = f[45];
  map.end_data = f[46];
  map.start_brk = f[47];
  map.brk = reinterpret_cast<unsigned long long>(sbrk(0));
  map.arg_start = reinterpret_cast<unsigned long long>(at);
  map.arg_end = map.arg_start + size;
  map.env_start = f[50];
  map.env_end = f[51];
  map.exe_fd = static_cast<unsigned int>(-1);
  if (prctl(PR_SET_MM, PR_SET_MM_MAP, &map, sizeof map, 0) != 0) {
    std::fprintf(stderr, "long_cmdline: PR_SET_MM_MAP: %s\n", std::strerror(errno));
    return 3;
  }
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  for (;;) pause();
}
