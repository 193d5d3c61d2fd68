#pragma once
// Starting a run: the Start action the window (and `tessavar run`) calls, and the hand-over of
// a set-up run to its detached engine thread. The engine's own steps are RunContext members
// (run_context.h); their bodies live in run_control.cpp and run_stages.cpp.
//
// Thread rules: startAction and startRun run on the interface thread (or the command line's
// main thread); they touch the run state only while no engine thread exists.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/boost_record.h"
#include "export/model_code.h"
#include "project/engine_settings.h"
#include "project/project_data.h"

namespace tessavar {

// The Start action: snapshot, kernel text by useComplex, copies of the rows and names, reset of
// the previous results, progress, rounding to errorPrecision, startRun. Returns true when an
// engine thread was started. Refuses (false, nothing changed) while a previous engine thread
// still holds the run state. The caller clears its pending action first.
bool startAction();

// Sets up the run and, when that succeeds, starts the detached engine thread.
bool startRun(std::string kernelText, const IEngineSettings& settings,
              std::vector<std::string> columnNames, Rows rows);

// Every value to `digits` decimals, halves away from zero, computed in double precision.
void roundRows(Rows& rows, std::int32_t digits);

// The device a run uses: "auto" (a CUDA device when a driver and the project's GPU exist, else
// the processor), "cpu" or "cuda"; threads = 0 means all processor threads. Returns an empty
// string, or a one-line message when the choice cannot be honoured.
std::string configureRunDevice(const std::string& device, int threads);

// After a run has ended: the run as data (facts, folded stages with resolved programs, rows as
// split and rounded, final boosts); empty stages when no stage was folded.
BoostRecord lastRunRecord();
// After a run has ended: the boosted model's text per language and output.
OutputTexts lastRunBoostCode();

}  // namespace tessavar
