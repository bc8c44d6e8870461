// Drives the built Corvane plug-in through its entry point in the stand-in host:
// settings in the user's units, a row of input pixels in, the rendered row out.
#ifndef TESTS_SUPPORT_KEYER_SESSION_H
#define TESTS_SUPPORT_KEYER_SESSION_H

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "keyer/keyer.h"
#include "tests/support/harness.h"

namespace fx::test {

// A slider index and the value to give it.
using KeyerSetting = std::pair<int, A_long>;

class KeyerSession {
public:
    KeyerSession() : host_(LoadEffect("Corvane"))
    {
        host_->log().on_iterate = [this](const IterateCall& call) {
            if (call.refcon != nullptr) {
                record_ = *static_cast<const KeyerFrameRecord*>(call.refcon);
            }
        };
    }

    EffectHost& host() { return *host_; }

    // The Backing Color goes through the supervised change, so Gate 2 is preset
    // as it would be for a user; the settings come after it.
    void Set(PF_Pixel backing, const std::vector<KeyerSetting>& settings = {})
    {
        EXPECT_EQ(host_->SetColor(KEYER_BACKING_COLOR, backing), PF_Err_NONE);
        for (const auto& [index, value] : settings) {
            EXPECT_EQ(host_->SetSlider(index, value), PF_Err_NONE);
        }
    }

    void View(A_long view) { EXPECT_EQ(host_->SetPopup(KEYER_VIEW, view), PF_Err_NONE); }

    std::vector<PF_Pixel> RenderRow(A_long view, const std::vector<PF_Pixel>& pixels)
    {
        View(view);
        World input = RowOf(pixels);
        World output(input.width(), 1);
        EXPECT_EQ(host_->Render(input, output), PF_Err_NONE);
        return {output.row(0).begin(), output.row(0).end()};
    }

    PF_Pixel RenderPixel(A_long view, PF_Pixel pixel) { return RenderRow(view, {pixel})[0]; }

    // The record that the last render handed to iterate, read while it was alive.
    std::optional<KeyerFrameRecord> RecordOfMatte()
    {
        record_.reset();
        RenderPixel(KEYER_VIEW_MATTE, Px(255, 0, 0, 0));
        return record_;
    }

private:
    std::unique_ptr<EffectHost> host_;
    std::optional<KeyerFrameRecord> record_;
};

}  // namespace fx::test

#endif
