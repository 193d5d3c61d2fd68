#pragma once
// Island runs over MPI: every rank is an island with its own population; the ranks agree on
// the data, the stage columns, each generation's outcome and each stage's best program, and
// send their best programs around a ring. Only tessavar-mpi links this, so `tessavar` starts on
// machines without an MPI library.
//
// Every exchange is point to point with nonblocking calls, polled against a deadline: no rank
// waits longer than the rank timeout for another, and the one that does not answer is named.
// Every rank takes part in every exchange in the same order, at fixed generation counts, so a
// given seed and rank count repeat the same run.
//
// Thread rules: MPI is started with MPI_THREAD_SERIALIZED; the main thread uses it before and
// after a run, the engine thread during the run, never both at once.
#include <atomic>
#include <memory>
#include <string>

#include "app/cli_islands.h"

namespace tessavar::cluster {

class MpiRuntime final : public IslandRuntime {
 public:
  // Starts MPI when a launcher (mpirun, srun, ...) started this process; otherwise the process
  // stays alone and MPI is never touched.
  MpiRuntime(int* argc, char*** argv);
  // Ends MPI in order after a clean run; after abandon() it leaves that to the launcher.
  ~MpiRuntime() override;

  bool started() const { return started_; }
  int rank() const override { return rank_; }
  int size() const override { return size_; }
  void share(std::string& bytes, double timeoutSeconds) override;
  std::vector<std::uint64_t> gather(std::uint64_t value, double timeoutSeconds) override;
  std::shared_ptr<IslandExchange> makeExchange(const IslandOptions& options) override;
  bool endedFromOutside() const override;
  double exchangeSeconds() const override;
  double communicationSeconds() const override;
  std::uint64_t islandEvaluations() const override;
  std::string fault() const override;
  void abandon() override { abandoned_ = true; }

 private:
  bool started_ = false;
  bool abandoned_ = false;
  int rank_ = 0;
  int size_ = 1;
  std::shared_ptr<std::atomic<double>> seconds_ = std::make_shared<std::atomic<double>>(0.0);
  std::shared_ptr<std::atomic<double>> communication_ = std::make_shared<std::atomic<double>>(0.0);
  std::shared_ptr<std::atomic<std::uint64_t>> evaluations_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

// True when the environment shows a launcher's process (Open MPI, PMIx, PMI, SLURM).
bool launchedByMpi();

}  // namespace tessavar::cluster
