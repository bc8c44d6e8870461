// Mottlex settings in the units a user sets them, and how a test puts them into
// the host's current parameter values.
#ifndef TESTS_SUPPORT_NOISE_SETTINGS_H
#define TESTS_SUPPORT_NOISE_SETTINGS_H

#include "noise/noise.h"
#include "tests/support/harness.h"

namespace fx::test {

struct NoiseSettings {
    PF_Pixel color = Px(0, 255, 255, 255);
    int density = 50;
    int gloss = 0;
    int master = 0;
    int red = 0;
    int green = 0;
    int blue = 0;
};

inline void ApplyNoiseSettings(EffectHost& host, int view, const NoiseSettings& s)
{
    host.param(NOISE_VIEW).u.pd.value = view;
    host.param(NOISE_BACKING_COLOR).u.cd.value = s.color;
    host.param(NOISE_MATTE_DENSITY).u.sd.value = s.density;
    host.param(NOISE_BLACK_GLOSS).u.sd.value = s.gloss;
    host.param(NOISE_MASTER_OFFSET).u.sd.value = s.master;
    host.param(NOISE_RED_OFFSET).u.sd.value = s.red;
    host.param(NOISE_GREEN_OFFSET).u.sd.value = s.green;
    host.param(NOISE_BLUE_OFFSET).u.sd.value = s.blue;
}

}  // namespace fx::test

#endif
