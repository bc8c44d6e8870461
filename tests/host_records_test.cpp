// The records the stand-in host hands an effect, filled as a host fills them:
// its interface version, the frame's size and times, and only the callbacks it
// offers; and its copy of a declared parameter, the host's whole record.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/support/harness.h"

namespace fx::test {
namespace {

struct Seen {
    PF_Cmd cmd;
    PF_InData in_data;
    PF_ParamDef input;
};

std::vector<Seen> g_seen;

// The one parameter the recording effect declares: a slider whose record sits
// at the very end of its allocation, with the last byte of the union marked.
std::unique_ptr<PF_ParamDef> g_declared;

PF_Err Recorder(PF_Cmd cmd, PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef*, void*)
{
    g_seen.push_back({cmd, *in_data, *params[0]});
    if (cmd == PF_Cmd_PARAMS_SETUP) {
        return in_data->inter.add_param(in_data->effect_ref, -1, g_declared.get());
    }
    return PF_Err_NONE;
}

// The slots of a table of callbacks that hold a function, by byte offset.
template <typename Table>
std::vector<std::size_t> FilledSlots(const Table& table)
{
    std::vector<std::size_t> filled;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&table);
    for (std::size_t at = 0; at + sizeof(void*) <= sizeof(Table); at += sizeof(void*)) {
        void* slot = nullptr;
        std::memcpy(&slot, bytes + at, sizeof slot);
        if (slot != nullptr) {
            filled.push_back(at);
        }
    }
    return filled;
}

class HostRecords : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_seen.clear();
        g_declared = std::make_unique<PF_ParamDef>();
        std::memset(g_declared.get(), 0, sizeof(PF_ParamDef));
        g_declared->param_type = PF_Param_SLIDER;
        std::strcpy(g_declared->name, "Amount");
        g_declared->unused = 0x1234;
        g_declared->u.sd.value = 7;
        g_declared->u.reserved[sizeof g_declared->u.reserved - 1] = 0x5A;
    }
    void TearDown() override { g_declared.reset(); }
};

TEST_F(HostRecords, InDataCarriesVersionSizeTimesAndOnlyTheOfferedCallbacks)
{
    EffectHost host(Plugin::Linked(Recorder, "recorder"), HostOptions{1});
    ASSERT_EQ(host.ParamsSetup(), PF_Err_NONE);
    const World input = Solid(7, 5, Px(255, 1, 2, 3));
    World output(7, 5);
    output.def().extent_hint = HostRect(1, 2, 6, 4);
    ASSERT_EQ(host.Render(input, output, 3), PF_Err_NONE);
    ASSERT_EQ(g_seen.size(), 2u);
    ASSERT_EQ(g_seen[1].cmd, PF_Cmd_RENDER);
    const PF_InData& in = g_seen[1].in_data;

    EXPECT_EQ(in.version.major, FRAME_HOST_SPEC_MAJOR);
    EXPECT_EQ(in.version.minor, FRAME_HOST_SPEC_MINOR);
    EXPECT_NE(in.effect_ref, nullptr);
    EXPECT_EQ(in.num_params, 2);
    EXPECT_EQ(in.width, 7);
    EXPECT_EQ(in.height, 5);
    EXPECT_EQ(in.extent_hint.left, 1);
    EXPECT_EQ(in.extent_hint.top, 2);
    EXPECT_EQ(in.extent_hint.right, 6);
    EXPECT_EQ(in.extent_hint.bottom, 4);
    EXPECT_EQ(in.current_time, 3);
    EXPECT_EQ(in.time_step, 1);
    EXPECT_EQ(in.local_time_step, 1);
    EXPECT_EQ(in.time_scale, 25u);
    EXPECT_GE(in.total_time, in.current_time + in.time_step);
    for (const PF_RationalScale& scale : {in.downsample_x, in.downsample_y, in.pixel_aspect_ratio}) {
        EXPECT_EQ(scale.num, 1);
        EXPECT_EQ(scale.den, 1u);
    }
    EXPECT_EQ(in.global_data, nullptr);
    EXPECT_EQ(in.sequence_data, nullptr);
    EXPECT_EQ(in.frame_data, nullptr);
    EXPECT_EQ(g_seen[1].input.u.ld.data, input.def().data);
    EXPECT_EQ(g_seen[1].input.u.ld.rowbytes, input.rowbytes());

    // The callbacks this host offers; every other slot is null.
    EXPECT_EQ(FilledSlots(in.inter), (std::vector<std::size_t>{offsetof(PF_InteractCallbacks, checkout_param),
                                                               offsetof(PF_InteractCallbacks, checkin_param),
                                                               offsetof(PF_InteractCallbacks, add_param)}));
    ASSERT_NE(in.utils, nullptr);
    EXPECT_EQ(FilledSlots(*in.utils), (std::vector<std::size_t>{offsetof(PF_UtilCallbacks, copy),
                                                                offsetof(PF_UtilCallbacks, iterate),
                                                                offsetof(PF_UtilCallbacks, ansi.sprintf),
                                                                offsetof(PF_UtilCallbacks, ansi.strcpy)}));
}

TEST_F(HostRecords, AddParamKeepsTheWholeRecordTheEffectSent)
{
    EffectHost host(Plugin::Linked(Recorder, "recorder"), HostOptions{1});
    ASSERT_EQ(host.ParamsSetup(), PF_Err_NONE);
    ASSERT_EQ(host.param_count(), 2);
    // Byte for byte, up to the union's last byte; under the address sanitizer a
    // read past the record's end would stop the test.
    EXPECT_EQ(std::memcmp(&host.param(1), g_declared.get(), sizeof(PF_ParamDef)), 0);
    EXPECT_EQ(host.param(1).unused, 0x1234);
    EXPECT_EQ(host.param(1).u.reserved[sizeof host.param(1).u.reserved - 1], 0x5A);
    ASSERT_EQ(host.log().add_param.size(), 1u);
    EXPECT_EQ(std::memcmp(&host.log().add_param[0], g_declared.get(), sizeof(PF_ParamDef)), 0);
}

}  // namespace
}  // namespace fx::test
