// Built several times with different instruction sets. QV_KERNEL_SUFFIX names
// the entry point and QV_EIGEN_NAMESPACE renames Eigen's namespace, so that
// the copies' template instances never merge at link time (a merged copy
// could run wide instructions on a machine without them).
#define Eigen QV_EIGEN_NAMESPACE
#include <Eigen/Core>
#include <unsupported/Eigen/SpecialFunctions>
#undef Eigen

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

// y = x W^T + b, W stored [out, in] as the weights file has it.
void linear(const Mat& x, const float* w, const float* b, size_t out, Mat& y) {
  CMap W(w, static_cast<E::Index>(out), x.cols());
  y.resize(x.rows(), static_cast<E::Index>(out));
  y.noalias() = x * W.transpose();
  y.rowwise() += CVec(b, static_cast<E::Index>(out));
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

void activate(Mat& x, int act) {
  auto a = x.array();
  if (act == GELU) {
    a = 0.5f * a * (1.0f + (a * static_cast<float>(M_SQRT1_2)).erf());
  } else if (act == GELU_TANH) {
    const float k = 0.7978845608028654f;  // sqrt(2 / pi)
    a = 0.5f * a * (1.0f + (k * (a + 0.044715f * a.cube())).tanh());
  } else {
    a = a.max(0.0f);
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

  Mat q, k, v, ctx(R, H), tmp, mid, scores;
  for (size_t l = 0; l < w.n_layers; ++l) {
    const Layer& L = w.layers[l];
    linear(x, L.q_w, L.q_b, w.hidden, q);
    linear(x, L.k_w, L.k_b, w.hidden, k);
    linear(x, L.v_w, L.v_b, w.hidden, v);
    // Each text attends only to its own tokens; pad tokens were never packed in.
    for (size_t s = 0; s < batch.n_seq; ++s) {
      const E::Index a = static_cast<E::Index>(batch.seq_start[s]);
      const E::Index n = static_cast<E::Index>(batch.seq_start[s + 1]) - a;
      if (n == 0) continue;
      for (E::Index h = 0; h < heads; ++h) {
        auto qh = q.block(a, h * d, n, d);
        auto kh = k.block(a, h * d, n, d);
        auto vh = v.block(a, h * d, n, d);
        scores.resize(n, n);
        scores.noalias() = qh * kh.transpose();
        scores *= scale;
        for (E::Index i = 0; i < n; ++i) {
          auto row = scores.row(i).array();
          float m = row.maxCoeff();
          row = (row - m).exp();
          row /= row.sum();
        }
        ctx.block(a, h * d, n, d).noalias() = scores * vh;
      }
    }
    linear(ctx, L.ao_w, L.ao_b, w.hidden, tmp);
    x += tmp;
    layer_norm(x, L.ln1_g, L.ln1_b, w.eps);
    linear(x, L.i_w, L.i_b, w.inter, mid);
    activate(mid, w.act);
    linear(mid, L.o_w, L.o_b, w.hidden, tmp);
    x += tmp;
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
