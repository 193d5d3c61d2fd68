#include "cluster/mpi_islands.h"

#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "project/quorvex_exception.h"

namespace tessavar::cluster {

namespace {

// mpirun ends the other ranks with SIGTERM when one fails; the run then ends on its own terms.
volatile std::sig_atomic_t terminated = 0;
extern "C" void onTerminate(int) { terminated = 1; }

// One tag per kind of exchange: messages of one kind between two ranks arrive in order.
enum Tag : int {
  kShare = 101,
  kSplit,
  kColumns,
  kFallback,
  kGeneration,
  kMigrants,
  kStageOffer,
  kStageProgram,
  kCheck,
};

constexpr std::size_t kChunk = std::size_t{1} << 30;  // MPI counts are ints

using Clock = std::chrono::steady_clock;

std::mutex faultLock;
std::string faultLine;  // guarded by faultLock: the first line that ended the run here

std::string seconds(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

// One round of nonblocking sends and receives, completed against a deadline.
class Round {
 public:
  Round(int rank, double timeout, std::atomic<double>& spent)
      : rank_(rank), timeout_(timeout), spent_(spent), start_(Clock::now()) {}

  void send(const void* data, std::size_t bytes, int peer, int tag) {
    const char* p = static_cast<const char*>(data);
    do {
      const std::size_t n = std::min(bytes, kChunk);
      add(peer, [&](MPI_Request* r) {
        return MPI_Isend(p, static_cast<int>(n), MPI_BYTE, peer, tag, MPI_COMM_WORLD, r);
      });
      p += n;
      bytes -= n;
    } while (bytes > 0);
  }

  void receive(void* data, std::size_t bytes, int peer, int tag) {
    char* p = static_cast<char*>(data);
    do {
      const std::size_t n = std::min(bytes, kChunk);
      add(peer, [&](MPI_Request* r) {
        return MPI_Irecv(p, static_cast<int>(n), MPI_BYTE, peer, tag, MPI_COMM_WORLD, r);
      });
      p += n;
      bytes -= n;
    } while (bytes > 0);
  }

  // Waits for every posted call; names the first rank still missing at the deadline.
  void wait(const char* what) {
    const auto deadline = start_ + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(timeout_));
    for (;;) {
      bool open = false;
      for (std::size_t i = 0; i < requests_.size(); ++i) {
        if (requests_[i] == MPI_REQUEST_NULL) continue;
        int done = 0;
        if (MPI_Test(&requests_[i], &done, MPI_STATUS_IGNORE) != MPI_SUCCESS)
          fail("rank " + std::to_string(peers_[i]) + " cannot be reached (" + what + ")");
        open = open || !done;
      }
      if (!open) break;
      if (terminated)
        fail("rank " + std::to_string(rank_) +
             " was ended by the launcher (another rank failed or the job was cancelled)");
      if (Clock::now() > deadline) {
        for (std::size_t i = 0; i < requests_.size(); ++i)
          if (requests_[i] != MPI_REQUEST_NULL)
            fail("rank " + std::to_string(peers_[i]) + " did not answer within " +
                 seconds(timeout_) + " s (" + what + ")");
      }
      // Yield for a millisecond, then sleep in short steps: a waiting island leaves the
      // processor to the ones still working but notices their answer soon.
      if (Clock::now() - start_ < std::chrono::milliseconds(1))
        std::this_thread::yield();
      else
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    requests_.clear();
    peers_.clear();
    spent_.store(spent_.load() + std::chrono::duration<double>(Clock::now() - start_).count());
  }

 private:
  template <typename Post>
  void add(int peer, Post post) {
    requests_.push_back(MPI_REQUEST_NULL);
    peers_.push_back(peer);
    if (post(&requests_.back()) != MPI_SUCCESS)
      fail("rank " + std::to_string(peer) + " cannot be reached");
  }

  [[noreturn]] void fail(const std::string& message) {
    {
      std::lock_guard guard(faultLock);
      if (faultLine.empty()) faultLine = message;
    }
    spent_.store(spent_.load() + std::chrono::duration<double>(Clock::now() - start_).count());
    throw quorvexexception(message);
  }

  int rank_;
  double timeout_;
  std::atomic<double>& spent_;
  Clock::time_point start_;
  std::vector<MPI_Request> requests_;
  std::vector<int> peers_;
};

// The first rank's bytes (or `root`'s) to every rank: the length, then the bytes.
void broadcast(std::string& bytes, int root, int rank, int size, double timeout,
               std::atomic<double>& spent, int tag) {
  std::uint64_t length = bytes.size();
  {
    Round round(rank, timeout, spent);
    if (rank == root) {
      for (int peer = 0; peer < size; ++peer)
        if (peer != root) round.send(&length, sizeof length, peer, tag);
    } else {
      round.receive(&length, sizeof length, root, tag);
    }
    round.wait("sharing data");
  }
  if (rank != root) bytes.assign(length, '\0');
  if (length == 0) return;
  Round round(rank, timeout, spent);
  if (rank == root) {
    for (int peer = 0; peer < size; ++peer)
      if (peer != root) round.send(bytes.data(), bytes.size(), peer, tag);
  } else {
    round.receive(bytes.data(), bytes.size(), root, tag);
  }
  round.wait("sharing data");
}

// Every rank's fixed-size record to every rank, in rank order.
template <typename T>
std::vector<T> gather(const T& mine, int rank, int size, double timeout, std::atomic<double>& spent,
                      int tag, const char* what) {
  std::vector<T> all(static_cast<std::size_t>(size));
  all[static_cast<std::size_t>(rank)] = mine;
  Round round(rank, timeout, spent);
  for (int peer = 0; peer < size; ++peer) {
    if (peer == rank) continue;
    round.send(&mine, sizeof(T), peer, tag);
    round.receive(&all[static_cast<std::size_t>(peer)], sizeof(T), peer, tag);
  }
  round.wait(what);
  return all;
}

// A generation report and the seconds its island spent in exchanges since its previous one.
struct Report {
  GenerationReport report;
  double waited = 0.0;
};

class MpiIslandExchange final : public IslandExchange {
 public:
  MpiIslandExchange(int rank, int size, const IslandOptions& options,
                    std::shared_ptr<std::atomic<double>> spent,
                    std::shared_ptr<std::atomic<std::uint64_t>> evaluations,
                    std::shared_ptr<std::atomic<double>> communication)
      : rank_(rank),
        size_(size),
        options_(options),
        spent_(std::move(spent)),
        evaluations_(std::move(evaluations)),
        communication_(std::move(communication)) {}

  int islandCount() const override { return size_; }

  void shareSplit(BoostData& data) override {
    std::string bytes;
    if (rank_ == 0) {
      ByteWriter writer;
      writer.rows(data.trainingRows);
      writer.rows(data.holdoutRows);
      bytes = std::move(writer.bytes);
    }
    std::atomic<double> uncounted{0.0};  // set-up, before the run's clock starts
    broadcast(bytes, 0, rank_, size_, options_.rankTimeout, uncounted, kSplit);
    if (rank_ == 0) return;
    ByteReader reader(bytes);
    data.trainingRows = reader.rows();
    data.holdoutRows = reader.rows();
  }

  void shareColumns(BoostData& data) override {
    std::string bytes;
    if (rank_ == 0) {
      ByteWriter writer;
      writer.u64(data.columnMask.size());
      for (bool on : data.columnMask) writer.u64(on ? 1 : 0);
      writer.texts(data.enabledInputs);
      writer.floats(data.cutValues);
      writer.u64(data.tileSets.size());
      for (const auto& [key, names] : data.tileSets) {
        writer.u64(static_cast<std::uint64_t>(static_cast<std::int64_t>(key)));
        writer.texts(names);
      }
      bytes = std::move(writer.bytes);
    }
    broadcast(bytes, 0, rank_, size_, options_.rankTimeout, *spent_, kColumns);
    if (rank_ == 0) return;
    ByteReader reader(bytes);
    data.columnMask.assign(reader.u64(), false);
    for (std::size_t j = 0; j < data.columnMask.size(); ++j) data.columnMask[j] = reader.u64() != 0;
    data.enabledInputs = reader.texts();
    data.cutValues = reader.floats();
    data.tileSets.clear();
    for (std::uint64_t n = reader.u64(); n > 0; --n) {
      const auto key = static_cast<std::int32_t>(static_cast<std::int64_t>(reader.u64()));
      data.tileSets[key] = reader.texts();
    }
  }

  bool anyFellBack(bool local) override {
    const auto all = gather<std::uint8_t>(local ? 1 : 0, rank_, size_, options_.rankTimeout,
                                          *spent_, kFallback, "stage preparation");
    return std::any_of(all.begin(), all.end(), [](std::uint8_t v) { return v != 0; });
  }

  GenerationAgreement agreeOnGeneration(const GenerationReport& report) override {
    // With each report goes the time the island spent in exchanges since its last one; the
    // least of these is what the exchanges cost the island that came last, which waited for
    // no one: the communication itself, without the waiting for slower islands.
    const double spent = spent_->load();
    const auto all = gather(Report{report, spent - spentAtReport_}, rank_, size_,
                            options_.rankTimeout, *spent_, kGeneration, "generation exchange");
    spentAtReport_ = spent;
    double least = all.front().waited;
    for (const Report& r : all) least = std::min(least, r.waited);
    communication_->store(communication_->load() + least);
    std::vector<GenerationReport> reports;
    std::uint64_t scored = 0;
    for (const Report& entry : all) {
      reports.push_back(entry.report);
      scored += entry.report.evaluations;
    }
    const GenerationAgreement agreed = combineReports(reports);
    evaluations_->fetch_add(scored);
    stop_ = agreed.stop;
    return agreed;
  }

  bool stopAgreed(bool) override { return stop_; }

  void migrate(std::int32_t generation, std::int32_t generations, std::uint32_t* population,
               float* fitness, std::size_t count, std::size_t words, float worst) override {
    // None after the last generation (nothing is bred from it) nor from the random start.
    if (options_.migrateEvery <= 0 || options_.migrants <= 0 || generation <= 0 ||
        generation >= generations - 1 || generation % options_.migrateEvery != 0 || count == 0)
      return;
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(options_.migrants), count);
    const std::vector<std::size_t> order = migrationOrder(fitness, count, worst);
    std::vector<std::uint32_t> outgoing(k * words), incoming(k * words);
    std::vector<float> outgoingFitness(k), incomingFitness(k);
    for (std::size_t i = 0; i < k; ++i) {
      std::copy_n(population + order[i] * words, words, outgoing.begin() + i * words);
      outgoingFitness[i] = fitness[order[i]];
    }
    const int next = (rank_ + 1) % size_, previous = (rank_ + size_ - 1) % size_;
    {
      Round round(rank_, options_.rankTimeout, *spent_);
      round.send(outgoing.data(), outgoing.size() * sizeof(std::uint32_t), next, kMigrants);
      round.send(outgoingFitness.data(), k * sizeof(float), next, kMigrants);
      round.receive(incoming.data(), incoming.size() * sizeof(std::uint32_t), previous, kMigrants);
      round.receive(incomingFitness.data(), k * sizeof(float), previous, kMigrants);
      round.wait("migration");
    }
    // The immigrants replace the worst: the last k of the same order.
    for (std::size_t i = 0; i < k; ++i) {
      const std::size_t at = order[count - 1 - i];
      std::copy_n(incoming.begin() + i * words, words, population + at * words);
      fitness[at] = incomingFitness[i];
    }
  }

  std::vector<IslandOffer> chooseStageBest(float& best, float average,
                                           std::vector<std::uint32_t>& individual) override {
    const auto offers = gather(IslandOffer{best, average}, rank_, size_, options_.rankTimeout,
                               *spent_, kStageOffer, "stage end");
    const int winner = static_cast<int>(stageWinner(offers));
    // Every individual has the same size on every island: outputs x slot words.
    Round round(rank_, options_.rankTimeout, *spent_);
    if (rank_ == winner) {
      for (int peer = 0; peer < size_; ++peer)
        if (peer != winner)
          round.send(individual.data(), individual.size() * sizeof(std::uint32_t), peer,
                     kStageProgram);
    } else {
      round.receive(individual.data(), individual.size() * sizeof(std::uint32_t), winner,
                    kStageProgram);
    }
    round.wait("stage end");
    best = offers[static_cast<std::size_t>(winner)].best;
    return offers;
  }

 private:
  int rank_;
  int size_;
  IslandOptions options_;
  std::shared_ptr<std::atomic<double>> spent_;
  std::shared_ptr<std::atomic<std::uint64_t>> evaluations_;
  std::shared_ptr<std::atomic<double>> communication_;
  double spentAtReport_ = 0.0;
  bool stop_ = false;
};

}  // namespace

bool launchedByMpi() {
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"})
    if (std::getenv(name)) return true;
  return false;
}

MpiRuntime::MpiRuntime(int* argc, char*** argv) {
  if (!launchedByMpi()) return;
  int provided = 0;
  if (MPI_Init_thread(argc, argv, MPI_THREAD_SERIALIZED, &provided) != MPI_SUCCESS) return;
  started_ = true;
  // Failures come back as codes and end the run with a message naming the rank.
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &size_);
  if (size_ > 1) std::signal(SIGTERM, onTerminate);
}

