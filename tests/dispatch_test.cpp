/*
 * Sends commands to each effect through a test host and checks what comes back in the output
 * record, the parameters and the host's call log. Every test loads its effects afresh, so no state
 * passes between them. Several checks work by snapshot: copy a record, send the command, then
 * compare all its bytes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/harness.h"

namespace fx::test {
namespace {

const char* const kEffects[] = {"Corvane", "Mottlex", "Evenwall"};

// An ignored command must report success, leave the output record and parameter 1 as they were,
// and make no iterate or copy call on the host. Values outside the usual range, 1000 and -1, are
// included.
TEST(Dispatch, UnhandledCommandsReturnNoneAndWriteNothing)
{
    for (const char* effect : kEffects) {
        auto host = LoadEffect(effect);
        for (PF_Cmd cmd : {2, 5, 6, 7, 8, 9, 10, 12, 14, 1000, -1}) {
            PF_OutData before = host->out_data();
            PF_ParamDef gate_before = host->param(1);
            EXPECT_EQ(host->Send(cmd), PF_Err_NONE) << effect << " command " << cmd;
            EXPECT_EQ(std::memcmp(&before, &host->out_data(), sizeof before), 0) << effect << " " << cmd;
            EXPECT_EQ(std::memcmp(&gate_before, &host->param(1), sizeof gate_before), 0);
        }
        EXPECT_TRUE(host->log().iterate.empty());
        EXPECT_TRUE(host->log().copy.empty());
    }
}

TEST(Dispatch, AboutNamesEffectVersionAndDescription)
{
    const struct {
        const char* effect;
        const char* last_line;
    } cases[] = {
        {"Corvane", "Blue\\Green screen image compositor."},
        {"Mottlex", "Blue\\Green screen noise reducer."},
        {"Evenwall", "Correct screen imperfections."},
    };
    for (const auto& c : cases) {
        auto host = LoadEffect(c.effect, false);
        std::string text;
        ASSERT_EQ(host->About(text), PF_Err_NONE);
        // The text before the first carriage return is the title line.
        EXPECT_EQ(text.substr(0, text.find('\r')), std::string(c.effect) + ", v2.2");
        EXPECT_EQ(text.substr(text.rfind('\r') + 1), c.last_line);
        // The first line, then the four lines of the about text, an empty one among them.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 4);
        EXPECT_NE(text.find("\r\r"), std::string::npos);
        // Strictly less, which leaves room in return_msg for the terminating null.
        EXPECT_LT(text.size(), sizeof(PF_OutData::return_msg));
    }
}

TEST(Dispatch, GlobalSetupSetsVersionAndKeepsOtherFlags)
{
    for (const char* effect : kEffects) {
        auto host = LoadEffect(effect, false);
        // Starting values that the effect must overwrite in my_version but only add to in the
        // flags: 0x401 has to become 0x441.
        host->out_data().my_version = 0xdeadbeef;
        host->out_data().out_flags = 0x1 | 0x400;
        host->out_data().out_flags2 = 0x4;
        ASSERT_EQ(host->GlobalSetup(), PF_Err_NONE);
        EXPECT_EQ(host->out_data().my_version, 0x110600u);
        EXPECT_EQ(host->out_data().out_flags, 0x1 | 0x400 | 0x40);
        // The current hosts' records (this build's): several frames at once.
        EXPECT_EQ(host->out_data().out_flags2, 0x4 | PF_OutFlag2_SUPPORTS_THREADED_RENDERING);
        // A second set-up must give the same flags, so bits are set rather than added or toggled.
        ASSERT_EQ(host->GlobalSetup(), PF_Err_NONE);
        EXPECT_EQ(host->out_data().out_flags, 0x1 | 0x400 | 0x40);
        EXPECT_EQ(host->out_data().out_flags2, 0x4 | PF_OutFlag2_SUPPORTS_THREADED_RENDERING);
        EXPECT_EQ(host->Send(PF_Cmd_GLOBAL_SETDOWN), PF_Err_NONE);
    }
}

TEST(Dispatch, UserChangedParamReachesOnlyTheKeyer)
{
    auto keyer = LoadEffect("Corvane");
    // A green backing is written straight into the parameter, and the command alone must then move
    // parameter 20 to 50 and mark it as changed.
    keyer->param(2).u.cd.value = Px(0, 30, 200, 60);
    ASSERT_EQ(keyer->Send(PF_Cmd_USER_CHANGED_PARAM), PF_Err_NONE);
    EXPECT_EQ(keyer->param(20).u.sd.value, 50);
    EXPECT_EQ(keyer->param(20).uu.change_flags, PF_ChangeFlag_CHANGED_VALUE);

    for (const char* effect : {"Mottlex", "Evenwall"}) {
        auto host = LoadEffect(effect);
        std::vector<PF_ParamDef> before;
        for (int i = 0; i < host->param_count(); ++i) {
            // Copies every parameter, since any of them could be altered by a handler that should
            // not exist here.
            before.push_back(host->param(i));
        }
        EXPECT_EQ(host->Send(PF_Cmd_USER_CHANGED_PARAM), PF_Err_NONE);
        for (int i = 0; i < host->param_count(); ++i) {
            EXPECT_EQ(std::memcmp(&before[static_cast<std::size_t>(i)], &host->param(i), sizeof(PF_ParamDef)), 0);
        }
    }
}

TEST(Dispatch, RenderRoutesToTheEffect)
{
    // With the white default Backing Color every effect renders Foreground: a copy.
    for (const char* effect : kEffects) {
        auto host = LoadEffect(effect);
        World input = Solid(3, 2, Px(255, 1, 2, 3));
        World output(3, 2);
        EXPECT_EQ(host->Render(input, output), PF_Err_NONE);
        // Exactly one host copy shows that the frame went through the host's copy call, and the
        // pixel comparison shows that it arrived intact.
        EXPECT_EQ(host->log().copy.size(), 1u) << effect;
        EXPECT_TRUE(output.same_pixels(input));
    }
}

}  // namespace
}  // namespace fx::test
