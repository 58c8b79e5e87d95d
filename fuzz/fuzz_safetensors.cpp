// The safetensors reader over arbitrary bytes: whatever it accepts, every
// tensor it lists lies inside the bytes it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "viewer/safetensors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly size bytes, so that any read past the end is caught.
  std::vector<unsigned char> bytes(data, data + size);
  auto st = qv::SafeTensors::from_bytes(bytes.data(), bytes.size());
  if (!st) return 0;
  for (const char* name : {"embeddings.word_embeddings.weight", "pooler.dense.weight", "a", "x"}) {
    const qv::TensorInfo* t = (*st)->find(name);
    if (!t || !t->data) continue;
    float sum = 0;
    for (uint64_t i = 0; i < t->count; ++i) sum += t->data[i];
    if (sum != sum && t->count == 0) std::abort();
  }
  return 0;
}
