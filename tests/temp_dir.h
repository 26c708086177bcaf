// A temporary folder for tests on the host's real file system, removed with its contents.
#ifndef ZOKNIT_TESTS_TEMP_DIR_H_
#define ZOKNIT_TESTS_TEMP_DIR_H_

#include <string>

namespace zoknit {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// The folder's path with a name appended, in the host's form.
  std::string Path(const std::string& name) const;
  /// Writes a file with exactly these bytes; returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  void MakeDir(const std::string& name) const;

 private:
  std::string root_;
};

}  // namespace zoknit

#endif  // ZOKNIT_TESTS_TEMP_DIR_H_
