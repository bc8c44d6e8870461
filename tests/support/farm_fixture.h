// A short shot for the farm tests: a green screen whose shade changes from
// frame to frame, so that the automatic backing colour differs between frames,
// and helpers to compare output sequences file by file.
#ifndef TESTS_SUPPORT_FARM_FIXTURE_H
#define TESTS_SUPPORT_FARM_FIXTURE_H

#include <sys/stat.h>

#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "images/image_io.h"
#include "tests/support/fxhost_run.h"
#include "tests/support/harness.h"

namespace fx::test {

inline World ShotFrame(int frame, int width = 24, int height = 16)
{
    World world(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int grain = (x * 7 + y * 13 + frame * 5) % 9;
            const bool subject = x > width / 3 && x < 2 * width / 3 && y > height / 4;
            world.at(x, y) = subject ? Px(255, 190 + grain, 140 + grain, 120)
                                     : Px(255, 40 + grain, 150 + 6 * frame + grain, 60 + grain);
        }
    }
    return world;
}

// shot.0001.png ... in `folder`; returns the pattern.
inline std::string WriteShot(const std::string& folder, int first, int last)
{
    for (int f = first; f <= last; ++f) {
        WriteImage(fmt::format("{}/shot.{:04}.png", folder, f), ShotFrame(f));
    }
    return folder + "/shot.####.png";
}

inline std::string FramePath(const std::string& pattern, int frame)
{
    return FramePattern::Parse(pattern)->Expand(frame);
}

// Every frame's file holds the same bytes in both sequences.
inline void ExpectSameSequence(const std::string& expected, const std::string& actual, int first, int last)
{
    for (int f = first; f <= last; ++f) {
        const std::string want = ReadAll(FramePath(expected, f));
        ASSERT_FALSE(want.empty()) << FramePath(expected, f);
        EXPECT_EQ(ReadAll(FramePath(actual, f)), want) << "frame " << f << ": " << FramePath(actual, f);
    }
}

inline ino_t Inode(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace fx::test

#endif
