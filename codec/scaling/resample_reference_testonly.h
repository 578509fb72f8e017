// A slow, literal form of the separable resamplers for tests: positions,
// tap windows, kernels, weights and both passes written out one sample at a
// time, one channel given as row-major samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace vx::test {

struct RefTaps {
  int64_t first = 0;
  std::vector<double> weights;  // floating point: normalised
  std::vector<int32_t> fixed;   // fixed point
};

inline double RefKernel(bool cubic, double x) {
  if (x <= 1) return x * (x * x - 2 * x) + 1;
  if (cubic && x <= 2) return x * ((5 - x) * x - 8) + 4;
  if (!cubic && x <= 1.5) return (2 * x - 5) * x + 3;
  return 0;
}

// The taps of every output of an axis; N is the number type of positions.
template <typename N>
std::vector<RefTaps> RefAxis(bool cubic, int64_t n, int64_t outputs, bool fixed) {
  std::vector<RefTaps> all;
  const N step = N(n) / N(outputs);
  const N scale = N(1) / step < N(1) ? N(1) / step : N(1);
  const N support = cubic && N(2) * step > N(2) ? N(2) * step : N(2);
  N c = 0;
  for (int64_t j = 0; j < outputs; ++j, c += step) {
    const int64_t i0 = int64_t(std::floor(c));
    const N frac = c - N(i0);
    int64_t lo = -int64_t(std::floor(support - frac));
    int64_t hi = int64_t(std::floor(frac + support));
    if (i0 + lo < 0) lo = -i0;
    if (i0 + hi > n - 1) hi = n - 1 - i0;
    std::vector<double> kv;
    for (int64_t k = lo; k <= hi; ++k)
      kv.push_back(RefKernel(cubic, std::fabs((double(k) - double(frac)) * double(scale))));
    RefTaps t;
    if (fixed) {
      float sum = 0;
      for (double v : kv) sum = float(double(sum) + v);
      for (double v : kv) t.fixed.push_back(sum == 0 ? 0 : int32_t(std::floor(v / double(sum) * 4096.0)));
      size_t a = 0, b = t.fixed.size();
      while (a < b && lo + int64_t(a) < 0 && t.fixed[a] == 0) ++a;
      while (b > a && lo + int64_t(b) - 1 > 0 && t.fixed[b - 1] == 0) --b;
      t.fixed = std::vector<int32_t>(t.fixed.begin() + long(a), t.fixed.begin() + long(b));
      t.first = i0 + lo + int64_t(a);
    } else {
      double sum = 0;
      for (double v : kv) sum += v;
      const N norm = sum != 0 ? N(1.0 / sum) : N(0);
      for (double v : kv) t.weights.push_back(double(N(v)));
      t.first = i0 + lo;
      // Keep the normaliser in the first slot's companion: weights stay
      // unnormalised here and are scaled at use, as the passes do.
      t.weights.push_back(double(norm));
    }
    all.push_back(t);
  }
  return all;
}

// Fixed point: methods 1 (cubic) and 3 (narrow). work16 keeps the low 16
// bits of the horizontal results (1-byte samples).
inline std::vector<int64_t> RefFixed(bool cubic, const std::vector<int64_t>& src, int sw, int sh,
                                     int tw, int th, int64_t lo, int64_t hi, bool work16) {
  const auto ax = RefAxis<float>(cubic, sw, tw, true);
  const auto ay = RefAxis<float>(cubic, sh, th, true);
  std::vector<int64_t> work(size_t(tw) * size_t(sh));
  for (int r = 0; r < sh; ++r)
    for (int j = 0; j < tw; ++j) {
      int64_t acc = 0;
      for (size_t k = 0; k < ax[size_t(j)].fixed.size(); ++k)
        acc += int64_t(ax[size_t(j)].fixed[k]) * src[size_t(r) * size_t(sw) + size_t(ax[size_t(j)].first) + k];
      int64_t v = (acc + 2048) >> 12;
      if (work16) v = int16_t(uint16_t(v & 0xFFFF));
      work[size_t(j) * size_t(sh) + size_t(r)] = v;
    }
  std::vector<int64_t> out(size_t(tw) * size_t(th));
  for (int i = 0; i < th; ++i)
    for (int j = 0; j < tw; ++j) {
      int64_t acc = 0;
      for (size_t k = 0; k < ay[size_t(i)].fixed.size(); ++k)
        acc += int64_t(ay[size_t(i)].fixed[k]) * work[size_t(j) * size_t(sh) + size_t(ay[size_t(i)].first) + k];
      int64_t v = (acc + 2048) >> 12;
      out[size_t(i) * size_t(tw) + size_t(j)] = v <= lo ? lo : v >= hi ? hi : v;
    }
  return out;
}

// Floating point: methods 0 (cubic) and 2 (narrow); N float for 1-byte
// samples, double otherwise.
template <typename N>
std::vector<int64_t> RefFloat(bool cubic, const std::vector<int64_t>& src, int sw, int sh, int tw,
                              int th, int64_t lo, int64_t hi) {
  const auto ax = RefAxis<N>(cubic, sw, tw, false);
  const auto ay = RefAxis<N>(cubic, sh, th, false);
  std::vector<N> work(size_t(tw) * size_t(sh));
  for (int r = 0; r < sh; ++r)
    for (int j = 0; j < tw; ++j) {
      const RefTaps& t = ax[size_t(j)];
      double acc = 0;
      for (size_t k = 0; k + 1 < t.weights.size(); ++k)
        acc += t.weights[k] * double(src[size_t(r) * size_t(sw) + size_t(t.first) + k]);
      work[size_t(j) * size_t(sh) + size_t(r)] = N(t.weights.back() * acc);
    }
  std::vector<int64_t> out(size_t(tw) * size_t(th));
  for (int i = 0; i < th; ++i)
    for (int j = 0; j < tw; ++j) {
      const RefTaps& t = ay[size_t(i)];
      double acc = 0;
      for (size_t k = 0; k + 1 < t.weights.size(); ++k)
        acc += t.weights[k] * double(work[size_t(j) * size_t(sh) + size_t(t.first) + k]);
      const double v = std::floor(t.weights.back() * acc + 0.5);
      out[size_t(i) * size_t(tw) + size_t(j)] =
          v <= double(lo) ? lo : v >= double(hi) ? hi : int64_t(v);
    }
  return out;
}

}  // namespace vx::test
