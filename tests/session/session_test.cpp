// The session's own rules: the simulated module's state file saved once, at close, only when it
// was read (or new) and the chip was reached; a port that failed during an operation turned into
// a port error.
#include "common/failure.h"
#include "core/recording_view.h"
#include "session/session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <stdlib.h>

namespace telvir {
namespace {

namespace fs = std::filesystem;

// Makes a fresh folder under the system temporary folder; mkdtemp fills in the Xs inside the
// writable buffer, so each test gets its own folder and its files never collide.
struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "session-test-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        // Gives the owner full rights on the folder again before removing it, so cleanup still
        // works if a test narrowed them; errors go into ec, so the destructor never throws.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
};

std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Options for a session on the simulated module: strict true makes a bad state file fail the open,
// strict false opens anyway and records the problem; changesChip true makes a read-only state file
// a refusal.
SessionOptions simulated(const fs::path& state, bool strict) {
    SessionOptions o;
    o.port.kind = PortChoice::Kind::Sim;
    o.simState = state.string();
    o.strict = strict;
    o.changesChip = true;
    return o;
}

TEST(Session, TheStateFileIsSavedAtCloseOnlyWhenTheChipWasReached) {
    TempFolder dir;
    // Both cases share one folder but use different file names, so the first case's file cannot
    // affect the second.
    for (const bool touched : {false, true}) {
        SCOPED_TRACE(touched);
        const fs::path state = dir.path / (touched ? "touched.txt" : "untouched.txt");
        auto session = Session::open(simulated(state, true));
        // Only this call tells the session that the chip was reached; without it close must leave
        // no file behind.
        if (touched) session->markChipTouched();
        const Session::Closing closing = session->close();
        EXPECT_EQ(closing.saveError, "");
        EXPECT_EQ(fs::exists(state), touched);
        // Closing twice (the destructor after close) changes nothing.
        session.reset();
        EXPECT_EQ(fs::exists(state), touched);
    }
}

TEST(Session, AStateFileThatCannotBeReadIsRefusedOrKeptAsItIs) {
    TempFolder dir;
    const fs::path state = dir.path / "broken.txt";
    std::ofstream(state) << "not a module state\n";
    const std::string before = readAll(state);

    // telvir-prog refuses to start on it.
    try {
        // The open must throw; reaching ADD_FAILURE means the broken file was accepted.
        Session::open(simulated(state, true));
        ADD_FAILURE() << "a broken state file was accepted";
    } catch (const Failure& e) {
        EXPECT_EQ(e.kind, FailureKind::Usage);
        // The message must name the option together with the path, so the user sees which argument
        // to fix.
        EXPECT_NE(std::string(e.what()).find("--sim-state " + state.string()), std::string::npos) << e.what();
    }

    // The window runs on an erased module, says why, and never writes it over the user's file.
    auto session = Session::open(simulated(state, false));
    EXPECT_NE(session->stateProblem, "");
    session->markChipTouched();
    EXPECT_EQ(session->close().saveError, "");
    // The chip was touched and close reported no error, yet the file must stay exactly as it was
    // before.
    EXPECT_EQ(readAll(state), before);
}

TEST(Session, AReadOnlyStateFileIsRefusedOnlyForACommandThatChangesTheChip) {
    TempFolder dir;
    const fs::path state = dir.path / "kept.txt";
    {
        // A first session creates a valid state file: it touches the chip and closes, which saves.
        auto first = Session::open(simulated(state, true));
        first->markChipTouched();
        ASSERT_EQ(first->close().saveError, "");
    }
    // Leaves only owner read, so the file can no longer be written.
    fs::permissions(state, fs::perms::owner_read);
    try {
        Session::open(simulated(state, true));
        ADD_FAILURE() << "a read-only state file was accepted for a command that changes the chip";
    } catch (const Failure& e) {
        EXPECT_EQ(e.kind, FailureKind::Usage);
        EXPECT_NE(std::string(e.what()).find("read-only"), std::string::npos) << e.what();
    }
    // The same read-only file for a command that does not change the chip must open without a
    // refusal.
    SessionOptions reading = simulated(state, true);
    reading.changesChip = false;
    auto session = Session::open(reading);
    session->markChipTouched();
    EXPECT_EQ(session->close().saveError, "");
}

// A backend whose driver stopped answering after the first access.
class FailingBackend final : public PortBackend {
public:
    // The first write marks the driver as failed; failure() reports it only from then on, so
    // checkPort passes until some access happens.
    void out(std::uint16_t, std::uint8_t) noexcept override { failed_ = true; }
    std::uint8_t in(std::uint16_t) noexcept override { return 0xFF; }
    std::string failure() const override { return failed_ ? "the driver refused PPWDATA" : std::string(); }

private:
    bool failed_ = false;
};

TEST(Session, APortThatFailedDuringAnOperationIsAPortError) {
    // Built straight from a backend, with no SessionOptions and no state file.
    Session session(std::make_unique<FailingBackend>());
    RecordingView view;
    session.attachView(view);
    EXPECT_NO_THROW(session.checkPort());
    // InitLines writes to the port, which trips the backend; the next checkPort must turn that
    // into a Port failure carrying the backend's own text.
    session.lines().InitLines();
    try {
        session.checkPort();
        ADD_FAILURE() << "the failed port went unnoticed";
    } catch (const Failure& e) {
        EXPECT_EQ(e.kind, FailureKind::Port);
        EXPECT_STREQ(e.what(), "the driver refused PPWDATA");
    }
}

} // namespace
} // namespace telvir
