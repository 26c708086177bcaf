// The entry that libFuzzer and the replay call: the input handed to the target as a FuzzInput.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zoknit::FuzzInput in(data, size);
  zoknit::FuzzTarget(in);
  return 0;
}
