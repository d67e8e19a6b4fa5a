// Private to sampleui: the box that several commands show.
#pragma once

#include <string>

namespace sampleui_detail {

// Shows NOFIL with `fileName` in its slot line.
void ShowNoFile(const std::string& fileName);

}  // namespace sampleui_detail
