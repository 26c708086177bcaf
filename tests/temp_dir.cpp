/*
 * Makes a folder with a random number in its name under the system's temporary directory; the
 * other methods resolve their names against it through Path.
 */
#include "temp_dir.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace zoknit {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device random;
  fs::path root = fs::temp_directory_path() / ("zoknit-test-" + std::to_string(random()));
  fs::create_directories(root);
  root_ = root.string();
}

TempDir::~TempDir() {
  // With an error_code a failed removal is reported here, not thrown; an exception leaving a
  // destructor would end the test program.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string TempDir::Path(const std::string& name) const {
  return (fs::path(root_) / name).string();
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
  std::string path = Path(name);
  // Binary mode keeps CR LF and lone LF as given on hosts that translate line ends.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream in(Path(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void TempDir::MakeDir(const std::string& name) const { fs::create_directories(Path(name)); }

}  // namespace zoknit
