/*
 * Compares the parameter declarations that three effects hand to a host with tables written out
 * here, and checks how set-up behaves when the host refuses one. Small builder functions fill the
 * tables, kEffects ties a table to an effect, and Matches holds one received record against one
 * row. The tests load an effect through the harness, run GlobalSetup and then ParamsSetup, and
 * read what the host logged. Table order matters, since row i is compared with the i-th logged
 * declaration.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace fx::test {
namespace {

// One expected declaration, in the terms of the effect's parameter list.
struct Row {
    PF_ParamType kind;
    const char* name;
    A_long low = 0;   // slider: valid and slider range
    A_long high = 0;
    A_long dephault = 0;  // slider default, or popup default choice
    PF_ParamFlags flags = 0;
    const char* choices = nullptr;
    A_short num_choices = 0;
};

Row Layer(const char* name)
{
    return {PF_Param_LAYER, name};
}
Row Popup(const char* choices, A_short count)
{
    // The default is 1 because popup choices count from 1; low and high stay 0, as Matches does
    // not look at them for a popup.
    return {PF_Param_POPUP, "View", 0, 0, 1, 0, choices, count};
}
Row Color(PF_ParamFlags flags)
{
    return {PF_Param_COLOR, "Backing Color", 0, 0, 0, flags};
}
Row Group(const char* name)
{
    return {PF_Param_GROUP_START, name};
}
Row End()
{
    return {PF_Param_GROUP_END, ""};
}
Row Slider(const char* name, A_long dephault, A_long low = 0, A_long high = 100)
{
    return {PF_Param_SLIDER, name, low, high, dephault, PF_ParamFlag_COLLAPSE_TWIRLY};
}

const std::vector<Row> kKeyerRows = {
    Popup("Foreground|Matte|Background|Composite", 4),
    Color(PF_ParamFlag_SUPERVISE),
    Group("Matte Controls"),
    Slider("Matte Density", 50),
    Slider("Black Gloss", 0),
    Slider("Black Gloss 2", 0),
    Slider("Red Density", 100),
    Slider("Green Density", 100),
    Slider("Blue Density", 100),
    Slider("Clean Up", 0),
    Slider("Clean Up Balance", 50),
    Slider("BG Level Balance", 50),
    Slider("Shadow Noise", 50),
    End(),
    Group("Flare Controls"),
    Slider("White Balance", 50),
    Slider("Gray Balance", 50),
    Slider("Black Balance", 50),
    Slider("Gate 1/3", 100),
    Slider("Gate 2", 0),
    End(),
    Group("Screen Controls"),
    Slider("Red Veil", 50),
    Slider("Green Veil", 50),
    Slider("Blue Veil", 50),
    End(),
};

const std::vector<Row> kNoiseRows = {
    Popup("Foreground|Matte|Filter Area|Filtered Foreground ", 4),
    Color(0),
    Slider("Matte Density", 50),
    Slider("Black Gloss", 0),
    Slider("Master Offset", 0),
    Slider("Red Offset", 0, -50, 50),
    Slider("Green Offset", 0, -50, 50),
    Slider("Blue Offset", 0, -50, 50),
};

const std::vector<Row> kCorrectorRows = {
    Layer("Correction Layer"),
    Popup("Foreground|Matte|Corrected Foreground ", 3),
    Color(0),
    Slider("Matte Density", 50),
    Slider("Black Gloss", 0),
};

struct EffectRows {
    const char* effect;
    const std::vector<Row>* rows;
    // One more than the rows, because the input layer is parameter 0 and is not declared by the
    // effect: 26 rows give 27, 8 give 9 and 5 give 6.
    A_long num_params;
};

const EffectRows kEffects[] = {
    {"Corvane", &kKeyerRows, 27},
    {"Mottlex", &kNoiseRows, 9},
    {"Evenwall", &kCorrectorRows, 6},
};

// The union part of the record as it must reach the host. Popups are compared
// field by field instead, since their choices string lives in the plug-in.
PF_ParamDefUnion ExpectedUnion(const Row& row)
{
    PF_ParamDefUnion u;
    // Matches compares the whole union with memcmp, so padding and unused members must be zero
    // here, and in the effect's record as well.
    std::memset(&u, 0, sizeof u);
    switch (row.kind) {
    case PF_Param_SLIDER:
        u.sd.value = row.dephault;
        u.sd.dephault = row.dephault;
        u.sd.valid_min = u.sd.slider_min = row.low;
        u.sd.valid_max = u.sd.slider_max = row.high;
        break;
    case PF_Param_COLOR:
        // PF_Pixel starts with alpha, so this is white with alpha 0.
        u.cd.value = u.cd.dephault = PF_Pixel{0, 255, 255, 255};
        break;
    default:
        break;  // layer (no default layer) and groups: all zero
    }
    return u;
}

::testing::AssertionResult Matches(const PF_ParamDef& got, const Row& row)
{
    std::string wrong;
    // Failures are gathered instead of returned at once, so one message can name several wrong
    // fields of a record.
    auto check = [&](bool ok, const std::string& what) {
        if (!ok) {
            wrong += " " + what + ";";
        }
    };
    check(got.param_type == row.kind, "param_type " + std::to_string(got.param_type));
    check(std::string(got.name) == row.name, std::string("name \"") + got.name + "\"");
    check(got.flags == row.flags, "flags " + std::to_string(got.flags));
    check(got.uu.id == 0, "uu " + std::to_string(got.uu.id));
    check(got.ui_flags == 0 && got.ui_width == 0 && got.ui_height == 0, "ui fields");
    if (row.kind == PF_Param_POPUP) {
        check(got.u.pd.value == row.dephault && got.u.pd.dephault == row.dephault, "popup default");
        check(got.u.pd.num_choices == row.num_choices, "num_choices " + std::to_string(got.u.pd.num_choices));
        // The message is built before check runs, even when the condition holds, so it needs its
        // own guard against a null namesptr.
        check(got.u.pd.u.namesptr != nullptr && std::string(got.u.pd.u.namesptr) == row.choices,
              "choices \"" + std::string(got.u.pd.u.namesptr ? got.u.pd.u.namesptr : "(null)") + "\"");
    } else {
        const PF_ParamDefUnion expected = ExpectedUnion(row);
        check(std::memcmp(&got.u, &expected, sizeof expected) == 0, "value fields (u)");
    }
    // The string comparison above stops at the first zero byte; this one covers the whole name
    // buffer, so leftovers behind the terminator are found.
    if (row.kind == PF_Param_GROUP_END) {
        const char zeros[sizeof got.name] = {};
        check(std::memcmp(got.name, zeros, sizeof zeros) == 0, "name bytes not all zero");
    }
    if (wrong.empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "\"" << row.name << "\":" << wrong;
}

TEST(Params, EveryDeclarationReachesTheHostAsListed)
{
    for (const EffectRows& e : kEffects) {
        SCOPED_TRACE(e.effect);
        auto host = LoadEffect(e.effect, false);
        ASSERT_EQ(host->GlobalSetup(), PF_Err_NONE);
        // A value that ParamsSetup would not produce, so the comparison below fails if num_params
        // is left unwritten.
        host->out_data().num_params = -7;
        ASSERT_EQ(host->ParamsSetup(), PF_Err_NONE);

        const auto& received = host->log().add_param;
        ASSERT_EQ(received.size(), e.rows->size());
        for (std::size_t i = 0; i < received.size(); ++i) {
            EXPECT_TRUE(Matches(received[i], (*e.rows)[i])) << "index " << i + 1;
            // Index -1 asks the host to append, so the order of the calls alone decides the
            // parameter numbers.
            EXPECT_EQ(host->log().add_param_index[i], -1) << "index " << i + 1;
        }
        EXPECT_EQ(host->out_data().num_params, e.num_params);
        EXPECT_EQ(host->param_count(), e.num_params);
    }
}

// Compared whole above too; the lengths say that nothing trims the strings.
TEST(Params, ChoicesStringsKeepTheirTrailingBlank)
{
    // view is the parameter number of the popup, 2 in Evenwall because its layer comes first. Its
    // length of 38 is 10 + 1 + 5 + 1 + 20 plus the blank at the end.
    const struct {
        const char* effect;
        int view;
        std::size_t length;
    } cases[] = {{"Corvane", 1, 37}, {"Mottlex", 1, 49}, {"Evenwall", 2, 38}};
    for (const auto& c : cases) {
        auto host = LoadEffect(c.effect);
        const char* choices = host->param(c.view).u.pd.u.namesptr;
        ASSERT_NE(choices, nullptr) << c.effect;
        EXPECT_EQ(std::strlen(choices), c.length) << c.effect;
    }
}

TEST(Params, AddParamFailureEndsSetUpWithThatError)
{
    // failing_call counts from 1. Calls 26 and 5 are the last ones of their effects, where an
    // ignored error would not show up as further calls.
    const struct {
        const char* effect;
        int failing_call;
        PF_Err error;
    } cases[] = {
        {"Corvane", 3, PF_Err_OUT_OF_MEMORY},
        {"Mottlex", 3, PF_Err_INTERNAL_STRUCT_DAMAGED},
        {"Evenwall", 3, 0x7123},
        {"Corvane", 1, PF_Err_INVALID_CALLBACK},
        {"Corvane", 26, PF_Err_OUT_OF_MEMORY},
        {"Evenwall", 5, PF_Err_OUT_OF_MEMORY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.effect) + " failing call " + std::to_string(c.failing_call));
        auto host = LoadEffect(c.effect, false);
        ASSERT_EQ(host->GlobalSetup(), PF_Err_NONE);
        host->failures().add_param = {c.failing_call, c.error};
        host->out_data().num_params = 41;
        EXPECT_EQ(host->ParamsSetup(), c.error);
        // The log includes the refused call, so equality means that no call followed it.
        EXPECT_EQ(host->log().add_param.size(), static_cast<std::size_t>(c.failing_call));
        // The value set above must survive: a failed set-up does not announce a parameter count.
        EXPECT_EQ(host->out_data().num_params, 41);
    }
}

}  // namespace
}  // namespace fx::test
