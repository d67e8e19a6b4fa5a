// The solvers FFTW's planner chooses from. FFTW registers every solver it
// has (over 600: the codelets of every size and instruction set) before a
// process's first plan, and then tries them for the transform asked for;
// that alone costs about 3 ms, more than converting most songs. The sample
// sound makes two plans, a 512-point real-to-complex transform and its
// inverse, and this list holds the solvers those plans are made of on this
// machine's vector unit. FFTW is linked statically, and its planner calls
// fftwf_configure_planner once, when it is first needed: the definition
// here stands in for FFTW's own, which would register everything.
//
// Should the short list ever fail to make a plan (another FFTW, another
// processor), FftwAllSolvers adds FFTW's own lists and the plan is made
// again: slower to plan, never wrong. The transforms' results are FFTW's
// either way.
//
// FFTW asks the processor whether it has AVX with cpuid, which a virtual
// machine answers through the host: some 6 microseconds each, twice. The
// C library asked the same when the process started and keeps the
// answers; where it shows them, fftwf_have_simd_avx here makes FFTW's own
// test on them (the cpuid bits, then the state the system saves) and
// stands in for FFTW's.
//
// The planner also names each problem it meets by its MD5 digest, to
// find what it planned before, and allocates every problem, tensor and
// plan it tries aligned for the vector unit. FFTW's MD5 takes its input
// a byte at a time through a call each and its allocations go through
// memalign: of the 300 000 instructions the two plans took, a quarter
// of a short song's --suggest process, 220 000 went to the hashing and
// the heap. The MD5 here gives the same digests (RFC 1321, whose test
// vectors the build's check runs through it) a block of 64 bytes at a
// time, and the allocations are plain ones moved up to the alignment,
// their start kept just before them: the same problems, the same plans,
// in half the steps.
#include "suggest/sound_frame.h"

#include <fftw3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#if defined(__x86_64__) && defined(__GLIBC__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define CORVANE_AVX_FROM_LIBC 1
#endif

extern "C" {

struct planner_s;
struct solvtab_s {
  void (*reg)(planner_s*);
  const char* reg_nam;
};
void fftwf_solvtab_exec(const solvtab_s tbl[], planner_s* plnr);
planner_s* fftwf_the_planner(void);
void fftwf_dft_conf_standard(planner_s* plnr);
void fftwf_rdft_conf_standard(planner_s* plnr);
void fftwf_reodft_conf_standard(planner_s* plnr);
int fftwf_have_simd_sse2(void);
int fftwf_have_simd_avx(void);

// FFTW 3.3's MD5 state: the digest, the bytes of the block not yet
// taken in and the count of bytes so far (modulo 2^32, as FFTW keeps it).
struct md5_s {
  unsigned s[4];
  unsigned char c[64];
  unsigned l;
};
void fftwf_md5begin(md5_s* p);
void fftwf_md5putb(md5_s* p, const void* data, size_t length);
void fftwf_md5puts(md5_s* p, const char* text);
void fftwf_md5putc(md5_s* p, unsigned char c);
void fftwf_md5int(md5_s* p, int i);
void fftwf_md5INT(md5_s* p, ptrdiff_t i);
void fftwf_md5unsigned(md5_s* p, unsigned i);
void fftwf_md5end(md5_s* p);
void* fftwf_kernel_malloc(size_t n);
void fftwf_kernel_free(void* p);

#if CORVANE_AVX_FROM_LIBC
int fftwf_have_simd_avx(void) {
  static const int avx = [] {
    if (!CPU_FEATURE_PRESENT(OSXSAVE) || !CPU_FEATURE_PRESENT(AVX)) return 0;
    unsigned low, high;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & 6) == 6 ? 1 : 0;  // the SSE and AVX registers both saved
  }();
  return avx;
}
#endif

}  // extern "C"

namespace {

// MD5's steps, RFC 1321 section 3.4: each step's word of the block and
// its rotation, and the constants 2^32 |sin(i + 1)|.
constexpr uint32_t Sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr unsigned char Rotations[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23},
                                           {6, 10, 15, 21}};

inline uint32_t Rotate(uint32_t x, unsigned by) { return (x << by) | (x >> (32 - by)); }