MpiRuntime::~MpiRuntime() {
  // A rank that gave up on another must not wait for it in MPI_Finalize.
  if (started_ && !abandoned_ && !terminated) MPI_Finalize();
}

// The exchanges before and after the run are not the run's: their time is not counted.
void MpiRuntime::share(std::string& bytes, double timeoutSeconds) {
  std::atomic<double> uncounted{0.0};
  if (size_ > 1) broadcast(bytes, 0, rank_, size_, timeoutSeconds, uncounted, kShare);
}

std::vector<std::uint64_t> MpiRuntime::gather(std::uint64_t value, double timeoutSeconds) {
  if (size_ < 2) return {value};
  std::atomic<double> uncounted{0.0};
  return cluster::gather(value, rank_, size_, timeoutSeconds, uncounted, kCheck, "run end");
}

std::shared_ptr<IslandExchange> MpiRuntime::makeExchange(const IslandOptions& options) {
  if (size_ < 2) return nullptr;
  return std::make_shared<MpiIslandExchange>(rank_, size_, options, seconds_, evaluations_,
                                             communication_);
}

bool MpiRuntime::endedFromOutside() const { return terminated != 0; }

std::string MpiRuntime::fault() const {
  std::lock_guard guard(faultLock);
  return faultLine;
}

double MpiRuntime::exchangeSeconds() const { return seconds_->load(); }

double MpiRuntime::communicationSeconds() const { return communication_->load(); }

std::uint64_t MpiRuntime::islandEvaluations() const { return evaluations_->load(); }

}  // namespace tessavar::cluster
