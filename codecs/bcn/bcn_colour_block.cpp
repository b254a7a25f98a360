// Four-colour BC1 block encoder.
//
// Outline: the endpoints start at the extremes of the block's principal axis
// (power iteration on the colour covariance). Then two steps alternate until
// the error stops falling: (1) with the codes fixed, each channel's endpoint
// pair is chosen among the 5/6-bit values next to the least-squares solution
// and the current pair, scoring every candidate exactly from per-code counts
// and sums (the channels are independent for fixed codes, and the score uses
// the same truncated thirds the decoder produces); (2) every texel takes the
// nearest colour of the new palette. Both steps only lower the error, so the
// loop ends, and it lands close to an exhaustive cluster fit at a small part
// of its cost. Blocks of one colour use tables of the best endpoint pair for
// each 8-bit value.
#include "codecs/bcn/bcn_block.h"

#include <array>
#include <cmath>
#include <cstring>

#include "codecs/bcn/bcn_constants.h"

namespace qzbcn {
namespace {

constexpr int kMaxRefinePasses = 4;      // passes of the alternating refinement
constexpr int kPowerIterations = 6;      // steps of the principal-axis search

constexpr int Expand5(int q) { return (q << 3) | (q >> 2); }
constexpr int Expand6(int q) { return (q << 2) | (q >> 4); }
constexpr int ExpandBits(int q, int bits) { return bits == 5 ? Expand5(q) : Expand6(q); }
constexpr int ChannelBits(int c) { return c == 1 ? static_cast<int>(kGreenBits) : static_cast<int>(kRedBits); }

// Decoded palette value of code 2 (two thirds of a, one third of b) with the
// truncating interpolation.
constexpr int Third(int a, int b) { return (2 * a + b) / 3; }

// For every 8-bit value, the quantised endpoint pair (a, b) whose code-2
// colour (2a + b) / 3 comes nearest; pairs with a == b are preferred, since
// they decode to the same value under code 0.
struct SingleColourEntry {
  uint8_t a;
  uint8_t b;
};

template <int Bits>
constexpr std::array<SingleColourEntry, 256> MakeSingleColourTable() {
  constexpr int levels = 1 << Bits;
  std::array<SingleColourEntry, 256> hit{};
  std::array<bool, 256> has{};
  for (int a = 0; a < levels; ++a) {
    const int e = ExpandBits(a, Bits);
    hit[e] = {static_cast<uint8_t>(a), static_cast<uint8_t>(a)};
    has[e] = true;
  }
  for (int a = 0; a < levels; ++a) {
    for (int b = 0; b < levels; ++b) {
      const int p = Third(ExpandBits(a, Bits), ExpandBits(b, Bits));
      if (!has[p]) {
        hit[p] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
        has[p] = true;
      }
    }
  }
  std::array<SingleColourEntry, 256> table{};
  for (int v = 0; v < 256; ++v) {
    for (int d = 0; d < 256; ++d) {
      if (v - d >= 0 && has[v - d]) {
        table[v] = hit[v - d];
        break;
      }
      if (v + d < 256 && has[v + d]) {
        table[v] = hit[v + d];
        break;
      }
    }
  }
  return table;
}

constexpr std::array<SingleColourEntry, 256> kSingle5 = MakeSingleColourTable<5>();
constexpr std::array<SingleColourEntry, 256> kSingle6 = MakeSingleColourTable<6>();

// Nearest quantised value of a channel for an 8-bit target, by expanded value.
int Quantise(float value, int bits) {
  const int max_q = (1 << bits) - 1;
  int q = static_cast<int>(value * static_cast<float>(max_q) / 255.0f + 0.5f);
  if (q < 0) q = 0;
  if (q > max_q) q = max_q;
  // The expansion is not linear; the neighbour may be closer.
  int best = q;
  int best_d = std::abs(ExpandBits(q, bits) - static_cast<int>(value + 0.5f));
  for (int n = q - 1; n <= q + 1; n += 2) {
    if (n < 0 || n > max_q) continue;
    const int d = std::abs(ExpandBits(n, bits) - static_cast<int>(value + 0.5f));
    if (d < best_d) {
      best = n;
      best_d = d;
    }
  }
  return best;
}

// The block's texels, channel-planar.
struct Texels {
  int x[3][16];
  uint32_t valid;
};

// Quantised endpoints: q[endpoint][channel].
struct Endpoints {
  int q[2][3];
};

uint16_t PackWord(const int q[3]) {
  return static_cast<uint16_t>((q[0] << kRedShift) | (q[1] << kGreenShift) | q[2]);
}

void MakePalette(const Endpoints& ep, int pal[3][4]) {
  for (int c = 0; c < 3; ++c) {
    const int bits = ChannelBits(c);
    const int a = ExpandBits(ep.q[0][c], bits);
    const int b = ExpandBits(ep.q[1][c], bits);
    pal[c][0] = a;
    pal[c][1] = b;
    pal[c][2] = Third(a, b);
    pal[c][3] = Third(b, a);
  }
}

// Gives every texel its nearest palette code; returns the squared error over
// the texels inside the image.
int AssignCodes(const Texels& t, const int pal[3][4], uint8_t codes[16]) {
  int total = 0;
  for (int i = 0; i < 16; ++i) {
    int best = 0;
    int best_d = 0x7fffffff;
    for (int k = 0; k < 4; ++k) {
      const int dr = t.x[0][i] - pal[0][k];
      const int dg = t.x[1][i] - pal[1][k];
      const int db = t.x[2][i] - pal[2][k];
      const int d = dr * dr + dg * dg + db * db;
      if (d < best_d) {
        best_d = d;
        best = k;
      }
    }
    codes[i] = static_cast<uint8_t>(best);
    if (t.valid & (1u << i)) total += best_d;
  }
  return total;
}

// Squared error of one channel, less the constant sum of squared texels, for
// the codes summarised by count[] and sum[] and the pair (a, b) expanded.
int ChannelScore(const int count[4], const int sum[4], int a, int b) {
  const int p[4] = {a, b, Third(a, b), Third(b, a)};
  int s = 0;
  for (int k = 0; k < 4; ++k) s += count[k] * p[k] * p[k] - 2 * p[k] * sum[k];
  return s;
}

// One pass of step (1): the best pair per channel for the current codes.
Endpoints FitEndpoints(const Texels& t, const uint8_t codes[16], const Endpoints& current) {
  int count[4] = {0, 0, 0, 0};
  int sum[3][4] = {};
  for (int i = 0; i < 16; ++i) {
    if (!(t.valid & (1u << i))) continue;
    const int k = codes[i];
    ++count[k];
    sum[0][k] += t.x[0][i];
    sum[1][k] += t.x[1][i];
    sum[2][k] += t.x[2][i];
  }
  // Weight of endpoint 0 for codes 0..3 is 1, 0, 2/3, 1/3; in ninths to stay
  // in integers: w = 9, 0, 6, 3 and 1 - w = 0, 9, 3, 6.
  const float aa = static_cast<float>(count[0] * 81 + count[2] * 36 + count[3] * 9) / 81.0f;
  const float bb = static_cast<float>(count[1] * 81 + count[2] * 9 + count[3] * 36) / 81.0f;
  const float ab = static_cast<float>(count[2] * 18 + count[3] * 18) / 81.0f;
  const float det = aa * bb - ab * ab;
  const bool solvable = det > 1e-3f;

  Endpoints out = current;
  for (int c = 0; c < 3; ++c) {
    const int bits = ChannelBits(c);
    const int max_q = (1 << bits) - 1;
    int cand0[4];
    int cand1[4];
    int n0 = 0;
    int n1 = 0;
    cand0[n0++] = current.q[0][c];
    cand1[n1++] = current.q[1][c];
    if (solvable) {
      const float d0 = static_cast<float>(9 * sum[c][0] + 6 * sum[c][2] + 3 * sum[c][3]) / 9.0f;
      const float d1 = static_cast<float>(9 * sum[c][1] + 3 * sum[c][2] + 6 * sum[c][3]) / 9.0f;
      float e0 = (bb * d0 - ab * d1) / det;
      float e1 = (aa * d1 - ab * d0) / det;
      e0 = e0 < 0.0f ? 0.0f : (e0 > 255.0f ? 255.0f : e0);
      e1 = e1 < 0.0f ? 0.0f : (e1 > 255.0f ? 255.0f : e1);
      const int q0 = Quantise(e0, bits);
      const int q1 = Quantise(e1, bits);
      for (int d = -1; d <= 1; ++d) {
        if (q0 + d >= 0 && q0 + d <= max_q && q0 + d != current.q[0][c]) cand0[n0++] = q0 + d;
        if (q1 + d >= 0 && q1 + d <= max_q && q1 + d != current.q[1][c]) cand1[n1++] = q1 + d;
      }
    }
    int best = ChannelScore(count, sum[c], ExpandBits(cand0[0], bits), ExpandBits(cand1[0], bits));
    for (int i = 0; i < n0; ++i) {
      const int a = ExpandBits(cand0[i], bits);
      for (int j = 0; j < n1; ++j) {
        if (i == 0 && j == 0) continue;
        const int s = ChannelScore(count, sum[c], a, ExpandBits(cand1[j], bits));
        if (s < best) {
          best = s;
          out.q[0][c] = cand0[i];
          out.q[1][c] = cand1[j];
        }
      }
    }
  }
  return out;
}

// Principal-axis start: the endpoints at the extreme projections.
Endpoints StartEndpoints(const Texels& t) {
  float mean[3] = {0, 0, 0};
  int n = 0;
  for (int i = 0; i < 16; ++i) {
    if (!(t.valid & (1u << i))) continue;
    for (int c = 0; c < 3; ++c) mean[c] += static_cast<float>(t.x[c][i]);
    ++n;
  }
  for (int c = 0; c < 3; ++c) mean[c] /= static_cast<float>(n);
  float cov[6] = {0, 0, 0, 0, 0, 0};  // rr rg rb gg gb bb
  for (int i = 0; i < 16; ++i) {
    if (!(t.valid & (1u << i))) continue;
    const float r = static_cast<float>(t.x[0][i]) - mean[0];
    const float g = static_cast<float>(t.x[1][i]) - mean[1];
    const float b = static_cast<float>(t.x[2][i]) - mean[2];
    cov[0] += r * r;
    cov[1] += r * g;
    cov[2] += r * b;
    cov[3] += g * g;
    cov[4] += g * b;
    cov[5] += b * b;
  }
  // Start from the covariance column of the widest channel: it is never
  // orthogonal to the principal axis when that channel varies at all.
  float v[3];
  if (cov[0] >= cov[3] && cov[0] >= cov[5]) {
    v[0] = cov[0]; v[1] = cov[1]; v[2] = cov[2];
  } else if (cov[3] >= cov[5]) {
    v[0] = cov[1]; v[1] = cov[3]; v[2] = cov[4];
  } else {
    v[0] = cov[2]; v[1] = cov[4]; v[2] = cov[5];
  }
  for (int it = 0; it < kPowerIterations; ++it) {
    const float x = cov[0] * v[0] + cov[1] * v[1] + cov[2] * v[2];
    const float y = cov[1] * v[0] + cov[3] * v[1] + cov[4] * v[2];
    const float z = cov[2] * v[0] + cov[4] * v[1] + cov[5] * v[2];
    const float m = std::fmax(std::fabs(x), std::fmax(std::fabs(y), std::fabs(z)));
    if (!(m > 0.0f)) break;
    v[0] = x / m;
    v[1] = y / m;
    v[2] = z / m;
  }
  float len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  if (!(len2 > 0.0f)) {
    v[0] = v[1] = v[2] = 1.0f;
    len2 = 3.0f;
  }
  const float inv = 1.0f / std::sqrt(len2);
  for (float& e : v) e *= inv;

  float lo = 1e30f;
  float hi = -1e30f;
  for (int i = 0; i < 16; ++i) {
    if (!(t.valid & (1u << i))) continue;
    const float p = (static_cast<float>(t.x[0][i]) - mean[0]) * v[0] +
                    (static_cast<float>(t.x[1][i]) - mean[1]) * v[1] +
                    (static_cast<float>(t.x[2][i]) - mean[2]) * v[2];
    lo = std::fmin(lo, p);
    hi = std::fmax(hi, p);
  }
  Endpoints ep;
  for (int c = 0; c < 3; ++c) {
    float e0 = mean[c] + hi * v[c];
    float e1 = mean[c] + lo * v[c];
    e0 = e0 < 0.0f ? 0.0f : (e0 > 255.0f ? 255.0f : e0);
    e1 = e1 < 0.0f ? 0.0f : (e1 > 255.0f ? 255.0f : e1);
    ep.q[0][c] = Quantise(e0, ChannelBits(c));
    ep.q[1][c] = Quantise(e1, ChannelBits(c));
  }
  return ep;
}

void WriteBlock(const Endpoints& ep, const uint8_t codes[16], uint8_t out[8]) {
  uint16_t w0 = PackWord(ep.q[0]);
  uint16_t w1 = PackWord(ep.q[1]);
  uint32_t bits = 0;
  if (w0 == w1) {
    // Every code would give the same colour; only code 0 does so in both
    // the four- and the three-colour reading.
  } else {
    // Swapping the endpoints keeps the palette and exchanges codes 0/1 and
    // 2/3, so the larger word can always go first.
    const uint32_t flip = w0 < w1 ? 1u : 0u;
    if (flip) {
      const uint16_t w = w0;
      w0 = w1;
      w1 = w;
    }
    for (int i = 15; i >= 0; --i) bits = (bits << 2) | (codes[i] ^ flip);
  }
  out[0] = static_cast<uint8_t>(w0 & 0xff);
  out[1] = static_cast<uint8_t>(w0 >> 8);
  out[2] = static_cast<uint8_t>(w1 & 0xff);
  out[3] = static_cast<uint8_t>(w1 >> 8);
  for (int b = 0; b < 4; ++b) out[kColourIndexOffset + b] = static_cast<uint8_t>(bits >> (8 * b));
}

bool IsSingleColour(const Texels& t, int first) {
  for (int i = 0; i < 16; ++i) {
    if (!(t.valid & (1u << i))) continue;
    if (t.x[0][i] != t.x[0][first] || t.x[1][i] != t.x[1][first] || t.x[2][i] != t.x[2][first]) {
      return false;
    }
  }
  return true;
}

}  // namespace

void EncodeColourBlock(const uint8_t rgb[16][3], uint32_t valid_mask, uint8_t out[8]) {
  Texels t;
  t.valid = valid_mask & kAllTexelsMask;
  if (t.valid == 0) t.valid = kAllTexelsMask;
  for (int i = 0; i < 16; ++i) {
    for (int c = 0; c < 3; ++c) t.x[c][i] = rgb[i][c];
  }
  int first = 0;
  while (!(t.valid & (1u << first))) ++first;

  uint8_t codes[16];
  Endpoints ep;
  if (IsSingleColour(t, first)) {
    const SingleColourEntry& r = kSingle5[t.x[0][first]];
    const SingleColourEntry& g = kSingle6[t.x[1][first]];
    const SingleColourEntry& b = kSingle5[t.x[2][first]];
    ep.q[0][0] = r.a; ep.q[1][0] = r.b;
    ep.q[0][1] = g.a; ep.q[1][1] = g.b;
    ep.q[0][2] = b.a; ep.q[1][2] = b.b;
    int pal[3][4];
    MakePalette(ep, pal);
    AssignCodes(t, pal, codes);
    WriteBlock(ep, codes, out);
    return;
  }

  ep = StartEndpoints(t);
  int pal[3][4];
  MakePalette(ep, pal);
  int err = AssignCodes(t, pal, codes);
  for (int pass = 0; pass < kMaxRefinePasses && err > 0; ++pass) {
    const Endpoints next = FitEndpoints(t, codes, ep);
    if (std::memcmp(&next, &ep, sizeof ep) == 0) break;
    uint8_t next_codes[16];
    MakePalette(next, pal);
    const int next_err = AssignCodes(t, pal, next_codes);
    if (next_err >= err) break;
    ep = next;
    err = next_err;
    std::memcpy(codes, next_codes, sizeof codes);
  }
  WriteBlock(ep, codes, out);
}

}  // namespace qzbcn