// One round of sixteen steps; `Round` picks the function of b, c, d and
// the order of the words.
template <unsigned Round>
inline void Md5Round(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t* x) {
#pragma GCC unroll 16
  for (unsigned i = 0; i < 16; ++i) {
    uint32_t f;
    unsigned k;
    if constexpr (Round == 0) {
      f = d ^ (b & (c ^ d));
      k = i;
    } else if constexpr (Round == 1) {
      f = c ^ (d & (b ^ c));
      k = (1 + 5 * i) % 16;
    } else if constexpr (Round == 2) {
      f = b ^ c ^ d;
      k = (5 + 3 * i) % 16;
    } else {
      f = c ^ (b | ~d);
      k = 7 * i % 16;
    }
    const uint32_t t = b + Rotate(a + f + x[k] + Sines[16 * Round + i], Rotations[Round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = t;
  }
}

void Md5Block(unsigned state[4], const unsigned char* block) {
  uint32_t x[16];  // the block's words, low byte first
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(x, block, sizeof x);
#else
  for (unsigned i = 0; i < 16; ++i)
    x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 |
           uint32_t(block[4 * i + 2]) << 16 | uint32_t(block[4 * i + 3]) << 24;
#endif
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  Md5Round<0>(a, b, c, d, x);
  Md5Round<1>(a, b, c, d, x);
  Md5Round<2>(a, b, c, d, x);
  Md5Round<3>(a, b, c, d, x);
  state[0] = uint32_t(state[0] + a);
  state[1] = uint32_t(state[1] + b);
  state[2] = uint32_t(state[2] + c);
  state[3] = uint32_t(state[3] + d);
}

// Input that fills the block: the block taken in, then whole blocks
// from the input, the rest kept.
[[gnu::noinline]] void Md5Fill(md5_s* p, unsigned used, const unsigned char* data,
                               size_t length) {
  while (used + length >= 64) {
    const unsigned take = 64 - used;
    std::memcpy(p->c + used, data, take);
    Md5Block(p->s, p->c);
    data += take;
    length -= take;
    used = 0;
  }
  std::memcpy(p->c + used, data, length);
}

// Most of what FFTW hashes comes a few bytes at a time (an int, a
// pointer-sized one), kept until the block is full.
inline void Md5Put(md5_s* p, const unsigned char* data, size_t length) {
  const unsigned used = p->l % 64;
  p->l += unsigned(length);
  if (used + length < 64)
    std::memcpy(p->c + used, data, length);
  else
    Md5Fill(p, used, data, length);
}

// FFTW's arrays and its own structures start at a multiple of the
// widest vector FFTW is built for: 64 bytes for AVX-512 (and the Xeon
// Phi's), 32 for AVX and all narrower sets. A build's version names its
// sets ("fftw-3.3.10-sse2-avx"); one not known here takes 64.
size_t AlignmentFor(std::string_view version) {
  static constexpr std::string_view narrow[] = {
      "fma",     "sse2", "avx",  "avx_128_fma",     "avx2",           "avx2_128",
      "altivec", "vsx",  "neon", "generic_simd128", "generic_simd256"};
  // The sets follow the number, each after a dash.
  for (size_t at = version.find('-', version.find('-') + 1); at != std::string_view::npos;) {
    const size_t next = version.find('-', at + 1);
    const std::string_view set = version.substr(at + 1, next - at - 1);
    if (std::find(std::begin(narrow), std::end(narrow), set) == std::end(narrow)) return 64;
    at = next;
  }
  return 32;
}

size_t Alignment() {
  static const size_t alignment = AlignmentFor(fftwf_version);
  return alignment;
}

}  // namespace

extern "C" {

void fftwf_md5begin(md5_s* p) {
  p->s[0] = 0x67452301;
  p->s[1] = 0xefcdab89;
  p->s[2] = 0x98badcfe;
  p->s[3] = 0x10325476;
  p->l = 0;
}

void fftwf_md5putb(md5_s* p, const void* data, size_t length) {
  Md5Put(p, static_cast<const unsigned char*>(data), length);
}

void fftwf_md5puts(md5_s* p, const char* text) {  // with its terminating zero
  Md5Put(p, reinterpret_cast<const unsigned char*>(text), std::strlen(text) + 1);
}

void fftwf_md5putc(md5_s* p, unsigned char c) { Md5Put(p, &c, 1); }

void fftwf_md5int(md5_s* p, int i) { Md5Put(p, reinterpret_cast<const unsigned char*>(&i), sizeof i); }

void fftwf_md5INT(md5_s* p, ptrdiff_t i) {
  Md5Put(p, reinterpret_cast<const unsigned char*>(&i), sizeof i);
}

void fftwf_md5unsigned(md5_s* p, unsigned i) {
  Md5Put(p, reinterpret_cast<const unsigned char*>(&i), sizeof i);
}

void fftwf_md5end(md5_s* p) {
  // The length in bits as FFTW counts it (32 bits of it), after the
  // padding: a one bit, zeros up to 8 bytes short of a block.
  const unsigned bits = 8 * p->l;
  unsigned char tail[72] = {0x80};
  const unsigned pad = (55 - p->l % 64) % 64 + 1;
  for (unsigned i = 0; i < 4; ++i) tail[pad + i] = static_cast<unsigned char>(bits >> (8 * i));
  Md5Put(p, tail, pad + 8);
}

void* fftwf_kernel_malloc(size_t n) {
  const size_t alignment = Alignment();
  if (n > SIZE_MAX - alignment) return nullptr;
  void* start = std::malloc(n + alignment);
  if (!start) return nullptr;
  // malloc's alignment leaves room for the start before the aligned place.
  void** at = reinterpret_cast<void**>((reinterpret_cast<uintptr_t>(start) + alignment) &
                                       ~uintptr_t(alignment - 1));
  at[-1] = start;
  return at;
}

void fftwf_kernel_free(void* p) {
  if (p) std::free(static_cast<void**>(p)[-1]);
}

#define CORVANE_CODELETS(X)                                                           \
  X(r2cf_2) X(r2cfII_2) X(r2cb_2) X(r2cbIII_2) X(hc2cfdftv_2_sse2) X(hc2cbdftv_2_sse2) \
  X(t3fv_16_sse2) X(n2fv_16_sse2) X(t3bv_16_sse2) X(n2bv_16_sse2)                     \
  X(t3fv_16_avx) X(n2fv_16_avx) X(t3bv_16_avx) X(n2bv_16_avx)
#define CORVANE_DECLARE(name) void fftwf_codelet_##name(planner_s*);
CORVANE_CODELETS(CORVANE_DECLARE)
#undef CORVANE_DECLARE

#define CORVANE_ENTRY(name) {fftwf_codelet_##name, "fftwf_codelet_" #name},

void fftwf_configure_planner(planner_s* plnr) {
  // The halves of the real transform (radix 2) and the 256-point complex
  // transform under them, as the vector unit does them best.
  static const solvtab_s real[] = {
      CORVANE_ENTRY(r2cf_2) CORVANE_ENTRY(r2cfII_2) CORVANE_ENTRY(r2cb_2)
      CORVANE_ENTRY(r2cbIII_2) CORVANE_ENTRY(hc2cfdftv_2_sse2) CORVANE_ENTRY(hc2cbdftv_2_sse2)
      {nullptr, nullptr}};
  static const solvtab_s sse2[] = {
      CORVANE_ENTRY(t3fv_16_sse2) CORVANE_ENTRY(n2fv_16_sse2) CORVANE_ENTRY(t3bv_16_sse2)
      CORVANE_ENTRY(n2bv_16_sse2) {nullptr, nullptr}};
  static const solvtab_s avx[] = {
      CORVANE_ENTRY(t3fv_16_avx) CORVANE_ENTRY(n2fv_16_avx) CORVANE_ENTRY(t3bv_16_avx)
      CORVANE_ENTRY(n2bv_16_avx) {nullptr, nullptr}};
  if (!fftwf_have_simd_sse2()) {
    // No vector unit FFTW was built for: its own lists.
    fftwf_dft_conf_standard(plnr);
    fftwf_rdft_conf_standard(plnr);
    fftwf_reodft_conf_standard(plnr);
    return;
  }
  fftwf_solvtab_exec(real, plnr);
  fftwf_solvtab_exec(fftwf_have_simd_avx() ? avx : sse2, plnr);
}

#undef CORVANE_ENTRY
#undef CORVANE_CODELETS

}  // extern "C"

void FftwAllSolvers() {
  planner_s* plnr = fftwf_the_planner();
  fftwf_dft_conf_standard(plnr);
  fftwf_rdft_conf_standard(plnr);
  fftwf_reodft_conf_standard(plnr);
}
