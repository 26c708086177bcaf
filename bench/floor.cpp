// The floor: the file traffic that zoknit cannot avoid for a site, and nothing else.
//
// It replays a manifest written by bench_gen. For every page it opens the same files in the same
// order as zoknit does, under the same locks, keeps every enclosing file open while a nested one is read, reads each file
// with 128-byte reads up to the point where zoknit has the directive's line in hand, and to its end
// (a read that returns nothing); then it writes the page's expanded byte count to one output file
// with 128-byte writes. It looks at no byte it reads.
//
// Usage: bench_floor MANIFEST OUTDIR   (run in the site folder, as zoknit is)
// Manifest lines:
//   P name        open a root page
//   O need name   read the innermost open file until `need` bytes have arrived, then open name
//   C             read the innermost open file to its end and close it
//   Z             close the innermost open file without reading (a name refused by the guard)
//   W name bytes  write `bytes` bytes to OUTDIR/name

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sharing.h"

namespace {

constexpr size_t kBlock = 128;

struct Open {
  int fd;
  unsigned long long got;  // bytes read so far
  bool ended;
};

char buffer[kBlock];

[[noreturn]] void Die(const char* what, const std::string& name) {
  std::fprintf(stderr, "bench_floor: %s %s: %s\n", what, name.c_str(), std::strerror(errno));
  std::exit(1);
}

void ReadBlock(Open& o, const std::string& name) {
  ssize_t n = read(o.fd, buffer, kBlock);
  if (n < 0) Die("read", name);
  if (n == 0) o.ended = true;
  o.got += static_cast<unsigned long long>(n);
}

std::string LoadManifest(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) Die("open", path);
  std::string s;
  char chunk[1 << 16];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) s.append(chunk, static_cast<size_t>(n));
  close(fd);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_floor MANIFEST OUTDIR\n");
    return 2;
  }
  std::string manifest = LoadManifest(argv[1]);
  std::string outDir = argv[2];
  if (outDir.empty() || outDir.back() != '/') outDir += '/';
  std::vector<Open> stack;
  std::vector<std::string> names;  // for messages only
  size_t pos = manifest.find('\n');  // skip the version line
  pos = pos == std::string::npos ? manifest.size() : pos + 1;
  while (pos < manifest.size()) {
    size_t eol = manifest.find('\n', pos);
    if (eol == std::string::npos) eol = manifest.size();
    const char* line = manifest.data() + pos;
    std::string rest(line + (eol - pos > 2 ? 2 : eol - pos), line + (eol - pos));
    pos = eol + 1;
    switch (line[0]) {
      case 'P':
      case 'O': {
        std::string name = rest;
        if (line[0] == 'O') {
          char* end;
          unsigned long long need = std::strtoull(rest.c_str(), &end, 10);
          name = end + 1;
          Open& top = stack.back();
          while (!top.ended && top.got < need) ReadBlock(top, names.back());
        }
        int fd = OpenShared(name.c_str());
        if (fd < 0) Die("open", name);
        stack.push_back(Open{fd, 0, false});
        names.push_back(name);
        break;
      }
      case 'C':
      case 'Z': {
        Open& top = stack.back();
        if (line[0] == 'C')
          while (!top.ended) ReadBlock(top, names.back());
        if (close(top.fd) != 0) Die("close", names.back());
        stack.pop_back();
        names.pop_back();
        break;
      }
      case 'W': {
        size_t sp = rest.rfind(' ');
        std::string name = outDir + rest.substr(0, sp);
        unsigned long long bytes = std::strtoull(rest.c_str() + sp + 1, nullptr, 10);
        int fd = OpenExclusive(name.c_str());
        if (fd < 0) Die("create", name);
        while (bytes > 0) {
          size_t n = bytes < kBlock ? static_cast<size_t>(bytes) : kBlock;
          if (write(fd, buffer, n) != static_cast<ssize_t>(n)) Die("write", name);
          bytes -= n;
        }
        if (close(fd) != 0) Die("close", name);
        break;
      }
      default:
        std::fprintf(stderr, "bench_floor: bad manifest line\n");
        return 2;
    }
  }
  return 0;
}
