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
#include "modfile/sound_frame.h"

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
