// The state a pass starts from.
#include "midiconv/pass_state.h"

void StartPass(PassState& st, uint16_t pass, const SampleInfo* sample, uint8_t chan) {
  st.Pass = pass;
  st.Sample = sample;
  st.PassChan = chan;
  st.Percussion = sample && (sample->MidiInstr & 0x80) != 0;
  // The plan itself is empty between rows (PassState).
  for (int c = 0; c < ModChannels; ++c) {
    st.LastPeriod[c] = 0;
    st.LastVol[c] = 0;
    st.Planned[c] = 0;
  }
  st.SoundingMask = 0;
  st.Bpm = 125;
  st.Speed = 6;
  st.PortaStep = 0;
  st.PortaTarget = 0;
}
