// Built and run when the build is configured (modfile/CMakeLists.txt): the
// list of solvers of fftw_solvers.cpp stands in for FFTW's own in the
// static library found (the link fails when the library's planner set-up
// cannot be replaced), the sample sound's two plans are made from it, and
// they transform as the plain definitions do; the AVX test made on the C
// library's answers gives what the processor says. Exit status 0 when all
// holds.
#include "modfile/fftw_solvers.cpp"

#include <fftw3.h>
#if CORVANE_AVX_FROM_LIBC
#include <cpuid.h>
#endif

#include <cmath>
#include <cstdio>

int main() {
  constexpr int n = 512;
  float* in = fftwf_alloc_real(n);
  float* back = fftwf_alloc_real(n);
  fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
  if (!in || !back || !out) return 1;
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
