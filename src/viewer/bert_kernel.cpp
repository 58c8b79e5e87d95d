// Built several times with different instruction sets. QV_KERNEL_SUFFIX names
// the entry point and QV_EIGEN_NAMESPACE renames Eigen's namespace, so that
// the copies' template instances never merge at link time (a merged copy
// could run wide instructions on a machine without them).
#define Eigen QV_EIGEN_NAMESPACE
#include <Eigen/Core>
#include <unsupported/Eigen/SpecialFunctions>
#undef Eigen

#include <algorithm>
#include <cmath>

#include "viewer/bert_kernel.h"

#define QV_CAT2(a, b) a##b
#define QV_CAT(a, b) QV_CAT2(a, b)

namespace qv::kernel {

namespace {

namespace E = ::QV_EIGEN_NAMESPACE;
using Mat = E::Matrix<float, E::Dynamic, E::Dynamic, E::RowMajor>;
using CMap = E::Map<const Mat>;
using RowVec = E::Matrix<float, 1, E::Dynamic>;
using CVec = E::Map<const RowVec>;

// The products' register tiles: R rows of x by P panels of W at a time,
// sized to the vector registers of the build (accumulators plus the panel's
// vectors plus one broadcast must fit).
#if defined(__AVX512F__)
constexpr int VW = 16, TILE_PANELS = 2, TILE_ROWS = 12;
#elif defined(__AVX2__)
constexpr int VW = 8, TILE_PANELS = 1, TILE_ROWS = 6;
#else
constexpr int VW = 4, TILE_PANELS = 1, TILE_ROWS = 2;
#endif
typedef float vf __attribute__((vector_size(VW * sizeof(float)), aligned(VW * sizeof(float))));
typedef float vf_u __attribute__((vector_size(VW * sizeof(float)), aligned(alignof(float))));
constexpr int NV = static_cast<int>(PANEL) / VW;  // vectors per panel row
// At most this many rows of x are taken through all of W before the next
// rows: their share of x stays in the core's cache while W streams by once
// per block. The rows are split into blocks of equal size, so that a text of
// 128 tokens reads W once.
constexpr size_t ROW_BLOCK = 144;

template <int N = E::Dynamic>
void activate_span(float* v, size_t n, int act) {
  auto a = E::Map<E::Array<float, N, 1>>(v, static_cast<E::Index>(n));
  if (act == GELU) {
    a = 0.5f * a * (1.0f + (a * static_cast<float>(M_SQRT1_2)).erf());
  } else if (act == GELU_TANH) {
    const float k = 0.7978845608028654f;  // sqrt(2 / pi)
    a = 0.5f * a * (1.0f + (k * (a + 0.044715f * a.cube())).tanh());
  } else {
    a = a.max(0.0f);
  }
}

// How a product writes its results: y = x W^T + b, y += x W^T + b (the
// residual sum), or y = act(x W^T + b) while the results are still in cache.
enum Write : int { STORE = -2, ADD = -1 };  // else an Activation

// y[r][c] (op)= sum_k x[r][k] W[c][k] + b[c] for R rows and the columns of P
// panels starting at panel p; only columns below W.out are written. With
// FETCH it also asks for the weights at `next`, those that the following
// tiles read, so that they come in from memory while this tile computes.
template <int R, int P, bool FETCH>
inline void tile(const float* x, size_t ldx, const Packed& W, size_t p, float* y, size_t ldy, int write,
                 const float* next) {
  const size_t K = W.in;
  const float* panel = W.w + p * PANEL * K;
  vf acc[R][P * NV];
  for (int r = 0; r < R; ++r)
    for (int j = 0; j < P * NV; ++j) acc[r][j] = vf{};
  for (size_t k = 0; k < K; ++k) {
    if constexpr (FETCH)
      for (int q = 0; q < P; ++q) __builtin_prefetch(next + (q * K + k) * PANEL, 0, 2);
    vf b[P * NV];
    for (int q = 0; q < P; ++q)
      for (int v = 0; v < NV; ++v) b[q * NV + v] = *reinterpret_cast<const vf*>(panel + (q * K + k) * PANEL + v * VW);
    for (int r = 0; r < R; ++r) {
      const vf a = x[r * ldx + k] - vf{};  // a plain broadcast: x - 0 is x for every x, -0 included
      for (int j = 0; j < P * NV; ++j) acc[r][j] += a * b[j];
    }
  }
  const size_t c0 = p * PANEL;
  for (int j = 0; j < P * NV; ++j) {
    const size_t c = c0 + static_cast<size_t>(j) * VW;
    if (c >= W.out) break;
    const vf bias = *reinterpret_cast<const vf*>(W.b + c);
    for (int r = 0; r < R; ++r) {
      float* dst = y + r * ldy + c;
      vf val = acc[r][j] + bias;
      if (c + VW <= W.out) {
        if (write == ADD) val += *reinterpret_cast<const vf_u*>(dst);
        *reinterpret_cast<vf_u*>(dst) = val;
      } else {
        for (size_t i = 0; c + i < W.out; ++i) dst[i] = (write == ADD ? dst[i] : 0.0f) + val[i];
      }
    }
  }
  if (write >= 0) {
    const size_t n = std::min<size_t>(P * PANEL, W.out - c0);
    for (int r = 0; r < R; ++r) {
      if (n == P * PANEL)
        activate_span<P * PANEL>(y + r * ldy + c0, n, write);
      else
        activate_span(y + r * ldy + c0, n, write);
    }
  }
}

template <int P, int R = TILE_ROWS>
inline void tile_rows(int rows, const float* x, size_t ldx, const Packed& W, size_t p, float* y, size_t ldy, int write,
                      const float* next) {
  if constexpr (R > 0) {
    if (rows != R) return tile_rows<P, R - 1>(rows, x, ldx, W, p, y, ldy, write, next);
    if (next) return tile<R, P, true>(x, ldx, W, p, y, ldy, write, next);
    return tile<R, P, false>(x, ldx, W, p, y, ldy, write, nullptr);
  }
}

// The first tiles of each panel group fetch the next group's weights: the
// stream from memory then overlaps the arithmetic instead of stalling the
// first tile of every group, which matters most when there are few rows.
constexpr size_t FETCHING_TILES = 2;

// The rows that a product of m rows takes through W at a time.
size_t row_block(size_t m) {
  const size_t blocks = (m + ROW_BLOCK - 1) / ROW_BLOCK;
  return ((m + blocks - 1) / blocks + TILE_ROWS - 1) / TILE_ROWS * TILE_ROWS;
}

// y (op)= x W^T + b for the m rows of x; y's rows are ldy floats apart.
void product(const float* x, size_t m, const Packed& W, float* y, size_t ldy, int write) {
  const size_t K = W.in, ldx = K, panels = packed_panels(W.out);
  const size_t block = row_block(m);
  for (size_t r0 = 0; r0 < m; r0 += block) {
    const size_t r1 = std::min(m, r0 + block);
    for (size_t p = 0; p < panels; p += TILE_PANELS) {
      const bool full = p + TILE_PANELS <= panels;
      // After the last group come the next block's first panels or, after
      // the last block, W's bias and the next product's weights, which are
      // laid out behind it (past the last product, a prefetch never faults).
      const float* next = p + TILE_PANELS >= panels && r1 < m ? W.w : W.w + (p + TILE_PANELS) * PANEL * K;
      for (size_t r = r0; r < r1; r += TILE_ROWS) {
        const int rows = static_cast<int>(std::min<size_t>(TILE_ROWS, r1 - r));
        const float* fetch = r - r0 < FETCHING_TILES * TILE_ROWS ? next : nullptr;
        if (full)
          tile_rows<TILE_PANELS>(rows, x + r * ldx, ldx, W, p, y + r * ldy, ldy, write, fetch);
        else
          tile_rows<1>(rows, x + r * ldx, ldx, W, p, y + r * ldy, ldy, write, fetch);
      }
    }
  }
}

void linear(const Mat& x, const Packed& W, Mat& y) {
  y.resize(x.rows(), static_cast<E::Index>(W.out));
  product(x.data(), static_cast<size_t>(x.rows()), W, y.data(), W.out, STORE);
}

// x += y W^T + b
void linear_add(const Mat& y, const Packed& W, Mat& x) {
  product(y.data(), static_cast<size_t>(y.rows()), W, x.data(), W.out, ADD);
}

void layer_norm(Mat& x, const float* g, const float* b, float eps) {
  const E::Index h = x.cols();
  CVec G(g, h), B(b, h);
  for (E::Index r = 0; r < x.rows(); ++r) {
    auto row = x.row(r);
    float mean = row.mean();
    row.array() -= mean;
    float var = row.squaredNorm() / static_cast<float>(h);
    row *= 1.0f / std::sqrt(var + eps);
    row.array() = row.array() * G.array() + B.array();
  }
}

}  // namespace

void QV_CAT(forward_, QV_KERNEL_SUFFIX)(const Weights& w, const Batch& batch, float* pooled) {
  const E::Index H = static_cast<E::Index>(w.hidden);
  const E::Index R = static_cast<E::Index>(batch.n_rows);
  const E::Index heads = static_cast<E::Index>(w.heads);
  const E::Index d = H / heads;
  const float scale = 1.0f / std::sqrt(static_cast<float>(d));

  Mat x(R, H);
  CVec eg(w.emb_g, H), eb(w.emb_b, H);
  for (E::Index r = 0; r < R; ++r) {
    x.row(r) = CVec(w.word + size_t{batch.ids[r]} * w.hidden, H) + CVec(w.pos + size_t{batch.positions[r]} * w.hidden, H) +
               CVec(w.type + size_t{batch.types[r]} * w.hidden, H);
  }
  layer_norm(x, w.emb_g, w.emb_b, w.eps);

  const size_t block = row_block(batch.n_rows);
  Mat qkv, ctx(R, H), mid(static_cast<E::Index>(std::min(block, batch.n_rows)), static_cast<E::Index>(w.inter)), scores;
  E::VectorXf sums;
  for (size_t l = 0; l < w.n_layers; ++l) {
    const Layer& L = w.layers[l];
    linear(x, L.qkv, qkv);
    // Each text attends only to its own tokens; pad tokens were never packed in.
    for (size_t s = 0; s < batch.n_seq; ++s) {
      const E::Index a = static_cast<E::Index>(batch.seq_start[s]);
      const E::Index n = static_cast<E::Index>(batch.seq_start[s + 1]) - a;
      if (n == 0) continue;
      for (E::Index h = 0; h < heads; ++h) {
        auto qh = qkv.block(a, h * d, n, d);
        auto kh = qkv.block(a, H + h * d, n, d);
        auto vh = qkv.block(a, 2 * H + h * d, n, d);
        scores.resize(n, n);
        sums.resize(n);
        scores.noalias() = qh * kh.transpose();
        // The softmax's scale goes into the exponent and its division into
        // the n x d results rather than the n x n weights.
        // The exponentials over the whole matrix at once: rows of a few
        // tokens would leave most of each row to the scalar remainder.
        for (E::Index i = 0; i < n; ++i) scores.row(i).array() -= scores.row(i).maxCoeff();
        auto all = E::Map<E::ArrayXf>(scores.data(), n * n);
        all = (all * scale).exp();
        sums = scores.rowwise().sum();
        auto out = ctx.block(a, h * d, n, d);
        out.noalias() = scores * vh;
        out.array().colwise() /= sums.array();
      }
    }
    linear_add(ctx, L.attn_out, x);
    layer_norm(x, L.ln1_g, L.ln1_b, w.eps);
    // The feed-forward part a block of rows at a time, in the blocks that
    // the products take anyway: the block's intermediate results are still
    // in cache when the second product reads them.
    for (size_t r0 = 0; r0 < batch.n_rows; r0 += block) {
      const size_t rows = std::min(block, batch.n_rows - r0);
      product(x.data() + r0 * w.hidden, rows, L.inter, mid.data(), w.inter, w.act);
      product(mid.data(), rows, L.out, x.data() + r0 * w.hidden, w.hidden, ADD);
    }
    layer_norm(x, L.ln2_g, L.ln2_b, w.eps);
  }

  for (size_t s = 0; s < batch.n_seq; ++s) {
    const E::Index a = static_cast<E::Index>(batch.seq_start[s]);
    const E::Index n = static_cast<E::Index>(batch.seq_start[s + 1]) - a;
    E::Map<RowVec> out(pooled + s * w.hidden, H);
    out = x.block(a, 0, n, H).colwise().sum() / static_cast<float>(n);
    out /= std::sqrt(out.squaredNorm());
  }
}

void QV_CAT(matmul_, QV_KERNEL_SUFFIX)(const float* a, const float* b, float* c, size_t m, size_t k, size_t n) {
  const auto M = static_cast<E::Index>(m), K = static_cast<E::Index>(k), N = static_cast<E::Index>(n);
  E::Map<Mat>(c, M, N).noalias() = CMap(a, M, K) * CMap(b, K, N);
}

}  // namespace qv::kernel
