// "auto": the least privileged way to the port at the configured base, or a refusal that names
// what is missing. A fake /proc and /dev in a temporary folder; no real node is opened.
#include "port/port_auto.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cerrno>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace telvir {
namespace {

namespace fs = std::filesystem;

struct Machine {
    std::vector<std::pair<std::string, unsigned>> ports;  // parportN and its base, as /proc lists them
    std::vector<std::string> nodes;                       // nodes present in /dev
    std::set<std::string> openable;                       // nodes this user may open
    bool x86 = true, root = false, rawio = false;
    std::string lockdown = "none";
    int iopermError = 0;   // what ioperm answers root: 0, or ENOSYS on a kernel without it
    std::string ioports{};  // /proc/ioports
};

struct AutoCase {
    const char* name;
    Machine machine;
    unsigned base;
    // Chosen: "ppdev:<node>" or "direct"; refused: every word that must be in the message.
    std::string chosen;
    std::vector<std::string> refusalWords;
};

class PortAuto : public ::testing::TestWithParam<AutoCase> {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/telvir-port-auto-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
    }
    void TearDown() override { fs::remove_all(root_); }

    AutoPortFacts facts(const Machine& m) {
        for (const auto& [name, base] : m.ports) {
            fs::create_directories(root_ / "proc/sys/dev/parport" / name);
            std::ofstream(root_ / "proc/sys/dev/parport" / name / "base-addr") << base << "\t0\n";
        }
        // The kernel's "default" entry holds no base-addr and is no port.
        fs::create_directories(root_ / "proc/sys/dev/parport/default");
        fs::create_directories(root_ / "dev");
        std::ofstream(root_ / "proc/ioports") << m.ioports;
        for (const auto& n : m.nodes) std::ofstream(root_ / "dev" / n) << "";
        AutoPortFacts f;
        f.procRoot = (root_ / "proc").string();
        f.devRoot = (root_ / "dev").string();
        std::set<std::string> openable;
        for (const auto& n : m.openable) openable.insert((root_ / "dev" / n).string());
        f.canOpen = [openable](const std::string& node) { return openable.count(node) > 0; };
        f.directSupported = m.x86;
        f.direct.root = m.root;
        f.direct.rawio = m.rawio;
        f.direct.lockdown = m.lockdown;
        f.iopermError = [err = m.iopermError](std::uint16_t) { return err; };
        return f;
    }
    fs::path root_;
};

TEST_P(PortAuto, ChoosesTheLeastPrivilegedWayOrSaysWhatIsMissing) {
    const AutoCase& c = GetParam();
    const AutoPortChoice got = ResolveAutoPort(static_cast<std::uint16_t>(c.base), facts(c.machine));
    if (!c.chosen.empty()) {
        ASSERT_TRUE(got.ok()) << got.refusal;
        if (c.chosen == "direct") {
            EXPECT_EQ(got.choice.kind, PortChoice::Kind::Direct);
        } else {
            EXPECT_EQ(got.choice.kind, PortChoice::Kind::Ppdev);
            EXPECT_EQ(got.choice.node, (root_ / "dev" / c.chosen.substr(6)).string());
        }
        return;
    }
    ASSERT_FALSE(got.ok()) << "chose " << PortChoiceName(got.choice);
    for (const auto& word : c.refusalWords)
        EXPECT_NE(got.refusal.find(word), std::string::npos) << "'" << word << "' in: " << got.refusal;
    // Each sentence after the first starts with a capital ("ppdev:" is the driver's name).
    EXPECT_FALSE(std::regex_search(got.refusal, std::regex("\\. (?!ppdev:)[a-z]"))) << got.refusal;
}

const Machine lpUser{{{"parport0", 0x378}}, {"parport0"}, {"parport0"}};
const Machine notInLp{{{"parport0", 0x378}}, {"parport0"}, {}};
const Machine rootNotInLp{{{"parport0", 0x378}}, {"parport0"}, {}, true, true, true};
// Root on a machine with no parallel port at all, whose kernel has no ioperm (a virtual machine).
const Machine rootNoPortNoIoperm{{}, {}, {}, true, true, true, "none", ENOSYS,
                                 "0000-0cf7 : PCI Bus 0000:00\n  0060-0060 : keyboard\n  03f8-03ff : serial\n"};

