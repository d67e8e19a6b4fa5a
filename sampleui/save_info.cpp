// The Save info command: a sample chosen from the list is saved into
// "corvane.map" (SaveToMap), and what went wrong is told.
#include "sampleui/sampleui.h"
#include "sampleui/sampleui_private.h"

// Saves chosen samples into the map and explains each failure in a box. SaveSamples runs the list
// and hands each choice to SaveSamp, which calls SaveToMap once and translates its result. NOSAV
// is visible to other code through the header, while the remaining tables serve this command
// alone. Nothing is passed back to the loop, so after a failed save the list simply comes up
// again.
MsgTable NOSAV = {
    "File Access Error:",
    "",
    "The file corvane.map cannot be replaced with",
    "an updated version. Any changes to the instrument-maps",
    "cannot be performed. Please exit from the program and",
    "set up the necessary access permissions on this file if",
    "you wish to use this command.",
};

namespace {

MsgTable NOTMP = {
    "File Creation Error:",
    "",
    "The temporary file temp.$$$ cannot be created",
    "beside corvane.map, so the map cannot be updated.",
    "It has been left as it was. Please check the",
    "access permissions of the map's folder.",
};

MsgTable NONAME = {
    "Save Info Error:",
    "",
    "This sample has no name once its blanks and any",
    "prefix such as 'st-01:' are taken away, so it",
    "cannot be stored in corvane.map. Its settings",
    "have not been saved.",
};

MsgTable MAPBUSY = {
    "File Access Error:",
    "",
    "Another program is saving into the file",
    "corvane.map and has not finished within a few",
    "seconds: it may be stopped or waiting for a key.",
    "The map has been left as it was, and this sample's",
    "settings are still in the program: choose Save info",
    "again once the other program has finished.",
};

MsgTable NOKEEP = {
    "Save Info Error:",
    "",
    "This sample's name holds a tab, a line break or",
    "another character that corvane.map cannot keep",
    "inside a name, so its settings cannot be stored",
    "there. They have not been saved.",
};

}  // namespace

void SaveSamp(const SampleInfo& info) {
  // SaveToMap has given the map's lock back: a box waits for a key, and
  // another program's save must not wait for this user.
  std::string why;
  // There is no default case, so a result added to MapSave needs a case of its own here or its
  // failure would go unreported. `why` is used only for an unreadable map.
  switch (SaveToMap(info, &why)) {
    case MapSave::Saved:
    case MapSave::NoData:
      return;
    case MapSave::NoName:
      InfoBox(NONAME);
      return;
    case MapSave::NameNotKept:
      InfoBox(NOKEEP);
      return;
    case MapSave::NoMap:
      sampleui_detail::ShowNoFile("corvane.map");
      return;
    case MapSave::Unreadable:
      sampleui_detail::ShowUnreadable("corvane.map", why);
      return;
    case MapSave::Busy:
      InfoBox(MAPBUSY);
      return;
    case MapSave::NoTemp:
      InfoBox(NOTMP);
      return;
    case MapSave::OutOfMemory:
      // Two boxes in turn: the first gives the cause, the second tells the user that the map was
      // not updated.
      InfoBox(OOME);
      InfoBox(NOSAV);
      return;
    case MapSave::Unwritable:
      InfoBox(NOSAV);
      return;
  }
}

void SaveSamples(SampleTable& samples) {
  for (;;) {
    // NullVal adds no text and the width is 0, so the rows show just the data marker and the name.
    // The marker tells which samples can be saved, as one without data is passed over silently.
    int16_t chosen = Sample(samples, NullVal, 0);
    if (chosen < 0) return;
    SaveSamp(samples.Info[chosen]);
  }
}
