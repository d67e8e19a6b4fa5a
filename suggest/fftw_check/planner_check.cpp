// Built and run when the build is configured (suggest/CMakeLists.txt): the
// list of solvers of fftw_solvers.cpp stands in for FFTW's own in the
// static library found (the link fails when the library's planner set-up
// cannot be replaced), the sample sound's two plans are made from it, and
// they transform as the plain definitions do; the AVX test made on the C
// library's answers gives what the processor says; the MD5 that stands in
// for FFTW's gives RFC 1321's digests however its input comes, the
// allocations are aligned as the library's vector sets need, and the
// library is the FFTW 3.3 whose MD5 state it keeps. Exit status 0 when
// all holds.
#include "suggest/fftw_solvers.cpp"

#include <fftw3.h>
#if CORVANE_AVX_FROM_LIBC
#include <cpuid.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The digest as RFC 1321 writes it: the state's words, low byte first.
std::string Hex(const md5_s& m) {
  std::string out;
  char byte[3];
  for (unsigned word : m.s)
    for (int i = 0; i < 4; ++i) {
      std::snprintf(byte, sizeof byte, "%02x", (word >> (8 * i)) & 0xff);
      out += byte;
    }
  return out;
}

// RFC 1321's test suite and a million a's, each given whole, a byte at a
// time and in pieces of 7 bytes; 0 when every digest is right.
int Md5Check() {
  struct Case {
    std::string text;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"}};
  for (const Case& c : cases)
    for (size_t piece : {c.text.size(), size_t(1), size_t(7)}) {
      md5_s m;
      std::memset(&m, 0xa5, sizeof m);
      fftwf_md5begin(&m);
      for (size_t at = 0; at < c.text.size(); at += piece) {
        const size_t n = std::min(piece, c.text.size() - at);
        if (n == 1)
          fftwf_md5putc(&m, static_cast<unsigned char>(c.text[at]));
        else
          fftwf_md5putb(&m, c.text.data() + at, n);
      }
      fftwf_md5end(&m);
      if (Hex(m) != c.digest) {
        std::printf("MD5 of %zu bytes in pieces of %zu: %s, not %s\n", c.text.size(), piece,
                    Hex(m).c_str(), c.digest);
        return 1;
      }
    }
  // The forms FFTW hashes its problems with: a string with its end, an
  // int, a pointer-sized one and an unsigned, each as its bytes.
  md5_s m;
  fftwf_md5begin(&m);
  fftwf_md5puts(&m, "rdft2");
  fftwf_md5int(&m, -2);
  fftwf_md5INT(&m, 512);
  fftwf_md5unsigned(&m, 7);
  fftwf_md5end(&m);
  md5_s bytes;
  fftwf_md5begin(&bytes);
  const int i = -2;
  const ptrdiff_t big = 512;
  const unsigned u = 7;
  fftwf_md5putb(&bytes, "rdft2", 6);
  fftwf_md5putb(&bytes, &i, sizeof i);
  fftwf_md5putb(&bytes, &big, sizeof big);
  fftwf_md5putb(&bytes, &u, sizeof u);
  fftwf_md5end(&bytes);
  if (Hex(m) != Hex(bytes)) {
    std::puts("MD5 of FFTW's hashed forms differs from that of their bytes");
    return 1;
  }
  return 0;
}

}  // namespace

int main() {
  if (std::strncmp(fftwf_version, "fftw-3.3.", 9) != 0) {
    std::printf("%s: not the FFTW 3.3 whose MD5 state fftw_solvers.cpp keeps\n", fftwf_version);
    return 6;
  }
  if (Md5Check() != 0) return 7;
  // The allocations' alignment for the vector sets a build names.
  const struct {
    const char* version;
    size_t alignment;
  } builds[] = {{"fftw-3.3.10", 32},
                {"fftw-3.3.10-sse2-avx", 32},
                {"fftw-3.3.10-fma-sse2-avx-avx2-avx2_128", 32},
                {"fftw-3.3.10-neon", 32},
                {"fftw-3.3.10-sse2-avx-avx2-avx2_128-avx512", 64},
                {"fftw-3.3.10-kcvi", 64},
                {"fftw-3.3.11-sse2-avx10", 64}};
  for (const auto& build : builds)
    if (AlignmentFor(build.version) != build.alignment) {
      std::printf("%s: aligned to %zu\n", build.version, AlignmentFor(build.version));
      return 9;
    }
  constexpr int n = 512;
  float* in = fftwf_alloc_real(n);
  float* back = fftwf_alloc_real(n);
  fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
  if (!in || !back || !out) return 1;
  for (const void* p : {static_cast<const void*>(in), static_cast<const void*>(back),
                        static_cast<const void*>(out)})
    if (reinterpret_cast<uintptr_t>(p) % Alignment() != 0) {
      std::printf("FFTW's allocation not aligned to %zu bytes\n", Alignment());
      return 8;
    }
  const fftwf_plan forward = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
  const fftwf_plan backward = fftwf_plan_dft_c2r_1d(n, out, back, FFTW_ESTIMATE);
  if (!forward || !backward) {
    std::puts("the short list of solvers made no plan");
    return 2;
  }
  const double pi = std::acos(-1.0);
  for (int i = 0; i < n; ++i)
    in[i] = float(std::sin(2 * pi * 5 * i / n) + 0.5 * std::cos(2 * pi * 37 * i / n) +
                  double((i * 7919) % 13) / 13 - 0.5);
  fftwf_execute(forward);
  for (int k = 0; k <= n / 2; ++k) {
    double re = 0, im = 0;
    for (int i = 0; i < n; ++i) {
      re += in[i] * std::cos(2 * pi * k * i / n);
      im -= in[i] * std::sin(2 * pi * k * i / n);
    }
    if (std::fabs(re - out[k][0]) > 1e-2 || std::fabs(im - out[k][1]) > 1e-2) {
      std::printf("bin %d: %g %g, not %g %g\n", k, out[k][0], out[k][1], re, im);
      return 3;
    }
  }
  fftwf_execute(backward);  // destroys `out`, which is no longer needed
  for (int i = 0; i < n; ++i)
    if (std::fabs(back[i] / n - in[i]) > 1e-4) {
      std::printf("byte %d: %g back as %g\n", i, in[i], back[i] / n);
      return 4;
    }
#if CORVANE_AVX_FROM_LIBC
  unsigned a, b, c, d;
  int avx = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) && (c & (bit_OSXSAVE | bit_AVX)) == (bit_OSXSAVE | bit_AVX)) {
    unsigned low, high;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    avx = (low & 6) == 6;
  }
  if (fftwf_have_simd_avx() != avx) {
    std::printf("AVX from the C library %d, from the processor %d\n", fftwf_have_simd_avx(), avx);
    return 5;
  }
#endif
  fftwf_destroy_plan(forward);
  fftwf_destroy_plan(backward);
  fftwf_free(in);
  fftwf_free(back);
  fftwf_free(out);
  return 0;
}
