// Private to sampleui: the box that several commands show.
#pragma once

#include <string>

namespace sampleui_detail {

// Shows NOFIL with `fileName` in its slot line.
void ShowNoFile(const std::string& fileName);
// Shows why a file that is there cannot be read (a FIFO, a folder, no
// permission): `why` in plain words, as OpenFileIn gives it.
void ShowUnreadable(const std::string& fileName, const std::string& why);

}  // namespace sampleui_detail
