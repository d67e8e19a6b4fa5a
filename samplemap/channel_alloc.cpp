// MIDI channel allocation before a conversion, and the two Options commands
// that set the percussion channel and the tempo type.
#include "samplemap/samplemap.h"
#include "samplemap/samplemap_private.h"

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

constexpr uint8_t NoChannel = 255;

MsgTable DCE = {
    "Drum Channel Error:",
    "",
    "The drum channel must lie between 1 and 16.",
    "It has not been changed.",
};

}  // namespace

int ChooseChannels(SampleTable& samples, int drumChannel) {
  const int count = samplemap_detail::UsedEntries(samples);
  bool programUsed[128] = {};
  bool percussion = false;
  for (int i = 0; i < count; ++i) {
    SampleInfo& info = samples.Info[i];
    info.MidiChan = NoChannel;
    if (info.Length == 0) {
      info.MidiInstr = 0;
    } else if (info.MidiInstr >= 128) {
      percussion = true;
      info.MidiChan = static_cast<uint8_t>(drumChannel);
    } else {
      programUsed[info.MidiInstr] = true;
    }
  }
  int needed = percussion ? 1 : 0;
  for (bool used : programUsed) needed += used ? 1 : 0;
  if (needed > 16) return needed;

  // Melodic programs take channels in the order of their first sample; the
  // percussion channel is skipped whenever percussion is in use.
  uint8_t next = (percussion && drumChannel == 0) ? 1 : 0;
  for (int i = 0; i < count; ++i) {
    const SampleInfo& opener = samples.Info[i];
    if (opener.MidiChan != NoChannel || opener.Length == 0) continue;
    const uint8_t program = opener.MidiInstr;
    // Samples without data join the channel being opened: they never make
    // a channel of their own, and their track stays silent anyway.
    for (int j = i; j < count; ++j) {
      SampleInfo& info = samples.Info[j];
      if (info.MidiChan == NoChannel && (info.MidiInstr == program || info.Length == 0))
        info.MidiChan = next;
    }
    ++next;
    if (percussion && next == drumChannel) ++next;
  }
  return needed;
}

void SetDrumChannel() {
  int channel = 0;
  if (ReadIntList(DialogBox(DCQ, std::to_string(DrumChann + 1)), &channel, 1) != 1) return;
  if (channel < 1 || channel > 16) {
    InfoBox(DCE);
    return;
  }
  DrumChann = static_cast<int16_t>(channel - 1);
}

void SetTempoType() {
  for (;;) {
    char key = InfoBox(TempoType != 0 ? TTQ1 : TTQ0);
    if (key == '0' || key == '1') {
      TempoType = static_cast<int16_t>(key - '0');
      return;
    }
  }
}
