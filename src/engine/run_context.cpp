/*
 * Process-wide run context: a function-local static singleton, Stop signalled by holding stopLock
 * and awaited through runLock, the island exchange, and a detached CSV import worker.
 */
#include "engine/run_context.h"

#include <mutex>
#include <thread>

#include "data/csv_reader.h"

namespace tessavar {

RunContext& RunContext::instance() {
  static RunContext context;
  return context;
}

void RunContext::stopRun() {
  std::unique_lock stop(stopLock);
  std::unique_lock run(runLock);
}

bool RunContext::stopRequested() {
  // The try fails while any holder owns stopLock; a successful try releases the lock at scope end.
  std::unique_lock stop(stopLock, std::try_to_lock);
  return !stop.owns_lock();
}

void RunContext::setIslandExchange(std::shared_ptr<IslandExchange> exchange) {
  islands = exchange ? std::move(exchange) : std::make_shared<IslandExchange>();
}

void RunContext::startImport(std::string path) {
  {
    std::unique_lock guard(importLock);
    importPath = std::move(path);
  }
  std::thread worker([this] { readCsv(importLock, importPath); });
  worker.detach();
}

}  // namespace tessavar
