#pragma once
// What a restore or reset of the data does to the running server: the
// students' exam writes held and every acknowledged answer written first, and
// afterwards every in-memory copy of the replaced data dropped.

#include <functional>
#include <memory>
#include <vector>

#include "cmd/server/wiring.h"
#include "internal/service/backup/backup_service.h"

namespace app {

// Copies that other parts keep and drop themselves after a restore or reset
// (for example the assistant's chat histories) register here before the
// first request.
using DropHook = std::function<void(bool factory)>;

std::shared_ptr<backup::LiveExamState> MakeLiveExamState(App& app, std::shared_ptr<cache::MemoryCache> cache,
                                                         std::vector<DropHook> more = {});

}  // namespace app
