// The two commands of the Options menu: the percussion channel and the
// tempo type.
#include "sampleui/sampleui.h"

// Asks for the percussion channel or the tempo type and writes the caller's variable only once the
// answer is acceptable.
MsgTable DCQ = {
    "Please enter the channel that any percussion",
    "or drum instruments should be stored on.",
    "(In general, 10 is a good choice)",
    "",
};
MsgTable TTQ0 = {
    "Please choose the tempo-type. At the moment it",
    "is set to type 0, which is the normal tempo",
    "interpretting. Type 1 is the older tempo",
    "interpretting. Press either 0 or 1.",
};
MsgTable TTQ1 = {
    "Please choose the tempo-type. At the moment it",
    "is set to type 1, which is the older tempo",
    "interpretting. Type 0 is the normal tempo",
    "interpretting. Press either 0 or 1.",
};

namespace {

MsgTable DCE = {
    "Drum Channel Error:",
    "",
    "The drum channel must lie between 1 and 16.",
    "It has not been changed.",
};

}  // namespace

void SetDrumChannel(int16_t& drumChannel) {
  int channel = 0;
  // The user counts channels from 1 and the program from 0: a stored 9 is offered as 10, and a
  // typed 16 is stored as 15.
  if (ReadIntList(DialogBox(DCQ, std::to_string(drumChannel + 1)), &channel, 1) != 1) return;
  if (channel < 1 || channel > MidiChannels) {
    InfoBox(DCE);
    return;
  }
  drumChannel = static_cast<int16_t>(channel - 1);
}

void SetTempoType(int16_t& tempoType) {
  // No key cancels this question; anything but 0 or 1 shows the box again, with the text chosen by
  // the unchanged setting.
  for (;;) {
    char key = InfoBox(tempoType != 0 ? TTQ1 : TTQ0);
    if (key == '0' || key == '1') {
      tempoType = static_cast<int16_t>(key - '0');
      return;
    }
  }
}
