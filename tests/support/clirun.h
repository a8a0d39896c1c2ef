// orvex-cli run in this process, over the console layer: its exit code and
// what it wrote, with the port listing and the interrupt flag a test gives.
#pragma once

#include "testsupport.h"

#include <atomic>
#include <functional>

namespace testing {

// Runs the console program's command line in process; `lister` stands for
// the port listing (none listed when empty), `cancel` for Ctrl-C.
Run runCli(const QStringList &args, std::function<QStringList()> lister = {}, const std::atomic<bool> *cancel = nullptr);

}  // namespace testing
