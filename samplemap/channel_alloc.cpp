// MIDI channel allocation before a conversion.
#include "samplemap/samplemap.h"
#include "samplemap/samplemap_private.h"

namespace {

constexpr uint8_t NoChannel = 255;

}  // namespace

int ChooseChannels(SampleTable& samples, int drumChannel) {
  const int count = UsedEntries(samples);
  bool programUsed[MidiPrograms] = {};
  bool percussion = false;
  for (int i = 0; i < count; ++i) {
    SampleInfo& info = samples.Info[i];
    info.MidiChan = NoChannel;
    if (info.Length == 0) {
      info.MidiInstr = 0;
    } else if (IsPercussion(info.MidiInstr)) {
      percussion = true;
      info.MidiChan = static_cast<uint8_t>(drumChannel);
    } else {
      programUsed[info.MidiInstr] = true;
    }
  }
  int needed = percussion ? 1 : 0;
  for (bool used : programUsed) needed += used ? 1 : 0;
  if (needed > MidiChannels) return needed;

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
