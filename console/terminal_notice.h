// Private to console/: what the terminal shows instead of the screen while
// it is smaller than 80 x 25. Kept apart from the backend so that it can be
// tested without a terminal.
#pragma once

#include <string>
#include <vector>

// The notice for a terminal of `cols` x `rows`, one text per terminal row
// from the top: that the program needs 80 x 25, wrapped at blanks to fit
// `cols` (a word longer than that is cut into pieces), then the current
// size on a line of its own. No line is longer than `cols`, and there are
// at most `rows` lines; when not all fit, the current size stays and the
// message loses its end. Nothing for a size of 0 (a terminal that reports
// none).
std::vector<std::string> SmallTerminalNotice(int cols, int rows);
