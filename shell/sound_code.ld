/* The code only --suggest and --guess run, side by side at the start of
   corvane-convert's code: the sample sound's own (the meter, its frame,
   the song's usage, the suggestions), the parts of FFTW its two plans are
   made of and run through, and the mathematics only they call. A process
   reads its program's code a 64 KB window at a time, each window a page
   fault of some microseconds; scattered over the program, this code took
   seventeen windows, which a short song's suggestions spent as long on as
   on measuring its samples. Together it takes three, and the conversion's
   own windows hold less of it.

   Only the places change. A name that matches nothing (another build of
   FFTW or of the C library names its objects otherwise) leaves that code
   where the linker puts it anyway; the objects are those of FFTW 3.3's
   static library, where libtool gives a name used twice an "ltN-" prefix.
   Given to the linker with -T, the default script stays in force. */
SECTIONS
{
  .text.sound : {
    *libsuggest.a:sample_sound.cpp.o(.text .text.*)
    *libsuggest.a:sound_frame.cpp.o(.text .text.*)
    *libsuggest.a:song_usage.cpp.o(.text .text.*)
    *libsuggest.a:fftw_solvers.cpp.o(.text .text.*)
    *libsuggest.a:suggest.cpp.o(.text .text.*)
    /* FFTW's planner and the plans' solvers, problems and codelets. */
    *libfftw3f.a:align.o(.text .text.*)
    *libfftw3f.a:alloc.o(.text .text.*)
    *libfftw3f.a:apiplan.o(.text .text.*)
    *libfftw3f.a:avx.o(.text .text.*)
    *libfftw3f.a:awake.o(.text .text.*)
    *libfftw3f.a:ct-hc2c-direct.o(.text .text.*)
    *libfftw3f.a:ct-hc2c.o(.text .text.*)
    *libfftw3f.a:ct.o(.text .text.*) *libfftw3f.a:lt*-ct.o(.text .text.*)
    *libfftw3f.a:dftw-direct.o(.text .text.*)
    *libfftw3f.a:dftw-generic.o(.text .text.*)
    *libfftw3f.a:dftw-genericbuf.o(.text .text.*)
    *libfftw3f.a:direct-r2c.o(.text .text.*)
    *libfftw3f.a:direct.o(.text .text.*)
    *libfftw3f.a:direct2.o(.text .text.*)
    *libfftw3f.a:execute-dft-r2c.o(.text .text.*)
    *libfftw3f.a:execute.o(.text .text.*)
    *libfftw3f.a:extract-reim.o(.text .text.*)
    *libfftw3f.a:generic.o(.text .text.*) *libfftw3f.a:lt*-generic.o(.text .text.*)
    *libfftw3f.a:genus.o(.text .text.*) *libfftw3f.a:lt*-genus.o(.text .text.*)
    *libfftw3f.a:hash.o(.text .text.*)
    *libfftw3f.a:iabs.o(.text .text.*)
    *libfftw3f.a:kalloc.o(.text .text.*)
    *libfftw3f.a:kdft-dit.o(.text .text.*)
    *libfftw3f.a:kdft.o(.text .text.*)
    *libfftw3f.a:khc2c.o(.text .text.*)
    *libfftw3f.a:kr2c.o(.text .text.*)
    *libfftw3f.a:malloc.o(.text .text.*)
    *libfftw3f.a:mapflags.o(.text .text.*)
    *libfftw3f.a:md5-1.o(.text .text.*)
    *libfftw3f.a:md5.o(.text .text.*)
    *libfftw3f.a:mktensor-rowmajor.o(.text .text.*)
    *libfftw3f.a:ops.o(.text .text.*)
    *libfftw3f.a:plan-dft-c2r-1d.o(.text .text.*)
    *libfftw3f.a:plan-dft-c2r.o(.text .text.*)
    *libfftw3f.a:plan-dft-r2c-1d.o(.text .text.*)
    *libfftw3f.a:plan-dft-r2c.o(.text .text.*)
    *libfftw3f.a:plan-many-dft-c2r.o(.text .text.*)
    *libfftw3f.a:plan-many-dft-r2c.o(.text .text.*)
    *libfftw3f.a:plan.o(.text .text.*) *libfftw3f.a:lt*-plan.o(.text .text.*)
    *libfftw3f.a:plan2.o(.text .text.*)
    *libfftw3f.a:planner.o(.text .text.*)
    *libfftw3f.a:primes.o(.text .text.*)
    *libfftw3f.a:problem.o(.text .text.*) *libfftw3f.a:lt*-problem.o(.text .text.*)
    *libfftw3f.a:problem2.o(.text .text.*)
    *libfftw3f.a:rdft2-pad.o(.text .text.*)
    *libfftw3f.a:solve2.o(.text .text.*)
    *libfftw3f.a:solver.o(.text .text.*)
    *libfftw3f.a:solvtab.o(.text .text.*)
    *libfftw3f.a:sse2.o(.text .text.*)
    *libfftw3f.a:stride.o(.text .text.*)
    *libfftw3f.a:taint.o(.text .text.*)
    *libfftw3f.a:tensor.o(.text .text.*)
    *libfftw3f.a:tensor1.o(.text .text.*)
    *libfftw3f.a:tensor2.o(.text .text.*)
    *libfftw3f.a:tensor7.o(.text .text.*)
    *libfftw3f.a:tensor8.o(.text .text.*)
    *libfftw3f.a:the-planner.o(.text .text.*)
    *libfftw3f.a:timer.o(.text .text.*)
    *libfftw3f.a:trig.o(.text .text.*)
    *libfftw3f.a:twiddle.o(.text .text.*)
    /* Each codelet from a 64-byte boundary: a vector one runs a quarter
       slower from some other places. */
    . = ALIGN(64);
    *libfftw3f.a:r2cf_2.o(.text .text.*)
    . = ALIGN(64);
    *libfftw3f.a:r2cfII_2.o(.text .text.*)
    . = ALIGN(64);
    *libfftw3f.a:r2cb_2.o(.text .text.*)
    . = ALIGN(64);
    *libfftw3f.a:r2cbIII_2.o(.text .text.*)
    . = ALIGN(64);
    *libfftw3f.a:hc2cfdftv_2.o(.text .text.*)
    . = ALIGN(64);
    *libfftw3f.a:lt*-hc2cfdftv_2.o(.text .text.*)
    . = ALIGN(64);
    *libfftw3f.a:hc2cbdftv_2.o(.text .text.*)
    . = ALIGN(64);
    *libfftw3f.a:lt*-hc2cbdftv_2.o(.text .text.*)
    . = ALIGN(64);
    *libfftw3f.a:t3fv_16.o(.text .text.*)
    . = ALIGN(64);
    *libfftw3f.a:lt*-t3fv_16.o(.text .text.*)
    . = ALIGN(64);
    *libfftw3f.a:n2fv_16.o(.text .text.*)
    . = ALIGN(64);
    *libfftw3f.a:lt*-n2fv_16.o(.text .text.*)
    . = ALIGN(64);
    *libfftw3f.a:t3bv_16.o(.text .text.*)
    . = ALIGN(64);
    *libfftw3f.a:lt*-t3bv_16.o(.text .text.*)
    . = ALIGN(64);
    *libfftw3f.a:n2bv_16.o(.text .text.*)
    . = ALIGN(64);
    *libfftw3f.a:lt*-n2bv_16.o(.text .text.*)
    /* The C library's mathematics that only the sound uses: the twiddle
       factors' sines and cosines, the levels' logarithms and powers. */
    *libm*.a:s_sincos-fma.o(.text .text.*)
    *libm*.a:e_exp-fma.o(.text .text.*)
    *libm*.a:w_exp.o(.text .text.*)
    *libm*.a:e_log-fma.o(.text .text.*)
    *libm*.a:w_log.o(.text .text.*)
    *libm*.a:e_log2-fma.o(.text .text.*)
    *libm*.a:s_fmax.o(.text .text.*)
    *libm*.a:s_fmin.o(.text .text.*)
    *libm*.a:s_llround.o(.text .text.*)
  }
}
INSERT BEFORE .text;
