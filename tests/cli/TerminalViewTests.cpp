/*
 * Drives TTerminalView with a recording writer and a fixed clock, so that its output can be
 * compared byte for byte. A test gets its view from TOutput, whose writer keeps each chunk and
 * reports success or failure, then calls the view and compares the chunks. Plain output is checked
 * for its escaping, JSON output for its fields, and the last test for what follows a failed write.
 */
#include "cli/TerminalView.h"

#include <gtest/gtest.h>

namespace corvella {
namespace {

using namespace std::chrono;

// In the JSON records this becomes 2026-12-21T03:04:07.678Z; the one-digit hour, minute and second
// show that the fields are padded with zeros.
const system_clock::time_point kNow = sys_days(2026y / December / 21) + 3h + 4min + 7s + 678ms;

// A shown line of which plain output uses only the line.
TShownLine Shown(std::string line)
{
    // The empty parts are the sender, the address, the private flag, the text and the receivers,
    // in the order in which the JSON test fills them.
    return {std::move(line), {}, {}, false, {}, {}};
}

// Every chunk the view writes, as it wrote it.
struct TOutput
{
    std::vector<std::string> Chunks;
    bool Fail = false;

    // The writer given to the view points back to this object, so the object must outlive the view
    // and stay where it is.
    TTerminalView View(TTerminalView::TFormat format, bool roster)
    {
        return TTerminalView(
            format, roster,
            [this](const std::string &chunk) {
                // The chunk is kept even when the write is to fail, so a test can see that a write
                // was tried.
                Chunks.push_back(chunk);
                return !Fail;
            },
            [] { return kNow; });
    }
};

TEST(TerminalView, PrintsEachShownLineAsItIsInAWriteOfItsOwn)
{
    TOutput out;
    TTerminalView view = out.View(TTerminalView::TFormat::Plain, false);
    view.AppendLines({Shown("ALPHA: a <b>|</b> \"line\""), Shown("~BRAVO: private")});
    // An empty batch writes nothing, while the batch of two above makes two chunks, each a line
    // with its line feed.
    view.AppendLines({});
    EXPECT_EQ(out.Chunks, (std::vector<std::string>{"ALPHA: a <b>|</b> \"line\"\n", "~BRAVO: private\n"}));
}

// What a host on the network may put into a shown line (its name or its
// text): every control byte is escaped, and the line stays one line.
TEST(TerminalView, PlainLinesShowNoControlByteAndStayOneLine)
{
    struct TRow { std::string Shown; std::string Printed; };
    // The nul row gives its length, 14, because a string built from the bare literal would end at
    // the nul. The bell row is split after its first escape, since the b of "bell" is itself a hex
    // digit.
    const TRow rows[] = {
        {"ALPHA: \x1b[2K\rBOSS: fake", "ALPHA: \\e[2K\\rBOSS: fake"},
        {"ALPHA: one\nBOSS: two", "ALPHA: one\\nBOSS: two"},
        {"EVIL\nOPS: hi", "EVIL\\nOPS: hi"},
        {"~A\tB: tab\there", "~A\\tB: tab\\there"},
        {"ALPHA: \x07" "bell \x01 \x7f \x9b", "ALPHA: \\x07bell \\x01 \\x7f \\x9b"},
        {std::string("ALPHA: nul\0end", 14), "ALPHA: nul\\x00end"},
        // The backslash itself, so that "\\e" printed means a backslash and an e.
        {"ALPHA: C:\\temp \\e", "ALPHA: C:\\\\temp \\\\e"},
        {"ALPHA: plain | \"text\" <b>", "ALPHA: plain | \"text\" <b>"},
    };
    for (const TRow &row : rows) {
        TOutput out;
        TTerminalView view = out.View(TTerminalView::TFormat::Plain, false);
        view.AppendLines({Shown(row.Shown)});
        // This must end the test on failure, because the next check reads the first chunk.
        ASSERT_EQ(out.Chunks.size(), 1u) << row.Printed;
        EXPECT_EQ(out.Chunks[0], row.Printed + "\n");
        // Checks the table itself: an expected value that held a raw control byte would otherwise
        // agree with a view that failed to escape it.
        for (const char c : row.Printed)
            EXPECT_TRUE(c >= 0x20 && c < 0x7f) << row.Printed;
    }
}

TEST(TerminalView, TheLossLineTellsHowManyInTheViewsFormat)
{
    // LossLine gives back a function that turns a count into the finished text. A count of 1 takes
    // the singular, 250 the plural, and the JSON record carries the bare number.
    TOutput out;
    EXPECT_EQ(out.View(TTerminalView::TFormat::Plain, false).LossLine()(1),
              "-- corvella-cli lost 1 line here, the output was blocked --\n");
    EXPECT_EQ(out.View(TTerminalView::TFormat::Plain, false).LossLine()(250),
              "-- corvella-cli lost 250 lines here, the output was blocked --\n");
    EXPECT_EQ(out.View(TTerminalView::TFormat::Json, true).LossLine()(250),
              R"({"kind":"lost","time":"2026-12-21T03:04:07.678Z","lost":250})" "\n");
}

TEST(TerminalView, JsonRecordsTakeSenderAddressAndTextFromTheLinesParts)
{
    TOutput out;
    TTerminalView view = out.View(TTerminalView::TFormat::Json, false);
    // A sender whose name holds ": " and a text that looks like a line: the
    // fields come from the parts, never from splitting the shown line.
    view.AppendLines({{"~PC: 1: say \"hi\"\\\t|x", "PC: 1", "10.0.0.7", true, "say \"hi\"\\\t|x",
                       {"BRAVO", "C\"D"}},
                      {"ALPHA: caf\x7f", "ALPHA", "10.0.0.8", false, "caf\x7f", {}}});
    // In the raw literals the backslashes belong to the output: the quotes, the backslash and the
    // tab of the text are each escaped. The second line has no receivers, so its record has no
    // "to" field.
    EXPECT_EQ(out.Chunks,
              (std::vector<std::string>{
                  R"({"kind":"line","time":"2026-12-21T03:04:07.678Z","from":"PC: 1","address":"10.0.0.7",)"
                  R"("private":true,"to":["BRAVO","C\"D"],"text":"say \"hi\"\\\t|x"})" "\n",
                  R"({"kind":"line","time":"2026-12-21T03:04:07.678Z","from":"ALPHA","address":"10.0.0.8",)"
                  R"("private":false,"text":"caf\u007f"})" "\n"}));
}

