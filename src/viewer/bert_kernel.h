// The encoder's arithmetic over plain pointers. It is compiled once per
// instruction set (see CMakeLists.txt) and picked at run time, so that the
// program runs on every x86-64 machine and uses the wider units where they
// exist. Everything here has been checked by the caller: ids, positions and
// types are in range and every weight has its expected shape.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::kernel {

enum Activation : int { GELU = 0, GELU_TANH = 1, RELU = 2 };

// The weights of one product y = x W^T + b, W stored [out, in] in the
// weights file, laid out once at load so that the products read them in
// order and never copy them: ceil(out / PANEL) panels, each holding, for every
// input k, the PANEL weights of its outputs side by side (zeros past `out`).
// The bias is padded the same way. Both start on a 64-byte boundary.
inline constexpr size_t PANEL = 16;
struct Packed {
  const float *w, *b;
  size_t out, in;
};
inline size_t packed_panels(size_t out) { return (out + PANEL - 1) / PANEL; }
// Floats taken by the packed weights and bias of an [out, in] product.
inline size_t packed_floats(size_t out, size_t in) { return packed_panels(out) * PANEL * (in + 1); }

struct Layer {
  Packed qkv;                      // the query, key and value products side by side: [3H, H]
  Packed attn_out;                 // [H, H]
  const float *ln1_g, *ln1_b;      // [H], [H]
  Packed inter;                    // [I, H]
  Packed out;                      // [H, I]
  const float *ln2_g, *ln2_b;      // [H], [H]
};

struct Weights {
  const float *word, *pos, *type, *emb_g, *emb_b;  // [V,H], [P,H], [T,H], [H], [H]
  const Layer* layers;
  size_t n_layers, hidden, heads, inter;
  float eps;
  int act;
};

// The tokens of every text packed one after the other (pad tokens left out).
struct Batch {
  const uint32_t* ids;
  const uint32_t* types;
  const uint32_t* positions;
  const size_t* seq_start;  // n_seq + 1 row offsets
  size_t n_seq;
  size_t n_rows;
};

// Writes n_seq mean-pooled, unit-length vectors of `hidden` floats to pooled.
using ForwardFn = void (*)(const Weights&, const Batch&, float* pooled);

void forward_generic(const Weights&, const Batch&, float* pooled);
void forward_avx2(const Weights&, const Batch&, float* pooled);
void forward_avx512(const Weights&, const Batch&, float* pooled);

// c = a b for row-major a [m,k], b [k,n]: the same build's plain matrix
// product, the yardstick for the encoder's own products.
using MatmulFn = void (*)(const float* a, const float* b, float* c, size_t m, size_t k, size_t n);
void matmul_generic(const float*, const float*, float*, size_t, size_t, size_t);
void matmul_avx2(const float*, const float*, float*, size_t, size_t, size_t);
void matmul_avx512(const float*, const float*, float*, size_t, size_t, size_t);

}  // namespace qv::kernel
