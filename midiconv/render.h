// Private to midiconv/: the rendering of a sample's pass.
#pragma once

#include "midiconv/pass_state.h"
#include "midiconv/song.h"

// Replays the decoded song for the sample pass st.Pass (set up with
// StartPass): the cells that can concern it, the ticks where its notes start
// and end, the final note-offs. The events go into st.Stage from st.Out on
// (behind what the caller put there), with their deltas from st.LastEventAt;
// st.Out ends behind the last, for the caller to write. Returns the rows
// whose events were copied from an earlier position of the same class
// instead of replayed (for the tests: the file is the same either way).
uint32_t ReplaySong(PassState& st, const DecodedSong& song);
