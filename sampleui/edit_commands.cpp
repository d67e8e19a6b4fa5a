// The Transposing and Volume shift commands.
#include "sampleui/sampleui.h"

namespace {

// Lets the user edit the transposition or the volume formula of one sample after another. Both
// commands run the same loop: Sample returns an index, DialogBox offers the current values as
// text, ReadIntList parses the reply, and the checked numbers go straight into the chosen
// SampleInfo. A negative index from Sample is the only way out of either loop. The numbers stay
// ints until their ranges have been checked.
bool InRange(int value, int low, int high) { return value >= low && value <= high; }

}  // namespace

MsgTable TRAQ = {
    "Please enter a transposition value",  "for the sample you have just selected,",
    "eg. '-12' for a bass guitar sample,", "'0,3,7' for a minor chord, or '0,4,7'",
    "for a major chord are usual.",        "",
};
MsgTable TRANE = {
    "Transposition Error:",
    "",
    "You cannot set transposition values outside",
    "the range -128 to 127. Much smaller values",
    "are usual anyway. Your transposition is being",
    "reset back to 0.",
};
MsgTable TRANWRN = {
    "Transposition Warning:",
    "",
    "You have set transposition values for a percussion",
    "instrument. This is not a good idea unless you know",
    "what you are doing - effectively changing the",
    "percussion instrument! The rest of the program can't",
    "report correct information if you do this. Chords",
    "are also not really possible for percussion. You",
    "would be sensible to change the values to 0.",
};
MsgTable TRAMANY = {
    "Transposition Warning:",
    "",
    "A sample takes at most three transposition",
    "values: a single shift, or a chord of two or",
    "three notes. Only the first three values you",
    "have entered are kept.",
};
MsgTable VSHQ = {
    "Please enter the volume shift formula",
    "values for the sample you have just",
    "selected.",
    "eg. For the formula (volume+12)*34/56",
    "you would enter in '12,34,56'. In most",
    "cases all you will need to enter are",
    "the values '0,1,1'.",
    "",
};
MsgTable VSHE = {
    "Volume-shift Error:",
    "",
    "All three values for the formula must be entered",
    "and cannot be outside the ranges -128 to 127,",
    "0 to 127, and 1 to 127 respectively. Your values",
    "do not meet these requirements and are being set",
    "to the default: 0, 1, 1.",
};

void Transpositions(SampleTable& samples) {
  for (;;) {
    int16_t chosen = Sample(samples, TransVal, 14);
    if (chosen < 0) return;
    SampleInfo& info = samples.Info[chosen];
    int16_t* t = info.Transpose;

    std::string start;
    // The text offered stops before the first zero that follows t[0]: 5,0,0 is shown as '5' and
    // 0,7,0 as '0,7'.
    if (t[1] == 0)
      start = std::to_string(t[0]);
    else if (t[2] == 0)
      start = std::to_string(t[0]) + "," + std::to_string(t[1]);
    else
      start = std::to_string(t[0]) + "," + std::to_string(t[1]) + "," + std::to_string(t[2]);

    // Read into ints first: the range check must see what was typed, not
    // what survives in 16 bits. A fourth value is read only to say that it
    // is not kept.
    int values[3] = {t[0], 0, 0};
    const std::string typed = DialogBox(TRAQ, start);
    int four[4] = {0, 0, 0, 0};
    if (ReadIntList(typed, four, 4) > 3) InfoBox(TRAMANY);
    // The second and third slots start at 0, not at the old values, so '5' typed over '0,3,7'
    // stores 5,0,0 and not 5,3,7.
    ReadIntList(typed, values, 3);

    // This only warns, and the values are still stored. The third value is not tested because it
    // has no effect after a zero second one. A percussion sample given 200 gets this box and then
    // the range error.
    if (IsPercussion(info.MidiInstr) && (values[0] != 0 || values[1] != 0)) InfoBox(TRANWRN);
    bool inRange = true;
    for (int v : values) inRange = inRange && InRange(v, -128, 127);
    if (!inRange) {
      InfoBox(TRANE);
      // One value out of range clears the whole chord: '0,3,200' becomes 0,0,0, not 0,3,0.
      for (int& v : values) v = 0;
    }
    for (int k = 0; k < 3; ++k) t[k] = static_cast<int16_t>(values[k]);
  }
}

void VolumeShifts(SampleTable& samples) {
  for (;;) {
    int16_t chosen = Sample(samples, VolumeVal, 16);
    if (chosen < 0) return;
    int16_t* v = samples.Info[chosen].VolShift;

    std::string start =
        std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]);
    int values[3] = {v[0], v[1], v[2]};
    int read = ReadIntList(DialogBox(VSHQ, start), values, 3);
    // The count matters because the slots already hold the old values: '12,34' would otherwise
    // pass with the old divisor, but is set to 0,1,1. The third value divides, so its range starts
    // at 1.
    if (read < 3 || !InRange(values[0], -128, 127) || !InRange(values[1], 0, 127) ||
        !InRange(values[2], 1, 127)) {
      InfoBox(VSHE);
      values[0] = 0;
      values[1] = 1;
      values[2] = 1;
    }
    for (int k = 0; k < 3; ++k) v[k] = static_cast<int16_t>(values[k]);
  }
}