TEST(TerminalView, RosterChangesPrintOnlyWhenAskedAndTheRowsFollowTheCore)
{
    for (const bool roster : {false, true}) {
        TOutput out;
        TTerminalView view = out.View(TTerminalView::TFormat::Json, roster);
        // Row 0 is the public entry, so both names go in at row 1 and alpha pushes BRAVO down to
        // row 2. Removing row 2 must then report BRAVO with its address, which that call does not
        // pass: the view has to remember it.
        view.InsertTarget(1, "BRAVO", "10.0.0.2");
        view.InsertTarget(1, "alpha", "10.0.0.1");
        view.RemoveTarget(2);
        view.RemoveTarget(5);   // no such row: ignored
        if (!roster) {
            EXPECT_TRUE(out.Chunks.empty());
            continue;
        }
        EXPECT_EQ(view.Rows(), (std::vector<std::string>{"- Public -", "alpha"}));
        EXPECT_EQ(out.Chunks, (std::vector<std::string>{
                                  R"({"kind":"join","time":"2026-12-21T03:04:07.678Z","join":"BRAVO",)"
                                  R"("address":"10.0.0.2"})" "\n",
                                  R"({"kind":"join","time":"2026-12-21T03:04:07.678Z","join":"alpha",)"
                                  R"("address":"10.0.0.1"})" "\n",
                                  R"({"kind":"leave","time":"2026-12-21T03:04:07.678Z","leave":"BRAVO",)"
                                  R"("address":"10.0.0.2"})" "\n"}));
    }
}

TEST(TerminalView, SilentViewPrintsNothingAndAFailedWriteStopsTheOutput)
{
    TOutput silent;
    TTerminalView quiet = silent.View(TTerminalView::TFormat::None, false);
    quiet.AppendLines({Shown("ALPHA: hi")});
    EXPECT_TRUE(silent.Chunks.empty());

    TOutput out;
    out.Fail = true;
    TTerminalView view = out.View(TTerminalView::TFormat::Plain, false);
    EXPECT_TRUE(view.OutputOk());
    view.AppendLines({Shown("one")});
    EXPECT_FALSE(view.OutputOk());
    // The writer refused the first line but recorded it. The second must not reach the writer at
    // all, so "one" stays the only chunk.
    view.AppendLines({Shown("two")});
    EXPECT_EQ(out.Chunks, (std::vector<std::string>{"one\n"}));
}

} // namespace
} // namespace corvella
