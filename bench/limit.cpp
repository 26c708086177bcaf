// The limit: zoknit's job done with the best I/O a careful program would use, to measure the
// fast mode against. Every page matching *.htm in the current folder is expanded as zoknit
// expands it (lines end at CR LF or CR, a byte 26 ends the data, the first directive of each
// line is replaced by the lines of its file, a name met again for the same page is not
// expanded again) and written to OUTDIR under its own name.
//
// Each file is read with one call into a buffer of its size (fstat), each page is written with
// one call, each under the locks zoknit takes; nothing is kept from one page to the next, so a shared include is read again for
// every page that names it, as zoknit reads it. The runner checks the output as zoknit's.
//
// Usage: bench_limit OUTDIR   (run in the site folder)

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sharing.h"

namespace {

constexpr std::string_view kOpening = "<!--#include file=\"";
constexpr std::string_view kEnd = "-->";

[[noreturn]] void Die(const char* what, const std::string& name) {
  std::fprintf(stderr, "bench_limit: %s %s: %s\n", what, name.c_str(), std::strerror(errno));
  std::exit(1);
}

// A file's bytes, read whole with one call into a buffer of its size.
struct Data {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
};

Data ReadFile(const std::string& name) {
  int fd = OpenShared(name.c_str());
  if (fd < 0) Die("open", name);
  struct stat st;
  if (fstat(fd, &st) != 0) Die("fstat", name);
  Data data;
  const size_t size = static_cast<size_t>(st.st_size);
  data.bytes.reset(new char[size == 0 ? 1 : size]);  // not cleared: the read fills it
  while (data.size < size) {  // a read that stops short goes on
    ssize_t n = read(fd, data.bytes.get() + data.size, size - data.size);
    if (n < 0) Die("read", name);
    if (n == 0) break;
    data.size += static_cast<size_t>(n);
  }
  close(fd);
  return data;
}

// The name with a-z upper-cased: names that zoknit's guard finds equal are equal here.
std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

class Expander {
 public:
  explicit Expander(std::string* out) : out_(out) {}

  void Expand(const std::string& name) {
    // A name met again for this page is not expanded again (zoknit opens it to say so).
    if (!visited_.insert(UpperAscii(name)).second) return;
    const Data data = ReadFile(name);
    std::string_view rest(data.bytes.get(), data.size);
    size_t marker = rest.find('\x1a');
    if (marker != std::string_view::npos) rest = rest.substr(0, marker);
    while (!rest.empty()) {
      size_t cr = rest.find('\r');
      std::string_view line = rest.substr(0, cr);
      if (cr == std::string_view::npos) {
        rest = std::string_view();
      } else {
        rest.remove_prefix(cr + 1);
        if (!rest.empty() && rest[0] == '\n') rest.remove_prefix(1);
      }
      Line(line);
    }
  }

 private:
  void Entry(std::string_view text) {
    out_->append(text.data(), text.size());
    out_->append("\r\n", 2);
  }

  void Line(std::string_view line) {
    size_t at = line.find(kOpening);
    if (at == std::string_view::npos) {
      Entry(line);
      return;
    }
    Entry(line.substr(0, at));
    std::string_view tail = line.substr(at + kOpening.size());
    size_t quote = tail.find('"');
    if (quote == std::string_view::npos) {
      errno = EINVAL;
      Die("directive without a name in", std::string(line));
    }
    std::string name(tail.substr(0, quote));
    size_t end = tail.find(kEnd, quote);
    std::string after(end == std::string_view::npos ? tail.substr(quote + 1)
                                                    : tail.substr(end + kEnd.size()));
    Expand(name);
    Entry(after);
  }

  std::string* out_;
  std::unordered_set<std::string> visited_;
};

void WritePage(const std::string& path, const std::string& bytes) {
  int fd = OpenExclusive(path.c_str());
  if (fd < 0) Die("create", path);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) Die("write", path);
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) Die("close", path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_limit OUTDIR\n");
    return 2;
  }
  std::string out_dir = argv[1];
  if (out_dir.empty() || out_dir.back() != '/') out_dir += '/';
  DIR* dir = opendir(".");
  if (dir == nullptr) Die("opendir", ".");
  std::vector<std::string> pages;
  while (dirent* e = readdir(dir))
    if (fnmatch("*.htm", e->d_name, FNM_CASEFOLD) == 0) pages.emplace_back(e->d_name);
  closedir(dir);
  for (const std::string& page : pages) {
    std::string bytes;
    Expander(&bytes).Expand("./" + page);
    WritePage(out_dir + page, bytes);
  }
  return 0;
}
