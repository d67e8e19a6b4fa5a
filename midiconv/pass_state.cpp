// The state a pass starts from, and the room of its stage.
#include "midiconv/pass_state.h"

#include <algorithm>
#include <cstring>

namespace {

// What the stage holds at least once it is used: a short song's file,
// without growing on the way.
constexpr size_t StageBytes = 32768;

}  // namespace

void GrowStage(PassState& st, size_t bytes) {
  const size_t used = static_cast<size_t>(st.Out - st.Stage.get());
  size_t size = std::max(st.StageSize, StageBytes);
  while (size - used < bytes) size *= 2;
  std::unique_ptr<uint8_t[]> grown(new uint8_t[size]);
  if (used != 0) std::memcpy(grown.get(), st.Stage.get(), used);
  st.Stage = std::move(grown);
  st.StageSize = size;
  st.Out = st.Stage.get() + used;
}

void StartPass(PassState& st, uint16_t pass, const SampleInfo* sample, uint8_t chan) {
  st.Pass = pass;
  st.Sample = sample;
  st.PassChan = chan;
  st.Percussion = sample && (sample->MidiInstr & 0x80) != 0;
  // The plan itself is empty between rows (PassState).
  for (int c = 0; c < ModChannels; ++c) {
    st.LastPeriod[c] = 0;
    st.LastVol[c] = 0;
    st.CurVol[c] = 0;
    st.Planned[c] = 0;
  }
  st.SoundingMask = 0;
  st.EndNow = 0;
  st.Bpm = 125;
  st.Speed = 6;
  st.PortaStep = 0;
  st.PortaTarget = 0;
}
