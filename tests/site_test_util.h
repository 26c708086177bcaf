// Helpers of the site tests.
#ifndef ZOKNIT_TESTS_SITE_TEST_UTIL_H_
#define ZOKNIT_TESTS_SITE_TEST_UTIL_H_

#include <string>

namespace zoknit {

/// The CR LF copy, byte by byte: each LF not preceded by CR becomes CR LF. The definition the
/// site's reading in memory must agree with.
inline std::string CrLfCopy(const std::string& bytes) {
  std::string copy;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) copy += '\r';
    copy += bytes[i];
  }
  return copy;
}

}  // namespace zoknit

#endif  // ZOKNIT_TESTS_SITE_TEST_UTIL_H_
