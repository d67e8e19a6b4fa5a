// The boxes of the settings files: a missing file, no memory, and the
// loading of a module's settings that shows them.
#include "sampleui/sampleui.h"
#include "sampleui/sampleui_private.h"

// Fills a module's sample settings and turns each failure of the map lookup into a box and a
// return value.
MsgTable NOFIL = {"File Error:", "", "Cannot locate the file", ""};
MsgTable OOME = {"Out Of Memory Error:", "", "For some reason, all of the available memory",
                 "has been allocated, and this program cannot", "continue."};

void sampleui_detail::ShowNoFile(const std::string& fileName) {
  if (NOFIL.size() < 4) NOFIL.resize(4);
  // The name is written into the shared table itself and stays there until the next call, so other
  // users of NOFIL must set their own.
  NOFIL[3] = fileName;
  InfoBox(NOFIL);
}

void sampleui_detail::ShowUnreadable(const std::string& fileName, const std::string& why) {
  InfoBox({"File Error:", "", "Cannot read the file", fileName + ":", why + "."});
}

int SetDefaults(SampleTable& samples, const std::string& modFN, BufFile& mod,
                const SongHead& head, SettingsRead* read) {
  // This has to come first, since ApplyMap works on the settings it leaves in the table.
  LoadSettings(samples, modFN, mod, head, read);
  std::string why;
  switch (ApplyMap(samples, &why)) {
    case MapLookup::NoMap:
      sampleui_detail::ShowNoFile("corvane.map");
      return 0;
    case MapLookup::Unreadable:
      sampleui_detail::ShowUnreadable("corvane.map", why);
      return 0;
    case MapLookup::OutOfMemory:
      InfoBox(OOME);
      // Returns 1 despite the box, because the settings gathered so far remain usable by the
      // caller.
      return 1;
    case MapLookup::Done:
      break;
  }
  return 1;
}
