// SPDX-License-Identifier: MIT
// The hand-over at start-up: Explorer starts one jiajiemi.exe per selected file, and the
// first of them gathers the others' names, so that a selection opens one window.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace jiajiemi {

// What the processes that gather were started for; each gathers apart from the others.
enum class HandOverAction { Window, ChangePassword };

// The pipe where the gatherer of action waits: one per user (the user's SID), per logon
// session and per action, and apart for elevated processes, so that two users or two
// sessions never meet. Empty when the user or the session cannot be told.
std::wstring HandOverPipeName(HandOverAction action);

// Takes part in the hand-over with ownNames (absolute paths, not empty). The first process
// becomes the gatherer: it returns its own names followed by those the others handed over,
// in the order they arrived, each once. Any other process hands its names to the gatherer
// and gets std::nullopt once the gatherer has taken them: it has nothing left to do. A
// process that cannot hand over (the gatherer ended, or belongs to someone else) gathers
// itself, or at worst returns its own names alone: a name is never lost.
//
// With later, the gatherer goes on taking names after the gathering, for as long as it
// lives: a start slower than the pause the gatherer waits for (a busy machine) then still
// joins its window. later is called on a thread of the hand-over's own with each sender's
// names, once that sender was told they were taken.
std::optional<std::vector<std::wstring>> GatherStartingNames(HandOverAction action,
                                                             const std::vector<std::wstring>& ownNames,
                                                             std::function<void(std::vector<std::wstring>)> later = {});

// The same on the pipe pipeName (a name from HandOverPipeName, which tests extend to keep
// their groups apart).
std::optional<std::vector<std::wstring>> GatherStartingNamesAt(const std::wstring& pipeName,
                                                               const std::vector<std::wstring>& ownNames,
                                                               std::function<void(std::vector<std::wstring>)> later = {});

}  // namespace jiajiemi
