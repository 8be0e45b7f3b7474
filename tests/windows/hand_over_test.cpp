// SPDX-License-Identifier: MIT
// The hand-over as Explorer sets it off: one process per selected file, all started at once
// (hand_over_probe.exe beside this test); exactly one gathers every name, each once, and
// every process ends well.
#include "protect/windows/wide_text.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace jiajiemi {
namespace {

struct Probe {
    std::wstring action;  // window or change-password
    std::vector<std::wstring> names;
    int delay = 0;  // milliseconds after the start of all
};

// What became of one probe: its exit code, and the names it wrote as the gatherer.
struct Outcome {
    DWORD exitCode = 1;
    std::optional<std::vector<std::wstring>> gathered;
};

std::wstring Quoted(const std::wstring& argument) { return L"\"" + argument + L"\""; }

std::vector<std::wstring> Sorted(std::vector<std::wstring> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// The names of files of a selection, absolute, with Chinese and a space in them.
std::vector<std::wstring> Selection(const std::wstring& folder, int count) {
    std::vector<std::wstring> names;
    for (int i = 0; i < count; ++i) names.push_back(L"C:\\用户\\" + folder + L"\\文件 " + std::to_wstring(i) + L".txt");
    return names;
}

class HandOverTest : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH + 1];
        std::random_device random;
        folder_.assign(temp, GetTempPathW(MAX_PATH + 1, temp));
        folder_ += L"jiajiemi-hand-over-" + std::to_wstring(random());
        ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
        // Each test its own pipes, so that tests run side by side never meet.
        group_ = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(random());
        wchar_t self[MAX_PATH + 1];
        const std::wstring program(self, GetModuleFileNameW(nullptr, self, MAX_PATH + 1));
        probe_ = program.substr(0, program.find_last_of(L'\\') + 1) + L"hand_over_probe.exe";
    }
    void TearDown() override {
        for (int i = 0; i < started_; ++i) DeleteFileW(OutFile(i).c_str());
        RemoveDirectoryW(folder_.c_str());
    }

    std::wstring OutFile(int probe) const { return folder_ + L"\\probe-" + std::to_wstring(probe) + L".txt"; }

    // Starts the probes, lets them all begin at the same moment, and waits for their end.
    std::vector<Outcome> RunTogether(const std::vector<Probe>& probes) {
        const std::wstring round = L"Local\\jiajiemi-hand-over-test-" + group_ + L"-" + std::to_wstring(started_);
        const HANDLE ready = CreateSemaphoreW(nullptr, 0, LONG(probes.size()), (round + L"-ready").c_str());
        const HANDLE go = CreateEventW(nullptr, TRUE, FALSE, (round + L"-go").c_str());
        EXPECT_TRUE(ready && go);
        const int first = started_;
        std::vector<HANDLE> processes;
        for (const Probe& probe : probes) {
            std::wstring line = Quoted(probe_) + L" " + Quoted(OutFile(started_++)) + L" " + probe.action + L" " +
                                group_ + L" " + Quoted(round + L"-ready") + L" " + Quoted(round + L"-go") + L" " +
                                std::to_wstring(probe.delay);
            for (const std::wstring& name : probe.names) line += L" " + Quoted(name);
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION started{};
            if (!CreateProcessW(probe_.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                nullptr, &startup, &started)) {
                ADD_FAILURE() << "cannot start " << Utf8FromWide(probe_) << ": error " << GetLastError();
                continue;
            }
            CloseHandle(started.hThread);
            processes.push_back(started.hProcess);
        }
        // Every probe waits at the start line before the first of them goes.
        for (std::size_t i = 0; i < processes.size(); ++i) {
            EXPECT_EQ(WaitForSingleObject(ready, 120000), WAIT_OBJECT_0) << "probe " << i << " never got ready";
        }
        SetEvent(go);
        EXPECT_EQ(WaitForMultipleObjects(DWORD(processes.size()), processes.data(), TRUE, 120000), WAIT_OBJECT_0);

        std::vector<Outcome> outcomes(probes.size());
        for (std::size_t i = 0; i < processes.size(); ++i) {
            GetExitCodeProcess(processes[i], &outcomes[i].exitCode);
            CloseHandle(processes[i]);
            outcomes[i].gathered = Written(OutFile(first + int(i)));
        }
        CloseHandle(ready);
        CloseHandle(go);
        return outcomes;
    }

    // The lines of a probe's file, if it wrote one.
    static std::optional<std::vector<std::wstring>> Written(const std::wstring& file) {
        FILE* in = _wfopen(file.c_str(), L"rb");
        if (!in) return std::nullopt;
        std::string text;
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, got);
        std::fclose(in);
        std::vector<std::wstring> lines;
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            lines.push_back(WideFromUtf8(text.substr(at, end - at)));
        }
        return lines;
    }

    std::wstring folder_;
    std::wstring group_;
    std::wstring probe_;
    int started_ = 0;
};

// Probes with one name each, started together: the names one gatherer returned.
struct OneGroup {
    int gatherers = 0;
    int exitedWell = 0;
    std::vector<std::wstring> gathered;
    bool ownNameFirst = false;
};