INSTANTIATE_TEST_SUITE_P(
    Cases, PortAuto,
    ::testing::Values(
        AutoCase{"UserInGroupLpGetsPpdev", lpUser, 0x378, "ppdev:parport0", {}},
        // ppdev wins even for root: no raw I/O where the kernel's driver does the job.
        AutoCase{"RootInGroupLpStillGetsPpdev", {{{"parport0", 0x378}}, {"parport0"}, {"parport0"}, true, true, true},
                 0x378, "ppdev:parport0", {}},
        AutoCase{"TheNodeWhoseBaseMatches",
                 {{{"parport0", 0x278}, {"parport1", 0x378}}, {"parport0", "parport1"}, {"parport0", "parport1"}},
                 0x378, "ppdev:parport1", {}},
        AutoCase{"RootWithoutTheNodeGetsDirect", rootNotInLp, 0x378, "direct", {}},
        AutoCase{"NoPortAtThatBaseButRootGetsDirect", {{{"parport0", 0x278}}, {"parport0"}, {"parport0"}, true, true, true},
                 0x378, "direct", {}},
        AutoCase{"NotInGroupLpAndNotRoot", notInLp, 0x378, "",
                 {"378h", "add the user to group", ". Direct access needs root.", "--simulate"}},
        AutoCase{"RootWithNoPortAndNoIoperm", rootNoPortNoIoperm, 0x378, "",
                 {"no parallel port at 378h", "no /dev/parportN", "/proc/ioports lists no port there",
                  "ioperm: Function not implemented", "modprobe parport_pc ppdev", "--lpt", "--simulate"}},
        // ioperm missing but the kernel lists a port there (its nodes not made): the driver is the way.
        AutoCase{"RootWithoutIopermButAListedPort",
                 {{{"parport0", 0x378}}, {}, {}, true, true, true, "none", ENOSYS, "0378-037a : parport0\n"}, 0x378, "",
                 {"modprobe ppdev", "Direct access is refused by the kernel (ioperm: Function not implemented)"}},
        // ioperm works: no listed port is no proof there is none (parport_pc not loaded).
        AutoCase{"RootWithIopermButNothingListedGetsDirect", {{}, {}, {}, true, true, true}, 0x378, "direct", {}},
        AutoCase{"PpdevNotLoaded", {{{"parport0", 0x378}}, {}, {}}, 0x378, "", {"modprobe ppdev", "needs root"}},
        AutoCase{"KernelListsNoPortThere", {{{"parport0", 0x278}}, {"parport0"}, {"parport0"}}, 0x378, "",
                 {"lists no parallel port at 378h", "needs root"}},
        AutoCase{"RootInAContainerWithoutRawio", {{{"parport0", 0x378}}, {"parport0"}, {}, true, true, false}, 0x378, "",
                 {"add the user to group", "CAP_SYS_RAWIO"}},
        AutoCase{"RootUnderLockdown", {{}, {}, {}, true, true, true, "integrity"}, 0x378, "",
                 {"lockdown", "integrity"}},
        AutoCase{"NoPortInstructions", {{}, {}, {}, false, true, true}, 0x378, "", {"x86"}}),
    [](const ::testing::TestParamInfo<AutoCase>& info) { return std::string(info.param.name); });

TEST(PortChoiceText, AutoReadsAndPrintsBack) {
    for (const char* text : {"auto", "direct", "sim", "ppdev:/dev/parport1"}) {
        PortChoice choice;
        std::string error;
        ASSERT_TRUE(ParsePortChoice(text, choice, error)) << text << ": " << error;
        EXPECT_EQ(PortChoiceName(choice), text);
    }
    PortChoice choice;
    std::string error;
    EXPECT_FALSE(ParsePortChoice("automatic", choice, error));
    EXPECT_NE(error.find("auto"), std::string::npos) << error;
}

} // namespace
} // namespace telvir
