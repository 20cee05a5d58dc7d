// The direct and ppdev backends are only exercised where access is refused or the device is
// missing: these tests never ask the kernel for I/O permission and never execute inb/outb.
#include "port/direct_port.h"
#include "port/port_factory.h"
#include "port/ppdev_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace telvir {
namespace {

struct PermissionCall {
    unsigned long from, count;
    int on;
};

DirectPortBackend::PermissionFn refusing(std::vector<PermissionCall>& calls, int err) {
    return [&calls, err](unsigned long from, unsigned long count, int on) {
        calls.push_back({from, count, on});
        errno = err;
        return -1;
    };
}

bool mentions(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

TEST(DirectPort, RefusedAccessSaysWhatToDoAndTouchesNoPort) {
    std::vector<PermissionCall> calls;
    DirectPortBackend direct(refusing(calls, EPERM));
    const std::string msg = direct.InstallPortDriver(0x378);
    ASSERT_FALSE(msg.empty());
    for (const char* what : {"378h", "root", "CAP_SYS_RAWIO", "ppdev", "--simulate"})
        EXPECT_TRUE(mentions(msg, what)) << what << " in: " << msg;
    EXPECT_EQ(msg, direct.lastError());
    EXPECT_FALSE(direct.granted());
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].from, 0x378u);
    EXPECT_EQ(calls[0].count, 3u);
    EXPECT_EQ(calls[1].from, 0x2F8u);
    EXPECT_EQ(calls[1].count, 1u);

    // From now on a port with nothing attached.
    Port port(direct);
    port.PortOut(0x378, 0x55);
    port.PortOut(0x2F8, 0x88);
    EXPECT_EQ(port.PortIn(0x379), 0xFF);
    EXPECT_EQ(direct.droppedAccesses(), 3u);

    // A new base asks for its own range; nothing is given back that was never granted.
    calls.clear();
    port.setLptBase(0x278);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].from, 0x278u);
    EXPECT_EQ(calls[0].on, 1);
    EXPECT_TRUE(mentions(direct.lastError(), "278h"));
    calls.clear();
    direct.RemovePortDriver();
    EXPECT_TRUE(calls.empty());
}

TEST(DirectPort, NoAccessIsAskedForBeforeInstall) {
    std::vector<PermissionCall> calls;
    DirectPortBackend direct(refusing(calls, EPERM));
    Port port(direct, 0x3BC);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(port.PortIn(0x3BD), 0xFF);
    direct.InstallPortDriver(port.LptBase());
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].from, 0x3BCu);
}

// A base typed into the mainboard's system range, or running past FFFFh, is never asked for.
TEST(DirectPort, BasesOutsideAnyParallelPortAreNeverRequested) {
    for (const std::uint16_t base : {0x0000, 0x0020, 0x00FF, 0xFFFE}) {
        std::vector<PermissionCall> calls;
        DirectPortBackend direct([&calls](unsigned long from, unsigned long count, int on) {
            calls.push_back({from, count, on});
            return 0;
        });
        const std::string msg = direct.InstallPortDriver(base);
        EXPECT_FALSE(direct.granted()) << std::hex << base;
        EXPECT_FALSE(msg.empty()) << std::hex << base;
        // The address is wrong, so more permission is no remedy.
        EXPECT_FALSE(mentions(msg, "root")) << msg;
        for (const PermissionCall& c : calls) EXPECT_EQ(c.from, 0x2F8u) << std::hex << base;

        direct.setBase(0x378);
        EXPECT_TRUE(direct.granted());
        calls.clear();
        direct.setBase(base);
        EXPECT_FALSE(direct.granted()) << std::hex << base;
        for (const PermissionCall& c : calls)
            EXPECT_TRUE(c.on == 0 || c.from == 0x2F8u) << std::hex << base << " asked " << c.from;
        direct.RemovePortDriver();
    }
}

// The kernel's side of ioperm: one permission bit per port. The backend believes it may touch a
// port only where this bitmap grants it. This test never calls out()/in(): with a granting
// function that would run a real outb/inb.
TEST(DirectPort, GrantsTheBackendReliesOnAreTheKernelsAcrossBaseChanges) {
    struct Case { std::uint16_t install; std::vector<std::uint16_t> moves; };
    const Case cases[] = {
        {0x378, {0x278, 0x3BC}},
        {0x2F6, {0x378}},          // the base range holds 2F8h, then lets it go
        {0x2F8, {0x278}},
        {0x378, {0x2F7, 0x3BC}},
    };
    for (const Case& c : cases) {
        std::vector<bool> kernel(0x10000, false);
        DirectPortBackend direct([&kernel](unsigned long from, unsigned long count, int on) {
            for (unsigned long p = from; p < from + count; ++p) kernel[p] = on != 0;
            return 0;
        });
        auto check = [&](std::uint16_t base) {
            EXPECT_TRUE(direct.granted()) << std::hex << c.install << " -> " << base;
            EXPECT_TRUE(direct.auxGranted()) << std::hex << c.install << " -> " << base;
            for (unsigned p = base; p <= base + 2u; ++p) EXPECT_TRUE(kernel[p]) << std::hex << p;
            EXPECT_TRUE(kernel[0x2F8]) << std::hex << c.install << " -> " << base;
        };
        EXPECT_TRUE(direct.InstallPortDriver(c.install).empty());
        check(c.install);
        for (const std::uint16_t base : c.moves) {
            direct.setBase(base);
            check(base);
        }
        direct.RemovePortDriver();
        EXPECT_EQ(std::count(kernel.begin(), kernel.end(), true), 0);
    }
}

