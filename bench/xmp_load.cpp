// The whole-process peer of corvane-convert in the benchmark: loads each
// module named on the command line with libxmp, which scans the song for
// its duration as it loads, and prints the durations' sum. Exit status 1
// when a module could not be loaded.
#include <xmp.h>

#include <cstdio>

int main(int argc, char** argv) {
  xmp_context context = xmp_create_context();
  if (!context) return 1;
  long totalMs = 0;
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    if (xmp_load_module(context, argv[i]) != 0) {
      std::fprintf(stderr, "xmp_load: %s: cannot load\n", argv[i]);
      ++failed;
      continue;
    }
    xmp_module_info info;
    xmp_get_module_info(context, &info);
    totalMs += info.seq_data[0].duration;
    xmp_release_module(context);
  }
  xmp_free_context(context);
  std::printf("%d modules, %ld ms\n", argc - 1 - failed, totalMs);
  return failed == 0 ? 0 : 1;
}
