#include "zemvari/syncd_app/host_label.h"

#include <gtest/gtest.h>

#include "zemvari/text/unicode_white_space.h"

#include <map>
#include <vector>

namespace zemvari::syncd_app {
namespace {

struct FakeMachine {
    std::map<std::string, std::string> environment;
    std::optional<std::string> program_output;
    std::uint64_t millis = 1'700'000'004'242;

    MachineNameSources sources() const {
        return MachineNameSources{
            .environment = [this](const char* name) -> std::optional<std::string> {
                const auto found = environment.find(name);
                if (found == environment.end()) return std::nullopt;
                return found->second;
            },
            .hostname_program = [this] { return program_output; },
            .epoch_millis = [this] { return millis; },
        };
    }
};

TEST(CleanMachineNameTest, RemovesDotLocalAndTurnsSpacesIntoDashes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"OFFICE PC", "OFFICE-PC"},
        {"my pc.local", "my-pc"},
        {"a.localb", "ab"},
        {"box.LOCAL", "box.LOCAL"},
        {"tab\there", "tab\there"},
        {"..locallocal", ".local"},  // matches are found in the original text, left to right
        {".local.local", ""},
        {"  two  ", "--two--"},
    };
    for (const auto& [name, cleaned] : cases) EXPECT_EQ(clean_machine_name(name), cleaned) << name;
}

TEST(HostLabelTest, TakesTheFirstSourceThatGivesAName) {
    struct Case {
        std::string name;
        FakeMachine machine;
        std::string label;
    };
    const std::vector<Case> cases = {
        {"COMPUTERNAME first",
         {{{"COMPUTERNAME", "OFFICE PC"}, {"HOSTNAME", "other"}}, "x"},
         "zemvari-OFFICE-PC"},
        {"empty COMPUTERNAME is taken as it is", {{{"COMPUTERNAME", ""}}, "x"}, "zemvari-"},
        {"COMPUTERNAME is not trimmed", {{{"COMPUTERNAME", " pc "}}, "x"}, "zemvari--pc-"},
        {"HOSTNAME next", {{{"HOSTNAME", "my pc.local"}}, "x"}, "zemvari-my-pc"},
        {"program output trimmed", {{}, " \tdesk.local\r\n"}, "zemvari-desk"},
        {"program output in Unicode",
         {{},
          "\xC2\xA0"
          "b\xC3\xBCro\xE3\x80\x80\n"},
         "zemvari-b\xC3\xBCro"},
        {"invalid UTF-8 replaced", {{}, "pc\xFF\n"}, "zemvari-pc\xEF\xBF\xBD"},
        {"white space only", {{}, " \n\t "}, "zemvari-host-4242"},
        {"program cannot run", {{}, std::nullopt}, "zemvari-host-4242"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host_label(c.machine.sources()), c.label) << c.name;
    }
    FakeMachine early{{}, std::nullopt, 7};
    EXPECT_EQ(host_label(early.sources()), "zemvari-host-0007");
}

TEST(HostnameProgramTest, RunsTheRealProgram) {
    const auto output = system_machine_name_sources().hostname_program();
    ASSERT_TRUE(output);
    EXPECT_FALSE(text::trim_white_space(*output).empty());
}

}  // namespace
}  // namespace zemvari::syncd_app
