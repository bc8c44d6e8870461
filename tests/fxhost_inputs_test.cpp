// What fxhost reads: PNG files whose chunks are sound but whose contents are
// not, devices, sockets and named pipes where a file is expected, raw frames
// through a named pipe. Each is refused with one line of fxhost's own, wherever
// the file is read (input, layer, plate, the farm's check), and never hangs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "images/image_io.h"
#include "tests/support/forged_png.h"
#include "tests/support/fxhost_run.h"
#include "tests/support/harness.h"

namespace fx::test {
namespace {

namespace fs = std::filesystem;
using png::Chunk;
using png::Header;
using png::Zlib;

// A repeatable sample for column x, row y and channel k, used both to build the PNG rows and to
// check what is read back. The mask keeps it within a byte: (3, 3, 2) gives 87 + 159 + 194 = 440,
// which becomes 184. Neighbours and channels differ, so a shifted row or swapped channels show up.
int Value(int x, int y, int k)
{
    return (x * 29 + y * 53 + k * 97) & 255;
}

// Three samples for each pixel, laid out as the header `h` asks; with interlace set the same
// picture comes out in a different row order and length.
std::string RgbRows(const Header& h)
{
    return png::Rows(h, 3, Value);
}

// Compresses all the rows as one complete stream in a single chunk. Cases that need a split or
// broken stream call Chunk and Zlib themselves.
std::string Idat(const std::string& rows)
{
    return Chunk("IDAT", Zlib(rows));
}

// The lines fxhost wrote on standard error that are not its own.
std::vector<std::string> ForeignLines(const std::string& err)
{
    std::vector<std::string> foreign;
    std::size_t start = 0;
    while (start < err.size()) {
        // A last line without a newline is still examined. For "fxhost: a\nlibpng: b" the first
        // newline is at 9, so the next line starts at 10; there find returns npos, the rest of the
        // text is taken, and start moves to the end to stop the loop.
        const auto end = err.find('\n', start);
        const std::string line = err.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // rfind with position 0 can match only at the very beginning, so this is a prefix test;
        // "fxhost" further along a line does not make it ours.
        if (line.rfind("fxhost", 0) != 0) {
            foreign.push_back(line);
        }
        start = end == std::string::npos ? err.size() : end + 1;
    }
    return foreign;
}

// Takes the whole of standard error as one message: it must begin with `start`, contain `shown`
// and hold exactly one newline, so a line printed by an image library before or after it fails the
// check. These are EXPECTs, so one run reports every condition that does not hold, each with the
// full text.
void ExpectOneLineOfOurOwn(const RunResult& run, const std::string& start, const std::string& shown)
{
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err.rfind(start, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(shown), std::string::npos) << "missing: " << shown << "\n" << run.err;
}

// `name` becomes the file name and the trace label, `bytes` is the entire file, and `shown` is the
// piece of the error message that tells this damage from the others.
struct PngCase {
    std::string name;
    std::string bytes;
    std::string shown;
};

// Each entry starts from a readable picture and spoils one aspect, so the expected message can
// only come from that aspect. A new entry is picked up by both tests that use this list, including
// the farm test's frame range.
std::vector<PngCase> DamagedContents()
{
    const Header rgb;
    const std::string rows = RgbRows(rgb);
    // Applies one change to a fresh default header and returns it, so a change made for one case
    // cannot leak into the next. The rows are still those of the unchanged header.
    const auto with = [](auto change) {
        Header h;
        change(h);
        return h;
    };
    Header interlaced = rgb;
    interlaced.interlace = 1;
    // Interlacing splits the 9x7 picture into seven passes of 1, 1, 1, 2, 2, 4 and 3 rows, which
    // is where the 14 rows in the expected message come from. Dropping the last 5 bytes cuts into
    // the final row only.
    const std::string interlaced_rows = RgbRows(interlaced);
    std::string bad_filter = rows;
    // A row is one filter byte and 9 * 3 = 27 samples, 28 bytes in all, so offset 84 is the first
    // byte of the row with index 3. The message counts rows from 1 and calls it row 4. PNG defines
    // filter types 0 to 4 only.
    bad_filter[3 * (1 + 27)] = 9;  // the fourth row's filter type
    Header palette = rgb;
    palette.colour = 3;
    // Every index is 0, so a palette of a single entry would be enough and an index out of range
    // cannot be what gets reported.
    const std::string index_rows = png::Rows(palette, 1, [](int, int, int) { return 0; });
    // Put together by hand because the header chunk itself has the wrong length: 4 + 4 bytes of
    // size and six more make 14, where PNG has five after the size.
    const std::string long_ihdr = png::kSignature +
                                  Chunk("IHDR", png::Be32(9) + png::Be32(7) + std::string{8, 2, 0, 0, 0, 0}) +
                                  Idat(rows) + Chunk("IEND", "");
    // Some entries need working out. "fewrows" keeps 4 * 28 bytes, exactly four whole rows.
    // "notzlib" swaps the first two stream bytes for 0x78 0x02; 0x7802 is 30722, which is not a
    // multiple of 31 as zlib requires. "split" puts a text chunk between two IDAT chunks, so only
    // the first 40 compressed bytes count as image data. "shortpalette" has 4 bytes, not a
    // multiple of 3.
    return {
        {"depth7", png::File(with([](Header& h) { h.depth = 7; }), {Idat(rows)}), "bit depth 7 for colour type 2"},
        {"depth16palette", png::File(with([](Header& h) { h.depth = 16;
                               h.colour = 3; }), {Idat(rows)}),
         "bit depth 16 for colour type 3"},
        {"colour5", png::File(with([](Header& h) { h.colour = 5; }), {Idat(rows)}), "colour type 5"},
        {"width0", png::File(with([](Header& h) { h.width = 0; }), {Idat(rows)}), "a size of 0x7"},
        {"compression1", png::File(with([](Header& h) { h.compression = 1; }), {Idat(rows)}), "compression method 1"},
        {"filter1", png::File(with([](Header& h) { h.filter = 1; }), {Idat(rows)}), "filter method 1"},
        {"interlace2", png::File(with([](Header& h) { h.interlace = 2; }), {Idat(rows)}), "interlace method 2"},
        {"longihdr", long_ihdr, "14 bytes, not 13"},
        {"twoihdr", png::File(rgb, {png::Ihdr(rgb), Idat(rows)}), "a second IHDR"},
        {"badfilter", png::File(rgb, {Idat(bad_filter)}), "row 4 of its image data has filter type 9"},
        {"noidat", png::File(rgb, {}), "no image data"},
        {"fewrows", png::File(rgb, {Idat(rows.substr(0, 4 * 28))}), "ends after 4 of its 7 rows"},
        {"fewrowsinterlaced", png::File(interlaced, {Idat(interlaced_rows.substr(0, interlaced_rows.size() - 5))}),
         "of its 14 rows"},
        {"adler", png::File(rgb, {Chunk("IDAT", Zlib(rows, false))}), "incorrect data check"},
        {"noend", png::File(rgb, {Chunk("IDAT", Zlib(rows, true, false))}), "does not end"},
        {"notzlib", png::File(rgb, {Chunk("IDAT", "\x78\x02" + Zlib(rows).substr(2))}), "incorrect header check"},
        {"split", png::File(rgb, {Chunk("IDAT", Zlib(rows).substr(0, 40)), Chunk("tEXt", std::string("a\0b", 3)),
                                  Chunk("IDAT", Zlib(rows).substr(40))}),
         "ends after 1 of its 7 rows"},
        {"nopalette", png::File(palette, {Idat(index_rows)}), "without a PLTE chunk"},
        {"shortpalette", png::File(palette, {Chunk("PLTE", std::string(4, '\0')), Idat(index_rows)}),
         "palette holds 4 bytes"},
        {"twopalettes", png::File(palette, {Chunk("PLTE", std::string(3, '\0')), Chunk("PLTE", std::string(3, '\0')),
                                            Idat(index_rows)}),
         "a second PLTE"},
        {"unknowncritical", png::File(rgb, {Chunk("QUUX", "x"), Idat(rows)}), "critical chunk QUUX"},
        {"chunktype", png::File(rgb, {Chunk("ab1d", "x"), Idat(rows)}), "not four letters"},
    };
}

// Sends each file through four routes: render input, layer, plate and suggest input. All must give
// the same message, so a route that opens files without the common check shows up here.
TEST(FxhostInputs, APngWithDamagedContentsIsOneLineOfOurOwnWhereverItIsRead)
{
    ScratchDir dir;
    WriteImage(dir / "good.png", Solid(9, 7, Px(255, 40, 200, 60)));
    for (const PngCase& c : DamagedContents()) {
        SCOPED_TRACE(c.name);
        const std::string file = dir / (c.name + ".png");
        WriteAll(file, c.bytes);
        // The path is part of the expected start, which proves that the damaged file is blamed and
        // not good.png, given beside it on two of the routes.
        const std::string start = "fxhost: error: cannot read " + file + ": the PNG file";
        ExpectOneLineOfOurOwn(RunFxhost({"render", "Corvane", file, dir / "o.png"}, dir), start, c.shown);
        ExpectOneLineOfOurOwn(
            RunFxhost({"render", "Evenwall", dir / "good.png", dir / "o.png", "--layer", "Correction Layer=" + file},
                      dir),
            start, c.shown);
        ExpectOneLineOfOurOwn(RunFxhost({"suggest", dir / "good.png", "--plate", file}, dir), start, c.shown);
        ExpectOneLineOfOurOwn(RunFxhost({"suggest", file, "--stack", "Corvane"}, dir), start, c.shown);
        // Both renders name the same output, so one look after them shows that neither wrote
        // anything.
        EXPECT_FALSE(fs::exists(dir / "o.png"));
        fs::remove(file);
    }
}

TEST(FxhostInputs, TheFarmsCheckCountsDamagedPngsAsUnreadableAndSaysNothingElse)
{
    ScratchDir dir;
    const std::vector<PngCase> cases = DamagedContents();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Numbered from 1 without padding, to fit both the %d in the pattern and the range "1-N"
        // below: index 0 is k.1.png, and the last number equals the size of the list.
        WriteAll(dir / ("k." + std::to_string(i + 1) + ".png"), cases[i].bytes);
    }
    const RunResult run =
        RunFxhost({"farm", "status", dir / "k.%d.png", "--frames", "1-" + std::to_string(cases.size())}, dir);
    EXPECT_EQ(run.status, 1);
    // Unlike the single-file commands, this one may write several lines, so the check is only that
    // each begins with fxhost's name. The report itself goes to standard output, which must not
    // carry libpng's wording either.
    EXPECT_EQ(ForeignLines(run.err), std::vector<std::string>{}) << run.err;
    EXPECT_NE(run.out.find("unreadable: frame"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("libpng"), std::string::npos) << run.out;
}

// Valid files of less usual shapes still read, pixel for pixel.
TEST(FxhostInputs, UnusualButValidPngsStillRead)
{
    ScratchDir dir;
    const Header rgb;
    Header interlaced = rgb;
    interlaced.interlace = 1;
    Header palette = rgb;
    palette.colour = 3;
    // Three entries, (10, 20, 30), (40, 50, 60) and (70, 80, 90), so entry i is 10 + 30i, 20 +
    // 30i, 30 + 30i; the check below relies on this.
    const std::string plte = Chunk("PLTE", std::string{10, 20, 30, 40, 50, 60, 70, 80, 90});
    // The remainder keeps each index at 0, 1 or 2, inside the three entries of the palette.
    const std::string index_rows = png::Rows(palette, 1, [](int x, int y, int) { return (x + y) % 3; });
    struct Valid {
        std::string name;
        std::string bytes;
        bool palette;
    };
    // Several of these mark the limit of a refusal in DamagedContents. A second PLTE is refused
    // before the image data but accepted after it, and a palette of 4 bytes is refused for colour
    // type 3 but does no harm in an RGB file. Surplus bytes may follow the last row inside the
    // stream or come after the stream's end, and the stream may be cut at any byte between
    // adjoining IDAT chunks.
    const std::vector<Valid> cases = {
        {"interlaced", png::File(interlaced, {Idat(RgbRows(interlaced))}), false},
        {"moredata", png::File(rgb, {Idat(RgbRows(rgb) + std::string(50, '\0'))}), false},
        {"afterstream", png::File(rgb, {Chunk("IDAT", Zlib(RgbRows(rgb)) + "trailing")}), false},
        {"emptyidat", png::File(rgb, {Chunk("IDAT", ""), Idat(RgbRows(rgb))}), false},
        {"manyidat",
         png::File(rgb, {Chunk("IDAT", Zlib(RgbRows(rgb)).substr(0, 7)), Chunk("IDAT", Zlib(RgbRows(rgb)).substr(7))}),
         false},
        {"palette", png::File(palette, {plte, Idat(index_rows)}), true},
        {"palettetwiceafter", png::File(palette, {plte, Idat(index_rows), plte}), true},
        {"paletteinrgb", png::File(rgb, {Chunk("PLTE", std::string(4, '\0')), Idat(RgbRows(rgb))}), false},
    };
    for (const Valid& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir / (c.name + ".png");
        WriteAll(file, c.bytes);
        // The command has to succeed in silence; the pixels are then compared through ReadImage in
        // this process, not through the rendered file.
        const RunResult run =
            RunFxhost({"render", "Corvane", file, dir / "o.png", "--set", "View=Foreground"}, dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const World image = ReadImage(file);
        ASSERT_EQ(image.width(), 9);
        ASSERT_EQ(image.height(), 7);
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 9; ++x) {
                const PF_Pixel p = image.row(y)[static_cast<std::size_t>(x)];
                const int i = (x + y) % 3;
                // For the palette files, x = 1 and y = 1 give index 2 and so 70, 80, 90. The
                // others must give back what Value put in, also when the rows were stored
                // interlaced.
                const PF_Pixel expected = c.palette ? Px(255, 10 + 30 * i, 20 + 30 * i, 30 + 30 * i)
                                                    : Px(255, Value(x, y, 0), Value(x, y, 1), Value(x, y, 2));
                ASSERT_TRUE(p.alpha == expected.alpha && p.red == expected.red && p.green == expected.green &&
                            p.blue == expected.blue)
                    << "at " << x << "," << y;
            }
        }
    }
}

// Runs fxhost and kills it when it has not ended in `seconds`: a hang is a failure, not a stuck suite.
RunResult RunWithin(const std::vector<std::string>& args, const ScratchDir& dir, const std::string& stdin_path,
                    int seconds = 60)
{
    // The child's output goes to files in `dir`, so it cannot block on a full pipe while this
    // process only polls.
    const pid_t pid = StartFxhost(FxhostPath(), args, dir, stdin_path);
    int wstatus = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    RunResult result;
    // With WNOHANG, waitpid returns 0 as long as the child runs, and its pid once it has ended and
    // been collected.
    while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            // This text does not begin with "fxhost", so a run that was killed cannot pass
            // ExpectOneLineOfOurOwn. The child has been waited for before the return, so no zombie
            // is left.
            result.err = "(killed: it did not end)";
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Exit codes run from 0 to 255, so -1 marks death by a signal and cannot be mistaken for a
    // status that fxhost returned.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.out = ReadAll(dir / ".stdout");
    result.err = ReadAll(dir / ".stderr");
    return result;
}

// A Unix socket's name in the file system.
void BindSocket(const std::string& path, int* fd)
{
    *fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The descriptor comes back through a pointer because ASSERT macros work only in functions
    // returning void. The caller closes it.
    ASSERT_GE(*fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, because the copy below takes size() + 1 bytes to include the terminating
    // null.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // bind alone creates the entry in the file system. Nothing listens on it, as the test needs
    // only a path whose kind is a socket.
    ASSERT_EQ(::bind(*fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
}

TEST(FxhostInputs, DevicesFoldersAndSocketsAreRefusedWhereAnImageFileIsRead)
{
    ScratchDir dir;
    WriteImage(dir / "good.png", Solid(9, 7, Px(255, 40, 200, 60)));
    int socket_fd = -1;
    BindSocket(dir / "socket.png", &socket_fd);
    fs::create_directory(dir.path() / "folder.png");
    const std::string good = dir / "good.png";
    struct Case {
        std::string path;
        std::string kind;
    };
    // /dev/zero never reaches an end, so a reader that tried to load it whole would not return;
    // that is why these runs go through RunWithin and its time limit.
    for (const Case& c : {Case{"/dev/zero", "a character device"}, Case{dir / "socket.png", "a socket"},
                          Case{dir / "folder.png", "a folder"}}) {
        SCOPED_TRACE(c.path);
        const std::string start = "fxhost: error: cannot read " + c.path + ": it is " + c.kind;
        // The same four routes as for damaged PNGs, with `c.path` in each place where an image
        // file is expected.
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"render", "Corvane", c.path, dir / "o.png"},
                 {"render", "Evenwall", good, dir / "o.png", "--layer", "Correction Layer=" + c.path},
                 {"suggest", c.path, "--stack", "Corvane"},
                 {"suggest", good, "--plate", c.path}}) {
            SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
            ExpectOneLineOfOurOwn(RunWithin(args, dir, "/dev/null"), start, c.kind);
        }
    }
    // Raw frames from a device never end: refused too.
    ExpectOneLineOfOurOwn(RunWithin({"render", "Corvane", "-", dir / "o.png", "--size", "9x7"}, dir, "/dev/zero"),
                          "fxhost: error: the input stream is a character device", "not a file or a pipe");
    // Every render above names this output, so one check at the end covers them all.
    EXPECT_FALSE(fs::exists(dir / "o.png"));
    ::close(socket_fd);
}

// Writes `bytes` into the named pipe `fifo` once a reader has opened it; false
// when `pid` ended first.
bool FeedPipe(const std::string& fifo, const std::string& bytes, pid_t pid)
{
    int fd = -1;
    // A non-blocking open for writing fails with ENXIO until some process has the pipe open for
    // reading. A blocking open would wait for ever if fxhost ended without opening it.
    while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        // Only ENXIO means "not yet"; another error gives up at once. The child is polled only in
        // the ENXIO case, and waitpid returns its pid when it has ended, so no reader will come.
        if (errno != ENXIO || ::waitpid(pid, nullptr, WNOHANG) == pid) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::fcntl(fd, F_SETFL, 0);
    // O_NONBLOCK has been cleared by now, so a file larger than the pipe's buffer waits for the
    // reader instead of being cut short. Closing the descriptor afterwards gives the reader its
    // end of file.
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return written;
}

// An image through a named pipe (`<(...)` in a shell) is read whole: a PNG
// renders, and is checked like any PNG; other formats are refused, as their
// readers would open the pipe a second time.
TEST(FxhostInputs, APngComesThroughANamedPipe)
{
    ScratchDir dir;
    const World image = Solid(9, 7, Px(255, 40, 200, 60));
    WriteImage(dir / "good.png", image);
    WriteImage(dir / "good.jpg", image);
    // Shared by the direct and the piped render, so that their outputs can be compared byte for
    // byte.
    const std::vector<std::string> sets = {"--set", "Backing Color=40,200,60", "--set", "View=Composite"};
    std::vector<std::string> direct = {"render", "Corvane", dir / "good.png", dir / "direct.png"};
    direct.insert(direct.end(), sets.begin(), sets.end());
    ASSERT_EQ(RunFxhost(direct, dir).status, 0);
    struct Case {
        std::string file;
        int status;
        std::string shown;
    };
    for (const Case& c : {Case{"good.png", 0, ""},
                          Case{"depth7.png", 1, "bit depth 7"},
                          Case{"good.jpg", 1, "only when it holds a PNG"}}) {
        SCOPED_TRACE(c.file);
        const std::string fifo = dir / "pipe";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::vector<std::string> args = {"render", "Corvane", fifo, dir / "piped.png"};
        args.insert(args.end(), sets.begin(), sets.end());
        // Started before the pipe is fed, since FeedPipe waits for a reader and needs the pid to
        // notice when none will come.
        const pid_t pid = StartFxhost(FxhostPath(), args, dir);
        Header h;
        h.depth = 7;
        // There is no depth7.png on disk: its bytes are made here from a header with depth 7 and
        // ordinary rows. The other two cases send files written above.
        const std::string bytes =
            c.file == "depth7.png" ? png::File(h, {Idat(RgbRows(Header{}))}) : ReadAll(dir / c.file);
        // Expected of the refused cases as well: their messages depend on what the file holds, so
        // the pipe has to be opened and read first.
        EXPECT_TRUE(FeedPipe(fifo, bytes, pid)) << ReadAll(dir / ".stderr");
        int wstatus = 0;
        ::waitpid(pid, &wstatus, 0);
        const std::string err = ReadAll(dir / ".stderr");
        ASSERT_TRUE(WIFEXITED(wstatus)) << err;
        EXPECT_EQ(WEXITSTATUS(wstatus), c.status) << err;
        if (c.status == 0) {
            EXPECT_EQ(err, "");
            // Compares the two files whole. EXPECT_TRUE on the comparison keeps the binary
            // contents out of a failure message.
            EXPECT_TRUE(ReadAll(dir / "piped.png") == ReadAll(dir / "direct.png"));
        } else {
            EXPECT_EQ(err.rfind("fxhost: error: cannot read " + fifo + ": ", 0), 0u) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_NE(err.find(c.shown), std::string::npos) << err;
        }
        // mkfifo fails when the name exists, so the pipe must go before the next case. The refused
        // cases have no piped.png, and fs::remove just returns false for a missing file.
        fs::remove(fifo);
        fs::remove(dir / "piped.png");
    }
}

TEST(FxhostInputs, RawFramesStillComeThroughANamedPipe)
{
    ScratchDir dir;
    const std::string fifo = dir / "frames";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open for writing, so that fxhost's opening it does not wait for us.
    const int held = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    // O_CLOEXEC matters here: the child would otherwise inherit this descriptor, hold a writing
    // end of its own standard input and never see the end of it.
    ASSERT_GE(held, 0);
    const pid_t pid = StartFxhost(FxhostPath(),
                                  {"render", "Corvane", "-", dir / "o.#.png", "--size", "9x7", "--set",
                                   "Backing Color=40,200,60"},
                                  dir, fifo);
    {
        // Opens at once, because `held` is also a reading end of the pipe.
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // One frame is 9 * 7 pixels of 4 bytes, 252 bytes, in line with the --size argument. No
        // header comes before it, so the size is all that separates one frame from the next.
        const std::string frame(9 * 7 * 4, '\x80');
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
        }
        ::close(fd);
        ::close(held);
    }
    // Both writing descriptors have to be closed before this wait. With either still open, fxhost
    // would go on waiting for a fourth frame and waitpid would not return.
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0) << ReadAll(dir / ".stderr");
    // The # in the output name is replaced by the frame's number, counted from 1 for a stream, so
    // three frames give o.1.png to o.3.png.
    for (const char* name : {"o.1.png", "o.2.png", "o.3.png"}) {
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    }
}

}  // namespace
}  // namespace fx::test