OneGroup GroupOf(const std::vector<Probe>& probes, const std::vector<Outcome>& outcomes, const std::wstring& action) {
    OneGroup group;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        if (probes[i].action != action) continue;
        if (outcomes[i].exitCode == 0) ++group.exitedWell;
        if (!outcomes[i].gathered) continue;
        ++group.gatherers;
        group.gathered = *outcomes[i].gathered;
        group.ownNameFirst = !group.gathered.empty() && group.gathered.front() == probes[i].names.front();
    }
    return group;
}

TEST_F(HandOverTest, TwentyProcessesStartedTogetherGiveOneListOfTwentyNames) {
    const std::vector<std::wstring> names = Selection(L"二十", 20);
    std::vector<Probe> probes;
    for (const std::wstring& name : names) probes.push_back({L"window", {name}});

    const OneGroup group = GroupOf(probes, RunTogether(probes), L"window");
    EXPECT_EQ(group.exitedWell, 20);
    ASSERT_EQ(group.gatherers, 1);
    EXPECT_EQ(Sorted(group.gathered), Sorted(names));
    EXPECT_TRUE(group.ownNameFirst);
}

TEST_F(HandOverTest, EachActionGathersApart) {
    const std::vector<std::wstring> toOpen = Selection(L"打开", 8);
    const std::vector<std::wstring> toChange = Selection(L"改密码", 8);
    std::vector<Probe> probes;
    for (int i = 0; i < 8; ++i) {
        probes.push_back({L"window", {toOpen[i]}});
        probes.push_back({L"change-password", {toChange[i]}});
    }
    const std::vector<Outcome> outcomes = RunTogether(probes);

    for (const auto& [action, names] : {std::pair{L"window", toOpen}, std::pair{L"change-password", toChange}}) {
        SCOPED_TRACE(Utf8FromWide(action));
        const OneGroup group = GroupOf(probes, outcomes, action);
        EXPECT_EQ(group.exitedWell, 8);
        ASSERT_EQ(group.gatherers, 1);
        EXPECT_EQ(Sorted(group.gathered), Sorted(names));
    }
}

TEST_F(HandOverTest, ASelectionAfterTheFirstGathererEndedIsAGroupOfItsOwn) {
    for (const std::wstring round : {L"第一次", L"第二次"}) {
        SCOPED_TRACE(Utf8FromWide(round));
        const std::vector<std::wstring> names = Selection(round, 5);
        std::vector<Probe> probes;
        for (const std::wstring& name : names) probes.push_back({L"window", {name}});

        const OneGroup group = GroupOf(probes, RunTogether(probes), L"window");
        EXPECT_EQ(group.exitedWell, 5);
        ASSERT_EQ(group.gatherers, 1);
        EXPECT_EQ(Sorted(group.gathered), Sorted(names));
    }
}

// Processes started with several names each (a command line), some names given twice, and
// names that only UTF-16 holds whole: a name beyond the Basic Multilingual Plane and one
// longer than MAX_PATH.
TEST_F(HandOverTest, SeveralNamesEachArriveWholeAndOnce) {
    const std::wstring shared = L"C:\\共享\\两次.txt";
    const std::wstring beyondPlane = L"C:\\字\\\U00020000\U0001F512.txt";
    const std::wstring longName = L"C:\\长\\" + std::wstring(300, L'长') + L".txt";
    std::vector<Probe> probes;
    std::vector<std::wstring> expected = {shared, beyondPlane, longName};
    for (int i = 0; i < 6; ++i) {
        const std::wstring own = L"D:\\多个\\" + std::to_wstring(i) + L".txt";
        probes.push_back({L"window", {own, shared, i % 2 ? beyondPlane : longName, own}});
        expected.push_back(own);
    }
    const std::vector<Outcome> outcomes = RunTogether(probes);

    const OneGroup group = GroupOf(probes, outcomes, L"window");
    EXPECT_EQ(group.exitedWell, 6);
    ASSERT_EQ(group.gatherers, 1);
    EXPECT_EQ(Sorted(group.gathered), Sorted(expected));
    // The gatherer's own names lead, in their order.
    for (std::size_t i = 0; i < probes.size(); ++i) {
        if (outcomes[i].gathered) {
            ASSERT_GE(group.gathered.size(), 3u);
            EXPECT_EQ(std::vector<std::wstring>(group.gathered.begin(), group.gathered.begin() + 3),
                      std::vector<std::wstring>(probes[i].names.begin(), probes[i].names.begin() + 3));
        }
    }
}

// Processes that arrive one by one, each about when the gatherer of those before stops waiting
// (a second after the last arrival): some hand over, some find the gatherer gone and gather
// anew. However the groups fall, every name is in exactly one list.
TEST_F(HandOverTest, ArrivalsAsAGatheringEndsLoseNoName) {
    const std::vector<std::wstring> names = Selection(L"陆续", 12);
    std::vector<Probe> probes;
    for (int i = 0; i < 12; ++i) probes.push_back({L"window", {names[i]}, i * 1000});
    const std::vector<Outcome> outcomes = RunTogether(probes);

    std::vector<std::wstring> inAllLists;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        EXPECT_EQ(outcomes[i].exitCode, 0u) << "probe " << i;
        if (outcomes[i].gathered) {
            inAllLists.insert(inAllLists.end(), outcomes[i].gathered->begin(), outcomes[i].gathered->end());
        }
    }
    EXPECT_EQ(Sorted(inAllLists), Sorted(names));
}

}  // namespace
}  // namespace jiajiemi