// With every grant given, the ports just outside the granted ones must still be dropped: the
// kernel never granted anything here, so an access that got through would end the test process.
TEST(DirectPort, PortsNextToTheGrantedOnesAreDropped) {
    DirectPortBackend direct([](unsigned long, unsigned long, int) { return 0; });
    ASSERT_TRUE(direct.InstallPortDriver(0x378).empty());
    Port port(direct);
    for (const std::uint16_t address : {0x377, 0x37B, 0x2F7, 0x2F9}) port.PortOut(address, 0x55);
    for (const std::uint16_t address : {0x377, 0x37B, 0x2F7, 0x2F9}) EXPECT_EQ(port.PortIn(address), 0xFF);
    EXPECT_EQ(direct.droppedAccesses(), 8u);
    direct.RemovePortDriver();
}

TEST(PpdevPort, MissingNodeGivesAMessageAndAnIdlePort) {
    PpdevPortBackend ppdev;
    const std::string msg = ppdev.open("/nonexistent/parport9");
    ASSERT_FALSE(msg.empty());
    EXPECT_TRUE(mentions(msg, "/nonexistent/parport9"));
    EXPECT_TRUE(mentions(msg, "--simulate"));
    EXPECT_TRUE(mentions(msg, "modprobe"));
    EXPECT_FALSE(ppdev.isOpen());
    Port port(ppdev);
    port.PortOut(0x378, 0x0C);
    EXPECT_EQ(port.PortIn(0x379), 0xFF);
}

TEST(PpdevPort, ANodeThatIsNoParallelPortCannotBeClaimed) {
    PpdevPortBackend ppdev;
    const std::string msg = ppdev.open("/dev/null");
    ASSERT_FALSE(msg.empty());
    EXPECT_TRUE(mentions(msg, "claim"));
    EXPECT_FALSE(ppdev.isOpen());
}

TEST(PortChoice, ParsesTheBackendNames) {
    struct Case { const char* text; bool ok; PortChoice::Kind kind; const char* node; };
    const Case cases[] = {
        {"direct", true, PortChoice::Kind::Direct, ""},
        {"ppdev", true, PortChoice::Kind::Ppdev, ""},
        {"ppdev:/dev/parport1", true, PortChoice::Kind::Ppdev, "/dev/parport1"},
        {"sim", true, PortChoice::Kind::Sim, ""},
        {"ppdev:", false, PortChoice::Kind::Direct, ""},
        {"", false, PortChoice::Kind::Direct, ""},
        {"Direct", false, PortChoice::Kind::Direct, ""},
        {"lpt1", false, PortChoice::Kind::Direct, ""},
    };
    for (const Case& c : cases) {
        PortChoice choice;
        choice.node = "untouched";
        std::string error;
        EXPECT_EQ(ParsePortChoice(c.text, choice, error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(choice.kind, c.kind) << c.text;
            EXPECT_EQ(choice.node, c.node) << c.text;
            EXPECT_TRUE(error.empty());
        } else {
            EXPECT_EQ(choice.node, "untouched") << c.text;
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
}

struct CountingBackend final : PortBackend {
    std::uint16_t base = 0;
    void out(std::uint16_t, std::uint8_t) noexcept override {}
    std::uint8_t in(std::uint16_t) noexcept override { return 0; }
    void setBase(std::uint16_t b) override { base = b; }
};

TEST(OpenPort, SimNeedsItsMakerAndMissingPpdevFallsBackToAnIdlePort) {
    PortChoice sim;
    sim.kind = PortChoice::Kind::Sim;
    OpenedPort opened = OpenPort(sim, 0x278, [] { return std::make_unique<CountingBackend>(); });
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(static_cast<CountingBackend&>(*opened.backend).base, 0x278);

    opened = OpenPort(sim);
    EXPECT_FALSE(opened.ok());
    ASSERT_TRUE(opened.backend);
    EXPECT_EQ(opened.backend->in(0x379), 0xFF);

    PortChoice ppdev;
    ppdev.kind = PortChoice::Kind::Ppdev;
    ppdev.node = "/nonexistent/parport9";
    opened = OpenPort(ppdev);
    EXPECT_FALSE(opened.ok());
    ASSERT_TRUE(opened.backend);
    EXPECT_EQ(opened.backend->in(0x379), 0xFF);
}

} // namespace
} // namespace telvir
