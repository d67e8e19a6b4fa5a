// corvane-convert: the conversion without a screen, for many modules at once.
// It loads each module's settings the way the interactive program does, but
// never writes a settings file or the map, and never waits for a key.
#pragma once

#include <cstdio>

// Exit statuses of corvane-convert.
constexpr int BatchOk = 0;      // every module was converted
constexpr int BatchFailed = 1;  // at least one module failed (each named on `err`)
constexpr int BatchUsage = 2;   // bad options: nothing was converted

// Runs corvane-convert: argv[1..] are the options and the modules (see
// --help). --help and --version go to `out`, every message to `err`, one
// line each. With `progress` (standard error is a terminal) each module gets
// a progress line of passes done, then a summary line in its place. Each
// module is held by the run itself, none of the interactive program's state
// is touched; draws nothing on the console.
int BatchConvertMain(int argc, char** argv, std::FILE* out, std::FILE* err, bool progress);
